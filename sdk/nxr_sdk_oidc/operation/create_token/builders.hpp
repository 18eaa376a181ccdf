#pragma once
// The fluent builder of CreateToken, from `client.create_token()`.

#include <memory>
#include <optional>
#include <string>

#include "nxr_sdk_oidc/client/handle.hpp"
#include "nxr_sdk_oidc/operation/create_token.hpp"

namespace nxr_sdk_oidc::operation::create_token::builders {

NXR_OIDC_FLUENT_BUILDER(CreateTokenFluentBuilder, CreateTokenSpec, NXR_OIDC_CREATE_TOKEN_INPUT)

}  // namespace nxr_sdk_oidc::operation::create_token::builders
