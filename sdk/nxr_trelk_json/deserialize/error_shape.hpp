#pragma once
// The error side of the generated JSON clients: the readers of the message-and-reason and the
// message-only error shapes and the dispatch that turns a failed response into the operation's
// error.
//
//   auto meta = ...;   // parse_error_metadata + apply_request_id, built (or the reading error)
//   return dispatch_http_error<ListAvailableProfilesError, ValidationError, AccessDeniedError,
//                              InternalServerError, ThrottlingError>(std::move(meta), body);
//
// The dispatch: unreadable metadata or no code gives `unhandled` (empty meta); a code equal to a
// shape's (case-sensitive, whole text) reads that shape from the body (an unreadable body gives
// `unhandled` of the reading error), sets the metadata, corrects and builds it; any other code,
// the empty one included, gives `generic` of the metadata. A message-only shape whose body has no
// "message" takes the metadata's message.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/error/reason_error.hpp"

namespace nxr_trelk_json::deserialize::error_shape {

// "message" and "reason" of an error body (strings or null, a later one replacing an earlier
// one, null unsetting) into the builder; other keys skipped; an empty body reads as "{}".
template <class Builder>
std::expected<Builder, DeserializeError> de_reason_error_json_err(std::string_view body, Builder builder) {
  using Reason = typename Builder::Reason;
  auto read = shape::read_body(body, [&builder](std::string_view key, PeekableTokens& tokens) -> shape::MemberResult {
    if (key == "message") {
      auto v = shape::read_string(tokens);
      if (!v) return std::unexpected(std::move(v).error());
      builder.set_message(std::move(*v));
      return true;
    }
    if (key == "reason") {
      auto v = shape::read_enum<Reason>(tokens);
      if (!v) return std::unexpected(std::move(v).error());
      builder.set_reason(std::move(*v));
      return true;
    }
    return false;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

// "message" of an error body (unescaped keys; only the lower-case key; a string or null, a
// later one replacing an earlier one, null unsetting) into the builder; other keys skipped; an
// empty body reads as "{}".
template <class Builder>
std::expected<Builder, DeserializeError> de_message_error_json_err(std::string_view body, Builder builder) {
  auto read = shape::read_body(body, [&builder](std::string_view key, PeekableTokens& tokens) -> shape::MemberResult {
    if (key != "message") return false;
    auto v = shape::read_string(tokens);
    if (!v) return std::unexpected(std::move(v).error());
    builder.set_message(std::move(*v));
    return true;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

// The shape read from the body with the metadata set, corrected and built, as the operation error.
template <class OperationError, class Shape>
OperationError read_shape(std::string_view body, const nxr_trelk_types::error::metadata::ErrorMetadata& meta) {
  if constexpr (!requires { typename Shape::Reason; }) {
    auto builder = de_message_error_json_err(body, Shape::builder());
    if (!builder) return OperationError::unhandled(base::BoxError(std::move(builder).error()));
    if (!builder->get_message() && meta.message()) builder->message(std::string(*meta.message()));
    builder->meta(meta);
    return OperationError::from_shape(std::move(*builder).build());
  } else {
    auto builder = de_reason_error_json_err(body, Shape::builder());
    if (!builder) return OperationError::unhandled(base::BoxError(std::move(builder).error()));
    builder->meta(meta);
    auto built = std::move(builder->correct_errors()).build();
    if (!built) return OperationError::unhandled(base::BoxError(std::move(built).error()));
    return OperationError::from_shape(std::move(*built));
  }
}

template <class OperationError, class... Shapes>
OperationError dispatch_http_error(std::expected<nxr_trelk_types::error::metadata::ErrorMetadata, DeserializeError> meta,
                                   std::string_view body) {
  if (!meta) return OperationError::unhandled(base::BoxError(std::move(meta).error()));
  const std::optional<std::string_view> code = meta->code();
  if (!code) return OperationError::unhandled(base::BoxError(nxr_trelk_types::error::metadata::MetadataError(*meta)));
  std::optional<OperationError> out;
  ((!out && *code == Shapes::code() ? (out.emplace(read_shape<OperationError, Shapes>(body, *meta)), true) : false), ...);
  if (out) return std::move(*out);
  return OperationError::generic(std::move(*meta));
}

}  // namespace nxr_trelk_json::deserialize::error_shape

// The named readers of a client's shape table, X(Type, "Code", Reason, retry kind, snake):
// `de_snake_exception_json_err(body, builder)`, declared and defined in the client's
// protocol_serde with its types::error namespace in reach.
#define NXR_REASON_ERROR_READER_DECL(Type, code_text, ReasonType, kind, snake)                   \
  std::expected<types::error::Type##Builder, ::nxr_trelk_json::deserialize::DeserializeError>   \
      de_##snake##_exception_json_err(std::string_view body, types::error::Type##Builder builder);
#define NXR_REASON_ERROR_READER_DEF(Type, code_text, ReasonType, kind, snake)                     \
  std::expected<types::error::Type##Builder, ::nxr_trelk_json::deserialize::DeserializeError>   \
      de_##snake##_exception_json_err(std::string_view body, types::error::Type##Builder builder) { \
    return ::nxr_trelk_json::deserialize::error_shape::de_reason_error_json_err(body, std::move(builder)); \
  }
