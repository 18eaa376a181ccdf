#pragma once
// What the operation errors of the generated clients share: the `Unhandled` content (a cause and
// the metadata the error reports as its own) and the operation error over an operation's
// modelled shapes. Each shape has a static name() (its variant's name in the debug form), a
// message() (its display text) and meta().
//
// An operation error is one of its shapes or `Unhandled`:
//   display: the shape's text; "unhandled error (" code ")" with a code, else "unhandled error";
//   source: the shape itself (so a chain prints its text twice), or the unhandled cause;
//   meta: the shape's metadata, or the unhandled record's (empty unless made by `generic`).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_types::error::operation_error {


using metadata::ErrorMetadata;

namespace sealed_unhandled {

class Unhandled {
 public:
  Unhandled(::base::BoxError source, ErrorMetadata meta)
      : source_(std::make_shared<const ::base::BoxError>(std::move(source))), meta_(std::move(meta)) {}
  const ::base::DynError* source() const { return source_->get(); }
  const ErrorMetadata& meta() const { return meta_; }
  // Unhandled { source: .., meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Unhandled").field("source", *source_).field("meta", meta_).finish();
  }

 private:
  std::shared_ptr<const ::base::BoxError> source_;  // immutable, so safe to share between threads
  ErrorMetadata meta_;
};

}  // namespace sealed_unhandled

using sealed_unhandled::Unhandled;

// "unhandled error (<code>)" / "unhandled error"
inline std::string unhandled_text(const ErrorMetadata& meta) {
  if (auto code = meta.code()) return "unhandled error (" + std::string(*code) + ")";
  return "unhandled error";
}

// An operation's error over its shapes, in declaration order, then Unhandled. `Derived` is the
// operation's error type.
template <class Derived, class... Shapes>
class OperationError : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  using Kind = std::variant<::base::TypedBoxError<Shapes>..., Unhandled>;

  template <class S>
    requires(std::is_same_v<std::remove_cvref_t<S>, Shapes> || ...)
  static Derived from_shape(S shape) {
    return Derived(Kind(::base::TypedBoxError<std::remove_cvref_t<S>>(std::move(shape))));
  }
  // Unhandled with `source` as its cause and empty metadata.
  static Derived unhandled(::base::BoxError source) { return Derived(Kind(Unhandled(std::move(source), ErrorMetadata()))); }
  // Unhandled reporting `meta` as its own, with a copy of it as its cause.
  static Derived generic(ErrorMetadata meta) {
    ::base::BoxError source{nxr_trelk_types::error::metadata::MetadataError(meta)};
    return Derived(Kind(Unhandled(std::move(source), std::move(meta))));
  }

  const Kind& kind() const { return kind_; }
  Kind into_kind() && { return std::move(kind_); }
  // The shape when the error is one.
  template <class S>
  const S* as() const {
    const auto* box = std::get_if<::base::TypedBoxError<S>>(&kind_);
    return box ? &box->get() : nullptr;
  }
  bool is_unhandled() const { return std::holds_alternative<Unhandled>(kind_); }
  // The modelled shape's retry kind, for a shape that names one (a static retryable_kind());
  // none for the other shapes and for Unhandled.
  std::optional<retry::ErrorKind> retryable_error_kind() const {
    return std::visit(
        [](const auto& v) -> std::optional<retry::ErrorKind> {
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Unhandled>) {
            return std::nullopt;
          } else if constexpr (requires { v.get().retryable_kind(); }) {
            return v.get().retryable_kind();
          } else {
            return std::nullopt;
          }
        },
        kind_);
  }

  const ErrorMetadata& meta() const override {
    return std::visit(
        [](const auto& v) -> const ErrorMetadata& {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            return v.meta();
          } else {
            return v.get().meta();
          }
        },
        kind_);
  }
  std::string message() const {
    if (const auto* u = std::get_if<Unhandled>(&kind_)) return unhandled_text(u->meta());
    return std::visit(
        [](const auto& v) -> std::string {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            return {};
          } else {
            return v.get().message();
          }
        },
        kind_);
  }
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const {
    return std::visit(
        [](const auto& v) -> const ::base::DynError* {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            return v.source();
          } else {
            return &v.as_dyn();
          }
        },
        kind_);
  }
  // SlowDownException(SlowDownException { .. }) / Unhandled(Unhandled { .. })
  void fmt_debug(::base::DebugFormatter& f) const {
    std::visit(
        [&](const auto& v) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Unhandled>) {
            f.debug_tuple("Unhandled").field(v).finish();
          } else {
            f.debug_tuple(v.get().name()).field(v.get()).finish();
          }
        },
        kind_);
  }

 protected:
  explicit OperationError(Kind kind) : kind_(std::move(kind)) {}

 private:
  Kind kind_;
};

}  // namespace nxr_trelk_types::error::operation_error
