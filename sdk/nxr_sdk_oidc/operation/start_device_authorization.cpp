#include "nxr_sdk_oidc/operation/start_device_authorization.hpp"

#include "nxr_sdk_oidc/protocol_serde.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_oidc::protocol_serde::shape_start_device_authorization {

using operation::start_device_authorization::StartDeviceAuthorizationError;
using operation::start_device_authorization::StartDeviceAuthorizationInput;
using operation::start_device_authorization::StartDeviceAuthorizationOutput;

// The input table is already in wire order.
NXR_OIDC_BODY_WRITER(ser_start_device_authorization_input, StartDeviceAuthorizationInput,
                     NXR_OIDC_START_DEVICE_AUTHORIZATION_INPUT)
NXR_OIDC_SUCCESS_READER(de_start_device_authorization_http_response, StartDeviceAuthorizationOutput,
                        StartDeviceAuthorizationError, NXR_OIDC_START_DEVICE_AUTHORIZATION_OUTPUT)

}  // namespace nxr_sdk_oidc::protocol_serde::shape_start_device_authorization

namespace nxr_sdk_oidc::operation::start_device_authorization {

std::string StartDeviceAuthorizationSpec::write_body(const Input& input) {
  return protocol_serde::shape_start_device_authorization::ser_start_device_authorization_input(input);
}
std::expected<StartDeviceAuthorizationOutput, StartDeviceAuthorizationError> StartDeviceAuthorizationSpec::de_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return protocol_serde::shape_start_device_authorization::de_start_device_authorization_http_response(status, headers, body);
}
StartDeviceAuthorizationError StartDeviceAuthorizationSpec::de_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  return protocol_serde::shape_start_device_authorization::de_start_device_authorization_http_error(status, headers, body);
}

}  // namespace nxr_sdk_oidc::operation::start_device_authorization
