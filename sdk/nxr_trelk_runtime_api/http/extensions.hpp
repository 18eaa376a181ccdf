#pragma once
// Extensions: typed values carried alongside a request or response, one per type (the
// connection-capture handle is one). Values are copied with the request they belong to only
// where a Part says so; try_clone of a request starts with none.

#include <any>
#include <cstddef>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::http {

class Extensions {
 public:
  Extensions() = default;
  Extensions(Extensions&&) noexcept = default;
  Extensions& operator=(Extensions&&) noexcept = default;

  // Stores `value`, replacing (and dropping) one of the same type.
  template <class T>
  void insert(T value) {
    if (!map_) map_ = std::make_unique<Map>();
    map_->insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
  }
  template <class T>
  const T* get() const {
    if (!map_) return nullptr;
    auto it = map_->find(std::type_index(typeid(T)));
    return it == map_->end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T* get_mut() {
    if (!map_) return nullptr;
    auto it = map_->find(std::type_index(typeid(T)));
    return it == map_->end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  bool remove() {
    return map_ && map_->erase(std::type_index(typeid(T))) > 0;
  }
  std::size_t len() const { return map_ ? map_->size() : 0; }
  bool is_empty() const { return len() == 0; }

  // Extensions { len: 1 }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Extensions").field("len", len()).finish(); }

 private:
  using Map = std::unordered_map<std::type_index, std::any>;
  // Made by the first insert: most requests and responses carry none, and move often.
  std::unique_ptr<Map> map_;
};

}  // namespace nxr_trelk_runtime_api::http
