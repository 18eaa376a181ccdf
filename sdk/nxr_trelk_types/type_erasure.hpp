#pragma once
// Holders of one value, or one error, of any type, for code that carries values whose types
// only a generated client knows: an operation's input and output, its error, resolver
// parameters and every entry of the configuration bag.
//
//   TypeErasedBox     a value with its debug function and, when made by new_with_clone, a
//                     clone function; taken back by type with downcast / downcast_ref
//   TypeErasedError   an error with its debug function and a view of it as a general error
//                     (display text and source), built on base::BoxError
//
// A type check is one comparison of type identities; the functions are plain function
// pointers, one set per concrete type, holding no state.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/panic.hpp"
#include "base/type_id.hpp"

namespace nxr_trelk_types::type_erasure {

class TypeErasedBox;
struct TypeErasureTestPeer;

namespace detail {

// The value in its own allocation, with the identity of its concrete type.
struct StoredValue {
  explicit StoredValue(::base::TypeId id) : type_id(id) {}
  virtual ~StoredValue() = default;
  ::base::TypeId type_id;
};

template <class T>
struct Stored final : StoredValue {
  template <class... A>
  explicit Stored(std::in_place_t, A&&... args) : StoredValue(::base::TypeId::of<T>()), value(std::forward<A>(args)...) {}
  T value;
};

using DebugFn = void (*)(const StoredValue&, ::base::DebugFormatter&);
using CloneFn = TypeErasedBox (*)(const StoredValue&);

template <class T>
const T& checked(const StoredValue& v, const char* message) {
  if (!(v.type_id == ::base::TypeId::of<T>())) ::base::panic(message);
  return static_cast<const Stored<T>&>(v).value;
}

template <class T>
void debug_fn(const StoredValue& v, ::base::DebugFormatter& f) {
  f.value(checked<T>(v, "type-checked"));
}

template <class T>
TypeErasedBox clone_fn(const StoredValue& v);

}  // namespace detail

class TypeErasedBox {
 public:
  // A box with the value's debug function and no clone function.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, TypeErasedBox> && std::is_move_constructible_v<T>)
  explicit TypeErasedBox(T value)
      : stored_value_(std::make_unique<detail::Stored<T>>(std::in_place, std::move(value))),
        debug_fn_(&detail::debug_fn<T>) {}

  // A box that can also be copied (try_clone); its copies can be copied again.
  template <class T>
    requires std::is_copy_constructible_v<T>
  static TypeErasedBox new_with_clone(T value) {
    TypeErasedBox b(std::move(value));
    b.clone_fn_ = &detail::clone_fn<T>;
    return b;
  }

  TypeErasedBox(TypeErasedBox&&) noexcept = default;
  TypeErasedBox& operator=(TypeErasedBox&&) noexcept = default;

  ::base::TypeId type_id() const { return stored_value_->type_id; }

  // The value when it is a T (moved out, the functions released); otherwise the box, whole.
  template <class T>
  std::expected<T, TypeErasedBox> downcast() && {
    if (!(type_id() == ::base::TypeId::of<T>())) return std::unexpected(std::move(*this));
    T value = std::move(static_cast<detail::Stored<T>*>(stored_value_.get())->value);
    stored_value_.reset();
    return value;
  }
  template <class T>
  const T* downcast_ref() const {
    if (!(type_id() == ::base::TypeId::of<T>())) return nullptr;
    return &static_cast<const detail::Stored<T>*>(stored_value_.get())->value;
  }
  template <class T>
  T* downcast_mut() {
    if (!(type_id() == ::base::TypeId::of<T>())) return nullptr;
    return &static_cast<detail::Stored<T>*>(stored_value_.get())->value;
  }

  // A copy through the clone function, or none when the box has none.
  std::optional<TypeErasedBox> try_clone() const {
    if (clone_fn_ == nullptr) return std::nullopt;
    return clone_fn_(*stored_value_);
  }
  bool has_clone_fn() const { return clone_fn_ != nullptr; }

  // "TypeErasedBox[Clone]:" or "TypeErasedBox[!Clone]:", then the value's own debug text.
  void fmt_debug(::base::DebugFormatter& f) const {
    f.write(clone_fn_ != nullptr ? "TypeErasedBox[Clone]:" : "TypeErasedBox[!Clone]:");
    debug_fn_(*stored_value_, f);
  }

 private:
  friend struct TypeErasureTestPeer;

  std::unique_ptr<detail::StoredValue> stored_value_;
  detail::DebugFn debug_fn_;
  detail::CloneFn clone_fn_ = nullptr;
};

template <class T>
TypeErasedBox detail::clone_fn(const StoredValue& v) {
  return TypeErasedBox::new_with_clone<T>(T(checked<T>(v, "typechecked")));
}

namespace detail {

using ErrorDebugFn = void (*)(const ::base::DynError&, ::base::DebugFormatter&);

template <class E>
const E& checked_error(const ::base::DynError& e) {
  const E* typed = e.downcast_ref<E>();
  if (typed == nullptr) ::base::panic("typechecked");
  return *typed;
}

template <class E>
void error_debug_fn(const ::base::DynError& e, ::base::DebugFormatter& f) {
  f.value(checked_error<E>(e));
}

}  // namespace detail

// An error of any error type. It is transparent in a chain of causes: its display text and its
// source are those of the wrapped error.
class TypeErasedError {
 public:
  using ErrorViewFn = const ::base::DynError& (*)(const TypeErasedError&);

  template <class E>
    requires ::base::detail::BoxableError<E>
  explicit TypeErasedError(E error)
      : stored_value_(std::move(error)), debug_fn_(&detail::error_debug_fn<E>), error_view_fn_(&view_fn<E>) {}

  TypeErasedError(TypeErasedError&&) noexcept = default;
  TypeErasedError& operator=(TypeErasedError&&) noexcept = default;

  ::base::TypeId type_id() const { return stored_value_.type_id(); }

  // The error when it is an E; otherwise the holder, whole.
  template <class E>
  std::expected<E, TypeErasedError> downcast() && {
    if (!stored_value_.is<E>()) return std::unexpected(std::move(*this));
    return *std::move(stored_value_).downcast<E>();
  }
  template <class E>
  const E* downcast_ref() const {
    return stored_value_.downcast_ref<E>();
  }

  // The wrapped error seen as a general error.
  const ::base::DynError& as_error() const { return error_view_fn_(*this); }

  std::string message() const { return as_error().message(); }
  const ::base::DynError* source() const { return as_error().source(); }
  std::string to_string() const { return message(); }
  // "TypeErasedError:" then the error's own debug text.
  void fmt_debug(::base::DebugFormatter& f) const {
    f.write("TypeErasedError:");
    debug_fn_(*stored_value_, f);
  }

 private:
  friend struct TypeErasureTestPeer;

  template <class E>
  static const ::base::DynError& view_fn(const TypeErasedError& self) {
    detail::checked_error<E>(*self.stored_value_);
    return *self.stored_value_;
  }

  ::base::BoxError stored_value_;
  detail::ErrorDebugFn debug_fn_;
  ErrorViewFn error_view_fn_;
};

}  // namespace nxr_trelk_types::type_erasure

BASE_FMT_DISPLAY(nxr_trelk_types::type_erasure::TypeErasedError);
