#include "nxr_sdk_oidc/operation/register_client.hpp"

#include "nxr_sdk_oidc/protocol_serde.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_oidc::protocol_serde::shape_register_client {

using operation::register_client::RegisterClientError;
using operation::register_client::RegisterClientInput;
using operation::register_client::RegisterClientOutput;

#define NXR_OIDC_REGISTER_CLIENT_WIRE(X)                           \
  X(TEXT, client_name, "clientName", SHOW)                         \
  X(TEXT, client_type, "clientType", SHOW)                         \
  X(TEXT, entitled_application_qel, "entitledApplicationQel", SHOW) \
  X(LIST, grant_types, "grantTypes", SHOW)                         \
  X(TEXT, issuer_url, "issuerUrl", SHOW)                           \
  X(LIST, redirect_uris, "redirectUris", SHOW)                     \
  X(LIST, scopes, "scopes", SHOW)
NXR_OIDC_BODY_WRITER(ser_register_client_input, RegisterClientInput, NXR_OIDC_REGISTER_CLIENT_WIRE)
NXR_OIDC_SUCCESS_READER(de_register_client_http_response, RegisterClientOutput, RegisterClientError,
                        NXR_OIDC_REGISTER_CLIENT_OUTPUT)

}  // namespace nxr_sdk_oidc::protocol_serde::shape_register_client

namespace nxr_sdk_oidc::operation::register_client {

std::string RegisterClientSpec::write_body(const Input& input) {
  return protocol_serde::shape_register_client::ser_register_client_input(input);
}
std::expected<RegisterClientOutput, RegisterClientError> RegisterClientSpec::de_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return protocol_serde::shape_register_client::de_register_client_http_response(status, headers, body);
}
RegisterClientError RegisterClientSpec::de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                      std::string_view body) {
  return protocol_serde::shape_register_client::de_register_client_http_error(status, headers, body);
}

}  // namespace nxr_sdk_oidc::operation::register_client
