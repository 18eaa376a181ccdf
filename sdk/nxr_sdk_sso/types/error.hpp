#pragma once
// The four errors the portal's model names, each a message and the answer's error metadata:
//
//   auto e = UnauthorizedException::builder().message("expired").meta(metadata).build();
//   e.to_string();   // "UnauthorizedException: expired"
//
// Their body reader takes "message" (lower case only; a string or null) from the error
// document; the caller falls back to the metadata's message.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_json/deserialize/error.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_sdk_sso::types::error {

using nxr_trelk_json::deserialize::error::DeserializeError;
using nxr_trelk_types::error::metadata::ErrorMetadata;

template <class Tag>
class ShapeBuilder;

template <class Tag>
class Shape : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  static ShapeBuilder<Tag> builder();
  static constexpr std::string_view name() { return Tag::name; }

  const std::optional<std::string>& get_message() const { return message_; }
  const ErrorMetadata& meta() const override { return meta_; }
  // None of the four is retryable by its model (throttling is told by its code).
  static std::optional<nxr_trelk_types::retry::ErrorKind> retryable_kind() { return std::nullopt; }

  // "UnauthorizedException" / "UnauthorizedException: <message>"
  std::string message() const { return message_ ? std::string(Tag::name) + ": " + *message_ : std::string(Tag::name); }
  std::string to_string() const { return message(); }
  // UnauthorizedException { message: Some(".."), meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct(Tag::name).field("message", message_).field("meta", meta_).finish();
  }

 private:
  friend class ShapeBuilder<Tag>;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

template <class Tag>
class ShapeBuilder {
 public:
  ShapeBuilder& set_message(std::optional<std::string> message) {
    shape_.message_ = std::move(message);
    return *this;
  }
  ShapeBuilder& message(std::string message) { return set_message(std::move(message)); }
  const std::optional<std::string>& get_message() const { return shape_.message_; }
  ShapeBuilder& meta(ErrorMetadata meta) {
    shape_.meta_ = std::move(meta);
    return *this;
  }
  Shape<Tag> build() && { return std::move(shape_); }

 private:
  Shape<Tag> shape_;
};

template <class Tag>
ShapeBuilder<Tag> Shape<Tag>::builder() {
  return ShapeBuilder<Tag>();
}

struct InvalidRequestExceptionTag {
  static constexpr std::string_view name = "InvalidRequestException";
};
struct ResourceNotFoundExceptionTag {
  static constexpr std::string_view name = "ResourceNotFoundException";
};
struct TooManyRequestsExceptionTag {
  static constexpr std::string_view name = "TooManyRequestsException";
};
struct UnauthorizedExceptionTag {
  static constexpr std::string_view name = "UnauthorizedException";
};

using InvalidRequestException = Shape<InvalidRequestExceptionTag>;
using ResourceNotFoundException = Shape<ResourceNotFoundExceptionTag>;
using TooManyRequestsException = Shape<TooManyRequestsExceptionTag>;
using UnauthorizedException = Shape<UnauthorizedExceptionTag>;

// The body reader of every shape: an empty body reads as "{}"; "message" (a string or null, a
// later one replacing an earlier) fills the builder's message; other members are skipped.
template <class Tag>
std::expected<ShapeBuilder<Tag>, DeserializeError> de_shape_json_err(std::string_view body, ShapeBuilder<Tag> builder) {
  namespace shape = nxr_trelk_json::deserialize::shape;
  auto read = shape::read_body(body, [&](std::string_view key, nxr_trelk_json::deserialize::PeekableTokens& tokens) -> shape::MemberResult {
    if (key != "message") return false;
    auto text = shape::read_string(tokens);
    if (!text) return std::unexpected(std::move(text).error());
    builder.set_message(std::move(*text));
    return true;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

inline auto de_invalid_request_exception_json_err(std::string_view body, ShapeBuilder<InvalidRequestExceptionTag> b) {
  return de_shape_json_err(body, std::move(b));
}
inline auto de_resource_not_found_exception_json_err(std::string_view body, ShapeBuilder<ResourceNotFoundExceptionTag> b) {
  return de_shape_json_err(body, std::move(b));
}
inline auto de_too_many_requests_exception_json_err(std::string_view body, ShapeBuilder<TooManyRequestsExceptionTag> b) {
  return de_shape_json_err(body, std::move(b));
}
inline auto de_unauthorized_exception_json_err(std::string_view body, ShapeBuilder<UnauthorizedExceptionTag> b) {
  return de_shape_json_err(body, std::move(b));
}

}  // namespace nxr_sdk_sso::types::error
