#pragma once
// The fluent builder of RegisterClient, from `client.register_client()`.

#include <memory>
#include <optional>
#include <string>

#include "nxr_sdk_oidc/client/handle.hpp"
#include "nxr_sdk_oidc/operation/register_client.hpp"

namespace nxr_sdk_oidc::operation::register_client::builders {

NXR_OIDC_FLUENT_BUILDER(RegisterClientFluentBuilder, RegisterClientSpec, NXR_OIDC_REGISTER_CLIENT_INPUT)

}  // namespace nxr_sdk_oidc::operation::register_client::builders
