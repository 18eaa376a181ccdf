#include "nxr_sdk_oidc/protocol_serde.hpp"

#include "nxr_sdk_oidc/json_errors.hpp"
#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_oidc::protocol_serde {

namespace {

using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::Token;
using nxr_trelk_json::deserialize::TokenResult;
namespace token = nxr_trelk_json::deserialize::token;

// The steps every operation's error reader runs, over the operation's own codes: `shape_for`
// gives the error of a known code (reading the shape from the body), or none for another code.
template <class OperationError, class ShapeFor>
OperationError read_http_error(std::uint16_t status, const Headers& headers, std::string_view body,
                               ShapeFor&& shape_for) {
  auto builder = parse_http_error_metadata(status, headers, body);
  if (!builder) return OperationError::unhandled(::base::BoxError(std::move(builder).error()));
  auto meta = nxr_types::request_id::apply_request_id(std::move(*builder), headers).build();
  if (!meta.code()) return OperationError::unhandled(::base::BoxError(nxr_trelk_types::error::metadata::MetadataError(meta)));
  std::optional<OperationError> known = shape_for(*meta.code(), body, meta);
  if (known) return std::move(*known);
  return OperationError::generic(std::move(meta));
}

// The error of `Shape` read from `body`, with the metadata attached and its message as the
// fallback of the shape's own.
template <class OperationError, class Shape>
OperationError read_shape(std::string_view body, const nxr_trelk_types::error::metadata::ErrorMetadata& meta) {
  auto builder = de_shape_json_err(body, Shape::builder());
  if (!builder) return OperationError::unhandled(::base::BoxError(std::move(builder).error()));
  if (!builder->get_message() && meta.message()) builder->message(std::string(*meta.message()));
  builder->meta(meta);
  return OperationError::from_shape(std::move(*builder).build());
}

// The shape among `Shapes` whose name is `code`.
template <class OperationError, class... Shapes>
std::optional<OperationError> known_shape(std::string_view code, std::string_view body,
                                          const nxr_trelk_types::error::metadata::ErrorMetadata& meta) {
  std::optional<OperationError> out;
  (void)((code == Shapes::name() && !out ? (out.emplace(read_shape<OperationError, Shapes>(body, meta)), true) : false) || ...);
  return out;
}

}  // namespace

std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t, const Headers& headers, std::string_view body) {
  return json_errors::parse_error_metadata(body, headers);
}

namespace detail {

ShapeResult<Members> read_shape_members(std::string_view body, bool with_reason) {
  if (body.empty()) body = "{}";
  PeekableTokens tokens(nxr_trelk_json::deserialize::json_token_iter(body));
  {
    TokenResult first = tokens.next();
    if (auto s = token::expect_start_object(first); !s) return std::unexpected(std::move(s).error());
  }
  Members members;
  for (;;) {
    TokenResult t = tokens.next();
    if (t && !*t) return std::unexpected(t->error());
    if (t && (*t)->kind() == Token::Kind::EndObject) break;
    if (!t || (*t)->kind() != Token::Kind::ObjectKey) return std::unexpected(token::expected_key_or_end_found(t));
    auto key = (*t)->text().to_unescaped();
    if (!key) return std::unexpected(DeserializeError::unescape_failed(std::move(key).error()));
    Member* slot = nullptr;
    if (key->view() == "error") {
      slot = &members.error;
    } else if (key->view() == "error_description") {
      slot = &members.error_description;
    } else if (key->view() == "Message") {
      slot = &members.message;
    } else if (with_reason && key->view() == "reason") {
      slot = &members.reason;
    }
    if (slot == nullptr) {
      if (auto skipped = token::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped).error());
      continue;
    }
    TokenResult value = tokens.next();
    auto text = token::expect_string_or_null(value);
    if (!text) return std::unexpected(std::move(text).error());
    if (!*text) {
      slot->emplace(std::nullopt);
      continue;
    }
    auto unescaped = (*text)->to_unescaped();
    if (!unescaped) return std::unexpected(DeserializeError::unescape_failed(std::move(unescaped).error()));
    slot->emplace(std::string(unescaped->view()));
  }
  if (tokens.next()) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  return members;
}

}  // namespace detail

namespace shape_create_token {
operation::create_token::CreateTokenError de_create_token_http_error(std::uint16_t status, const Headers& headers,
                                                                     std::string_view body) {
  using E = operation::create_token::CreateTokenError;
  namespace t = types::error;
  return read_http_error<E>(status, headers, body, known_shape<E, t::AccessDeniedException, t::AuthorizationPendingException,
                                                               t::ExpiredTokenException, t::InternalServerException,
                                                               t::InvalidClientException, t::InvalidGrantException,
                                                               t::InvalidRequestException, t::InvalidScopeException,
                                                               t::SlowDownException, t::UnauthorizedClientException,
                                                               t::UnsupportedGrantTypeException>);
}
}  // namespace shape_create_token

namespace shape_register_client {
operation::register_client::RegisterClientError de_register_client_http_error(std::uint16_t status,
                                                                              const Headers& headers,
                                                                              std::string_view body) {
  using E = operation::register_client::RegisterClientError;
  namespace t = types::error;
  return read_http_error<E>(status, headers, body, known_shape<E, t::InternalServerException, t::InvalidClientMetadataException,
                                                               t::InvalidRedirectUriException, t::InvalidRequestException,
                                                               t::InvalidScopeException, t::SlowDownException,
                                                               t::UnsupportedGrantTypeException>);
}
}  // namespace shape_register_client

namespace shape_start_device_authorization {
operation::start_device_authorization::StartDeviceAuthorizationError de_start_device_authorization_http_error(
    std::uint16_t status, const Headers& headers, std::string_view body) {
  using E = operation::start_device_authorization::StartDeviceAuthorizationError;
  namespace t = types::error;
  return read_http_error<E>(status, headers, body, known_shape<E, t::InternalServerException, t::InvalidClientException,
                                                               t::InvalidRequestException, t::SlowDownException,
                                                               t::UnauthorizedClientException>);
}
}  // namespace shape_start_device_authorization

}  // namespace nxr_sdk_oidc::protocol_serde
