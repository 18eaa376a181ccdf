/*
 * Turns the headers and body of a failed call into typed errors. Each per-shape reader forwards to
 * one template, which lets detail::read_shape_members do the JSON work and then moves the members
 * it found into the builder it was given. The shape's tag settles at compile time whether a reason
 * is read and converted. A shape reader reports an unreadable body as a DeserializeError, while
 * the three operation functions return the error object itself and so have to carry such a failure
 * inside it.
 */
#pragma once
// The OIDC client's readers of failed responses: the error metadata, the thirteen shapes' JSON
// members, and each operation's error.
//
//   CreateTokenError e = shape_create_token::de_create_token_http_error(status, headers, body);
//
// A shape reader reads an empty body as "{}", resolves key escapes and takes "error", "reason"
// (two shapes), "error_description" and "Message" (capital M only), each a string or null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_sdk_oidc/operation/create_token/error.hpp"
#include "nxr_sdk_oidc/operation/register_client/error.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization/error.hpp"
#include "nxr_sdk_oidc/types/error.hpp"
#include "nxr_trelk_json/deserialize/error.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_sdk_oidc::protocol_serde {

using nxr_trelk_json::deserialize::error::DeserializeError;
using nxr_trelk_runtime_api::http::Headers;

// Builder need not be a builder: detail::Members is returned through the same alias. On failure
// there is only the DeserializeError, with nothing partly filled to look at.
template <class Builder>
using ShapeResult = std::expected<Builder, DeserializeError>;

// The code and message of a failed response (the status is not consulted).
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t status, const Headers& headers, std::string_view body);

namespace detail {
// The members of a shape as read: absent when the body lacks the member, else its last value
// (a string, or none for null).
using Member = std::optional<std::optional<std::string>>;
// Holds plain strings between parsing and the builder, so one non-template function can serve all
// the shapes. The two levels of optional keep three cases apart: {} leaves error absent,
// {"error":null} sets the outer level only, and {"error":"a"} sets both.
struct Members {
  Member error;
  Member error_description;
  Member message;
  // Kept as raw text, because the enum it converts to differs by shape and is known only to the
  // template below.
  Member reason;
};
// `with_reason`: whether "reason" is a member of the shape.
ShapeResult<Members> read_shape_members(std::string_view body, bool with_reason);
}  // namespace detail

// The members of `builder`'s shape found in `body`.
template <class Tag>
ShapeResult<types::error::ShapeBuilder<Tag>> de_shape_json_err(std::string_view body,
                                                              types::error::ShapeBuilder<Tag> builder) {
  // The same constant drives the run-time argument and the compile-time branch below, so the
  // reader and the conversion cannot disagree about the shape.
  constexpr bool with_reason = types::error::Shape<Tag>::has_reason;
  auto read = detail::read_shape_members(body, with_reason);
  // Leaves before any setter has run. The builder came in by value, so it is dropped here and the
  // caller gets only the error.
  if (!read) return std::unexpected(std::move(read).error());
  // Tests the outer optional only. An absent member leaves the value the caller may already have
  // put in the builder, while a null reaches the setter as an empty optional.
  if (read->error) builder.error(std::move(*read->error));
  if (read->error_description) builder.error_description(std::move(*read->error_description));
  if (read->message) builder.message(std::move(*read->message));
  // For shapes without a reason this branch is discarded before instantiation, so their Shape
  // needs no Reason type and their builder no reason setter.
  if constexpr (with_reason) {
    using Reason = typename types::error::Shape<Tag>::Reason;
    // The inner optional separates a string from null: a string goes through Reason::from, null
    // becomes nullopt. Text that Reason::from does not recognise is no failure, since it yields an
    // unknown variant that keeps the text.
    if (read->reason) builder.reason(*read->reason ? std::optional<Reason>(Reason::from(**read->reason)) : std::nullopt);
  }
  return builder;
}

