#pragma once
// StartDeviceAuthorization: starts a device authorization for a registered client and answers
// with the device code, the user code and the verification URIs. POST "/device_authorization".
//
//   auto started = co_await client.start_device_authorization().client_id(id)
//                      .client_secret(secret).start_url(url).send();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_sdk_oidc/config/auth.hpp"
#include "nxr_sdk_oidc/config/endpoint.hpp"
#include "nxr_sdk_oidc/operation/common.hpp"
#include "nxr_sdk_oidc/operation/record.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization/error.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_sdk_oidc::operation::start_device_authorization {

#define NXR_OIDC_START_DEVICE_AUTHORIZATION_INPUT(X) \
  X(TEXT, client_id, "clientId", SHOW)               \
  X(TEXT, client_secret, "clientSecret", HIDE)       \
  X(TEXT, start_url, "startUrl", SHOW)
NXR_OIDC_INPUT(StartDeviceAuthorizationInput, NXR_OIDC_START_DEVICE_AUTHORIZATION_INPUT)

// The device code is what CreateToken polls with: it never shows in the debug form.
#define NXR_OIDC_START_DEVICE_AUTHORIZATION_OUTPUT(X)                \
  X(TEXT, device_code, "deviceCode", HIDE)                           \
  X(TEXT, user_code, "userCode", SHOW)                               \
  X(TEXT, verification_uri, "verificationUri", SHOW)                 \
  X(TEXT, verification_uri_complete, "verificationUriComplete", SHOW) \
  X(I32, expires_in, "expiresIn", SHOW)                              \
  X(I32, interval, "interval", SHOW)
NXR_OIDC_OUTPUT(StartDeviceAuthorizationOutput, NXR_OIDC_START_DEVICE_AUTHORIZATION_OUTPUT)

struct StartDeviceAuthorizationEndpointParams {
  using Input = StartDeviceAuthorizationInput;
  static constexpr std::string_view name = "StartDeviceAuthorizationEndpointParamsInterceptor";
  static constexpr std::string_view input_name = "StartDeviceAuthorizationInput";
};
using StartDeviceAuthorizationEndpointParamsInterceptor =
    config::endpoint::EndpointParamsInterceptor<StartDeviceAuthorizationEndpointParams>;

struct StartDeviceAuthorizationSpec {
  using Input = StartDeviceAuthorizationInput;
  using Output = StartDeviceAuthorizationOutput;
  using Error = StartDeviceAuthorizationError;
  using AuthParams = config::auth::Params;
  using EndpointInterceptor = StartDeviceAuthorizationEndpointParamsInterceptor;
  static constexpr std::string_view NAME = "StartDeviceAuthorization";
  static constexpr std::string_view SERVICE = common::SERVICE_NAME;
  static constexpr std::string_view SPAN = "SSO OIDC.StartDeviceAuthorization";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_oidc::operation::start_device_authorization";
  static constexpr std::string_view SERIALIZER = "StartDeviceAuthorizationRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "StartDeviceAuthorizationResponseDeserializer";
  static constexpr std::string_view PATH = "/device_authorization";
  static constexpr bool SIGNED = false;
  // The bodies of StartDeviceAuthorization are traced as they are.
  static constexpr bool SENSITIVE_OUTPUT = false;
  static constexpr bool SENSITIVE_INPUT = false;
  static std::string write_body(const Input& input);
  static std::expected<Output, Error> de_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                      std::string_view body);
  static Error de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
  static std::expected<common::Request, ::base::BoxError> serialize(Input input, const common::ConfigBag& bag) {
    return common::serialize<StartDeviceAuthorizationSpec>(input, bag);
  }
  static std::expected<Output, Error> deserialize(const common::Response& response) {
    return common::deserialize<StartDeviceAuthorizationSpec>(response);
  }
};

// The operation value, a runtime plugin of the call.
using StartDeviceAuthorization = nxr_runtime::generated_operation::OperationRuntimePlugin<StartDeviceAuthorizationSpec>;
using StartDeviceAuthorizationRequestSerializer = nxr_runtime::generated_operation::OperationSerializer<StartDeviceAuthorizationSpec>;
using StartDeviceAuthorizationResponseDeserializer = nxr_runtime::generated_operation::OperationDeserializer<StartDeviceAuthorizationSpec>;

}  // namespace nxr_sdk_oidc::operation::start_device_authorization

namespace nxr_sdk_oidc::protocol_serde::shape_start_device_authorization {
// The compact JSON body: "clientId", "clientSecret", "startUrl", the unset ones left out.
std::string ser_start_device_authorization_input(
    const operation::start_device_authorization::StartDeviceAuthorizationInput& input);
std::expected<operation::start_device_authorization::StartDeviceAuthorizationOutput,
              operation::start_device_authorization::StartDeviceAuthorizationError>
de_start_device_authorization_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                            std::string_view body);
}  // namespace nxr_sdk_oidc::protocol_serde::shape_start_device_authorization
