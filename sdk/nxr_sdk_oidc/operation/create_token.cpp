/*
 * Supplies the JSON side of token creation: macros expand member tables into a body writer and a
 * success reader, and the static functions of CreateTokenSpec forward to the protocol functions.
 * The shared serialize and response routing know only the Spec, so they reach this code through
 * those forwards.
 */
#include "nxr_sdk_oidc/operation/create_token.hpp"

#include "nxr_sdk_oidc/protocol_serde.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_oidc::protocol_serde::shape_create_token {

using operation::create_token::CreateTokenError;
using operation::create_token::CreateTokenInput;
using operation::create_token::CreateTokenOutput;

// This table sets the order of the JSON keys, which is alphabetical, while
// NXR_OIDC_CREATE_TOKEN_INPUT in the header sets the order of the debug form. A new input member
// needs a row in both: with a row in the header alone it could be set on the builder but would not
// be sent.
#define NXR_OIDC_CREATE_TOKEN_WIRE(X)          \
  X(TEXT, client_id, "clientId", SHOW)         \
  X(TEXT, client_secret, "clientSecret", HIDE) \
  X(TEXT, code, "code", HIDE)                  \
  X(TEXT, code_verifier, "codeVerifier", HIDE) \
  X(TEXT, device_code, "deviceCode", HIDE)     \
  X(TEXT, grant_type, "grantType", SHOW)       \
  X(TEXT, redirect_uri, "redirectUri", SHOW)   \
  X(TEXT, refresh_token, "refreshToken", HIDE) \
  X(LIST, scope, "scope", SHOW)
NXR_OIDC_BODY_WRITER(ser_create_token_input, CreateTokenInput, NXR_OIDC_CREATE_TOKEN_WIRE)
NXR_OIDC_SUCCESS_READER(de_create_token_http_response, CreateTokenOutput, CreateTokenError, NXR_OIDC_CREATE_TOKEN_OUTPUT)

}  // namespace nxr_sdk_oidc::protocol_serde::shape_create_token

namespace nxr_sdk_oidc::operation::create_token {

std::string CreateTokenSpec::write_body(const Input& input) {
  return protocol_serde::shape_create_token::ser_create_token_input(input);
}
std::expected<CreateTokenOutput, CreateTokenError> CreateTokenSpec::de_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return protocol_serde::shape_create_token::de_create_token_http_response(status, headers, body);
}
CreateTokenError CreateTokenSpec::de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                std::string_view body) {
  return protocol_serde::shape_create_token::de_create_token_http_error(status, headers, body);
}

}  // namespace nxr_sdk_oidc::operation::create_token
