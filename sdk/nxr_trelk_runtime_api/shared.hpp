#pragma once
// The rule behind every component setter: a component is stored as its shared handle; a plain
// component is wrapped into one (one reference-counted allocation), a handle is kept as it is.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::shared {

// The shared form of a plain value: the handle's own constructor from it.
template <class Shared, class T>
concept FromUnshared = std::constructible_from<Shared, T>;

template <class Shared, class T>
  requires(std::is_same_v<std::remove_cvref_t<T>, Shared> || FromUnshared<Shared, std::remove_cvref_t<T>>)
Shared maybe_shared(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Shared>) {
    return std::forward<T>(value);
  } else {
    return Shared(std::remove_cvref_t<T>(std::forward<T>(value)));
  }
}

// The common part of the shared handles of components: one reference-counted, immutable object
// behind an interface, shared by every copy. A handle class derives from it, inherits its
// constructors and forwards the interface's operations.
template <class Interface>
class SharedHandle {
 public:
  explicit SharedHandle(std::shared_ptr<const Interface> inner) : inner_(std::move(inner)) {}
  // Wraps a plain component: one allocation.
  template <class T>
    requires(std::derived_from<T, Interface> && !std::derived_from<T, SharedHandle>)
  explicit SharedHandle(T component) : inner_(std::make_shared<const T>(std::move(component))) {}

  const Interface& inner() const { return *inner_; }
  // The debug text of the component.
  void fmt_debug(::base::DebugFormatter& f) const { inner_->fmt_debug(f); }

 protected:
  std::shared_ptr<const Interface> inner_;
};

}  // namespace nxr_trelk_runtime_api::shared