namespace shape_access_denied_exception {
// One of the two shapes with a reason. The tag is deduced from the builder's type, so this wrapper
// only fixes the shape and gives it a name.
inline ShapeResult<types::error::AccessDeniedExceptionBuilder> de_access_denied_exception_json_err(
    std::string_view body, types::error::AccessDeniedExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_access_denied_exception

namespace shape_authorization_pending_exception {
inline ShapeResult<types::error::AuthorizationPendingExceptionBuilder> de_authorization_pending_exception_json_err(
    std::string_view body, types::error::AuthorizationPendingExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_authorization_pending_exception

namespace shape_expired_token_exception {
inline ShapeResult<types::error::ExpiredTokenExceptionBuilder> de_expired_token_exception_json_err(
    std::string_view body, types::error::ExpiredTokenExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_expired_token_exception

namespace shape_internal_server_exception {
inline ShapeResult<types::error::InternalServerExceptionBuilder> de_internal_server_exception_json_err(
    std::string_view body, types::error::InternalServerExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_internal_server_exception

namespace shape_invalid_client_exception {
inline ShapeResult<types::error::InvalidClientExceptionBuilder> de_invalid_client_exception_json_err(
    std::string_view body, types::error::InvalidClientExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_client_exception

namespace shape_invalid_client_metadata_exception {
inline ShapeResult<types::error::InvalidClientMetadataExceptionBuilder> de_invalid_client_metadata_exception_json_err(
    std::string_view body, types::error::InvalidClientMetadataExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_client_metadata_exception

namespace shape_invalid_grant_exception {
inline ShapeResult<types::error::InvalidGrantExceptionBuilder> de_invalid_grant_exception_json_err(
    std::string_view body, types::error::InvalidGrantExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_grant_exception

namespace shape_invalid_redirect_uri_exception {
inline ShapeResult<types::error::InvalidRedirectUriExceptionBuilder> de_invalid_redirect_uri_exception_json_err(
    std::string_view body, types::error::InvalidRedirectUriExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_redirect_uri_exception

namespace shape_invalid_request_exception {
// The other shape with a reason. Its Reason is a separate enum with its own texts, so a text known
// to access denied can be unknown here.
inline ShapeResult<types::error::InvalidRequestExceptionBuilder> de_invalid_request_exception_json_err(
    std::string_view body, types::error::InvalidRequestExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_request_exception

namespace shape_invalid_scope_exception {
inline ShapeResult<types::error::InvalidScopeExceptionBuilder> de_invalid_scope_exception_json_err(
    std::string_view body, types::error::InvalidScopeExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_invalid_scope_exception

namespace shape_slow_down_exception {
inline ShapeResult<types::error::SlowDownExceptionBuilder> de_slow_down_exception_json_err(
    std::string_view body, types::error::SlowDownExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_slow_down_exception

namespace shape_unauthorized_client_exception {
inline ShapeResult<types::error::UnauthorizedClientExceptionBuilder> de_unauthorized_client_exception_json_err(
    std::string_view body, types::error::UnauthorizedClientExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_unauthorized_client_exception

namespace shape_unsupported_grant_type_exception {
inline ShapeResult<types::error::UnsupportedGrantTypeExceptionBuilder> de_unsupported_grant_type_exception_json_err(
    std::string_view body, types::error::UnsupportedGrantTypeExceptionBuilder builder) {
  return de_shape_json_err(body, std::move(builder));
}
}  // namespace shape_unsupported_grant_type_exception

namespace shape_create_token {
// Has no failure result of its own: an unreadable body comes back as an unhandled error with the
// DeserializeError as its cause. A code without a variant in this operation also gives an
// unhandled error, which keeps the code.
operation::create_token::CreateTokenError de_create_token_http_error(std::uint16_t status, const Headers& headers,
                                                                     std::string_view body);
}  // namespace shape_create_token

namespace shape_register_client {
// Knows fewer codes than there are readers above. UnauthorizedClientException, for one, is
// unhandled here although its shape can be read.
operation::register_client::RegisterClientError de_register_client_http_error(std::uint16_t status,
                                                                              const Headers& headers,
                                                                              std::string_view body);
}  // namespace shape_register_client

namespace shape_start_device_authorization {
// Has its own set of codes as well: UnauthorizedClientException is a variant here,
// AuthorizationPendingException is not.
operation::start_device_authorization::StartDeviceAuthorizationError de_start_device_authorization_http_error(
    std::uint16_t status, const Headers& headers, std::string_view body);
}  // namespace shape_start_device_authorization

}  // namespace nxr_sdk_oidc::protocol_serde
