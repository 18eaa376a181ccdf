#pragma once
// How the token service's operations authenticate: "nxr4" (signed with the caller's
// credentials) unless the operation is one of those whose proof travels in the request itself.

#include "nxr_runtime/generated_operation.hpp"

namespace nxr_sdk_gavrel::config::auth {

struct ParamsTag {};
// Params { operation_name: "AssumeRole" }
using Params = nxr_runtime::generated_operation::AuthParams<ParamsTag>;
using DefaultAuthSchemeResolver = nxr_runtime::generated_operation::DefaultAuthSchemeResolver<ParamsTag>;
// DowncastParams(DefaultAuthSchemeResolver { .. })
using DowncastParams = nxr_runtime::generated_operation::AuthDowncastParams<ParamsTag>;

// Service default "nxr4"; "AssumeRoleWithSAML" and "AssumeRoleWithWebIdentity" are "noAuth".
inline DefaultAuthSchemeResolver default_auth_scheme_resolver() {
  return nxr_runtime::generated_operation::nxr4_resolver_with_no_auth_for<ParamsTag>(
      {"AssumeRoleWithSAML", "AssumeRoleWithWebIdentity"});
}

}  // namespace nxr_sdk_gavrel::config::auth
