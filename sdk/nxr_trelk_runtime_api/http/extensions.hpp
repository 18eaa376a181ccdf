#pragma once
// Extensions: typed values carried alongside a request or response, one per type (the
// connection-capture handle is one). Values are copied with the request they belong to only
// where a Part says so; try_clone of a request starts with none.

#include <any>
#include <cstddef>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::http {

class Extensions {
 public:
  // Stores `value`, replacing (and dropping) one of the same type.
  template <class T>
  void insert(T value) {
    map_.insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
  }
  template <class T>
  const T* get() const {
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T* get_mut() {
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  bool remove() {
    return map_.erase(std::type_index(typeid(T))) > 0;
  }
  std::size_t len() const { return map_.size(); }
  bool is_empty() const { return map_.empty(); }

  // Extensions { len: 1 }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Extensions").field("len", map_.size()).finish(); }

 private:
  std::unordered_map<std::type_index, std::any> map_;
};

}  // namespace nxr_trelk_runtime_api::http
