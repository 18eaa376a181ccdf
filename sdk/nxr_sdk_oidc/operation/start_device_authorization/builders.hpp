#pragma once
// The fluent builder of StartDeviceAuthorization, from `client.start_device_authorization()`.

#include <memory>
#include <optional>
#include <string>

#include "nxr_sdk_oidc/client/handle.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization.hpp"

namespace nxr_sdk_oidc::operation::start_device_authorization::builders {

NXR_OIDC_FLUENT_BUILDER(StartDeviceAuthorizationFluentBuilder, StartDeviceAuthorizationSpec,
                        NXR_OIDC_START_DEVICE_AUTHORIZATION_INPUT)

}  // namespace nxr_sdk_oidc::operation::start_device_authorization::builders
