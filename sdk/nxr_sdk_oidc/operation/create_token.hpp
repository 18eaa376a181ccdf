/*
 * Describes the token operation as compile-time data: member tables expand into the input and
 * output records, and CreateTokenSpec gathers the types, names, flags and static functions that
 * the framework's templates read. On the way out, serialize has write_body turn the input into the
 * body of a POST. On the way back, deserialize lets the status choose between de_http_response and
 * de_http_error. The aliases at the end bind the framework's plugin, serializer and deserializer
 * to this Spec.
 */
#pragma once
// CreateToken: a grant (device code, authorization code with its PKCE verifier, or refresh
// token) exchanged for an access token. POST "/token"; the response body is kept out of the
// trace log.
//
//   auto token = co_await client.create_token().client_id(id).client_secret(secret)
//                    .grant_type("refresh_token").refresh_token(refresh).send();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxr_sdk_oidc/config/auth.hpp"
#include "nxr_sdk_oidc/config/endpoint.hpp"
#include "nxr_sdk_oidc/operation/create_token/error.hpp"
#include "nxr_sdk_oidc/operation/common.hpp"
#include "nxr_sdk_oidc/operation/record.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_sdk_oidc::operation::create_token {

using ScopeList = std::vector<std::string>;

// Each row gives the value's kind, the C++ member, the JSON key and whether the debug form may
// show it. The row order is the order of the debug form; the body follows its own table in the
// .cpp file. A HIDE member prints the same mark whether it is set or not.
#define NXR_OIDC_CREATE_TOKEN_INPUT(X)               \
  X(TEXT, client_id, "clientId", SHOW)               \
  X(TEXT, client_secret, "clientSecret", HIDE)       \
  X(TEXT, grant_type, "grantType", SHOW)             \
  X(TEXT, device_code, "deviceCode", HIDE)           \
  X(TEXT, code, "code", HIDE)                        \
  X(TEXT, refresh_token, "refreshToken", HIDE)       \
  X(LIST, scope, "scope", SHOW)                      \
  X(TEXT, redirect_uri, "redirectUri", SHOW)         \
  X(TEXT, code_verifier, "codeVerifier", HIDE)
NXR_OIDC_INPUT(CreateTokenInput, NXR_OIDC_CREATE_TOKEN_INPUT)

#define NXR_OIDC_CREATE_TOKEN_OUTPUT(X)              \
  X(TEXT, access_token, "accessToken", HIDE)         \
  X(TEXT, token_type, "tokenType", SHOW)             \
  X(I32, expires_in, "expiresIn", SHOW)              \
  X(TEXT, refresh_token, "refreshToken", HIDE)       \
  X(TEXT, id_token, "idToken", HIDE)
NXR_OIDC_OUTPUT(CreateTokenOutput, NXR_OIDC_CREATE_TOKEN_OUTPUT)

struct CreateTokenEndpointParams {
  using Input = CreateTokenInput;
  // The interceptor template returns this text from name(), which identifies it in the operation's
  // interceptor list.
  static constexpr std::string_view name = "CreateTokenEndpointParamsInterceptor";
  static constexpr std::string_view input_name = "CreateTokenInput";
};
using CreateTokenEndpointParamsInterceptor = config::endpoint::EndpointParamsInterceptor<CreateTokenEndpointParams>;

// The member names are a contract with the templates that take a Spec: common::serialize, for one,
// uses Input, PATH and write_body. Renaming a member here breaks their instantiation.
struct CreateTokenSpec {
  using Input = CreateTokenInput;
  using Output = CreateTokenOutput;
  using Error = CreateTokenError;
  using AuthParams = config::auth::Params;
  using EndpointInterceptor = CreateTokenEndpointParamsInterceptor;
  static constexpr std::string_view NAME = "CreateToken";
  static constexpr std::string_view SERVICE = common::SERVICE_NAME;
  // SERVICE_NAME, a dot and NAME, written out by hand, so a change to either has to be repeated
  // here.
  static constexpr std::string_view SPAN = "SSO OIDC.CreateToken";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_oidc::operation::create_token";
  static constexpr std::string_view SERIALIZER = "CreateTokenRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "CreateTokenResponseDeserializer";
  static constexpr std::string_view PATH = "/token";
  // The request goes out without an authorization header; the client identifies itself by the id
  // and secret in the body.
  static constexpr bool SIGNED = false;
  // The bodies of CreateToken and RegisterClient carry secrets: their traces are redacted.
  static constexpr bool SENSITIVE_OUTPUT = true;
  static constexpr bool SENSITIVE_INPUT = true;
  // An input with nothing set gives "{}", so the body is not empty even then.
  static std::string write_body(const Input& input);
  // An empty body counts as an object without members and succeeds, leaving texts unset and
  // expires_in 0. Broken JSON or a number out of range gives the Unhandled error.
  static std::expected<Output, Error> de_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                      std::string_view body);
  // Returns a plain error and not an expected, because a body that cannot be read also has to end
  // as an error value.
  static Error de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
  // A failure here means that the request could not be built, hence a BoxError and not a
  // CreateTokenError.
  static std::expected<common::Request, ::base::BoxError> serialize(Input input, const common::ConfigBag& bag) {
    return common::serialize<CreateTokenSpec>(input, bag);
  }
  // The status alone decides the route: 200 and 299 go to the success reader, 199 and 300 to the
  // error reader, even if the body is a well-formed token.
  static std::expected<Output, Error> deserialize(const common::Response& response) {
    return common::deserialize<CreateTokenSpec>(response);
  }
};

// The operation value, a runtime plugin of the call.
using CreateToken = nxr_runtime::generated_operation::OperationRuntimePlugin<CreateTokenSpec>;
using CreateTokenRequestSerializer = nxr_runtime::generated_operation::OperationSerializer<CreateTokenSpec>;
using CreateTokenResponseDeserializer = nxr_runtime::generated_operation::OperationDeserializer<CreateTokenSpec>;

}  // namespace nxr_sdk_oidc::operation::create_token

namespace nxr_sdk_oidc::protocol_serde::shape_create_token {
// The compact JSON body: "clientId", "clientSecret", "code", "codeVerifier", "deviceCode",
// "grantType", "redirectUri", "refreshToken", "scope", the unset ones left out.
std::string ser_create_token_input(const operation::create_token::CreateTokenInput& input);
std::expected<operation::create_token::CreateTokenOutput, operation::create_token::CreateTokenError>
de_create_token_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
}  // namespace nxr_sdk_oidc::protocol_serde::shape_create_token
