#pragma once
// RegisterClient: registers an OIDC client and answers with its id and secret. POST
// "/client/register"; the response body is kept out of the trace log.
//
//   auto registration = co_await client.register_client().client_name("Orvane Tavi")
//                           .client_type("public").scopes("sayloom:completions").send();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxr_sdk_oidc/config/auth.hpp"
#include "nxr_sdk_oidc/config/endpoint.hpp"
#include "nxr_sdk_oidc/operation/common.hpp"
#include "nxr_sdk_oidc/operation/record.hpp"
#include "nxr_sdk_oidc/operation/register_client/error.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_sdk_oidc::operation::register_client {

#define NXR_OIDC_REGISTER_CLIENT_INPUT(X)                          \
  X(TEXT, client_name, "clientName", SHOW)                         \
  X(TEXT, client_type, "clientType", SHOW)                         \
  X(LIST, scopes, "scopes", SHOW)                                  \
  X(LIST, redirect_uris, "redirectUris", SHOW)                     \
  X(LIST, grant_types, "grantTypes", SHOW)                         \
  X(TEXT, issuer_url, "issuerUrl", SHOW)                           \
  X(TEXT, entitled_application_qel, "entitledApplicationQel", SHOW)
NXR_OIDC_INPUT(RegisterClientInput, NXR_OIDC_REGISTER_CLIENT_INPUT)

#define NXR_OIDC_REGISTER_CLIENT_OUTPUT(X)                         \
  X(TEXT, client_id, "clientId", SHOW)                             \
  X(TEXT, client_secret, "clientSecret", HIDE)                     \
  X(I64, client_id_issued_at, "clientIdIssuedAt", SHOW)            \
  X(I64, client_secret_expires_at, "clientSecretExpiresAt", SHOW)  \
  X(TEXT, authorization_endpoint, "authorizationEndpoint", SHOW)   \
  X(TEXT, token_endpoint, "tokenEndpoint", SHOW)
NXR_OIDC_OUTPUT(RegisterClientOutput, NXR_OIDC_REGISTER_CLIENT_OUTPUT)

struct RegisterClientEndpointParams {
  using Input = RegisterClientInput;
  static constexpr std::string_view name = "RegisterClientEndpointParamsInterceptor";
  static constexpr std::string_view input_name = "RegisterClientInput";
};
using RegisterClientEndpointParamsInterceptor = config::endpoint::EndpointParamsInterceptor<RegisterClientEndpointParams>;

struct RegisterClientSpec {
  using Input = RegisterClientInput;
  using Output = RegisterClientOutput;
  using Error = RegisterClientError;
  using AuthParams = config::auth::Params;
  using EndpointInterceptor = RegisterClientEndpointParamsInterceptor;
  static constexpr std::string_view NAME = "RegisterClient";
  static constexpr std::string_view SERVICE = common::SERVICE_NAME;
  static constexpr std::string_view SPAN = "SSO OIDC.RegisterClient";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_oidc::operation::register_client";
  static constexpr std::string_view SERIALIZER = "RegisterClientRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "RegisterClientResponseDeserializer";
  static constexpr std::string_view PATH = "/client/register";
  static constexpr bool SIGNED = false;
  // The bodies of CreateToken and RegisterClient carry secrets: their traces are redacted.
  static constexpr bool SENSITIVE_OUTPUT = true;
  static constexpr bool SENSITIVE_INPUT = true;
  static std::string write_body(const Input& input);
  static std::expected<Output, Error> de_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                      std::string_view body);
  static Error de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
  static std::expected<common::Request, ::base::BoxError> serialize(Input input, const common::ConfigBag& bag) {
    return common::serialize<RegisterClientSpec>(input, bag);
  }
  static std::expected<Output, Error> deserialize(const common::Response& response) {
    return common::deserialize<RegisterClientSpec>(response);
  }
};

// The operation value, a runtime plugin of the call.
using RegisterClient = nxr_runtime::generated_operation::OperationRuntimePlugin<RegisterClientSpec>;
using RegisterClientRequestSerializer = nxr_runtime::generated_operation::OperationSerializer<RegisterClientSpec>;
using RegisterClientResponseDeserializer = nxr_runtime::generated_operation::OperationDeserializer<RegisterClientSpec>;

}  // namespace nxr_sdk_oidc::operation::register_client

namespace nxr_sdk_oidc::protocol_serde::shape_register_client {
// The compact JSON body: "clientName", "clientType", "entitledApplicationQel", "grantTypes",
// "issuerUrl", "redirectUris", "scopes", the unset ones left out.
std::string ser_register_client_input(const operation::register_client::RegisterClientInput& input);
std::expected<operation::register_client::RegisterClientOutput, operation::register_client::RegisterClientError>
de_register_client_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                 std::string_view body);
}  // namespace nxr_sdk_oidc::protocol_serde::shape_register_client
