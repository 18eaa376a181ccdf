#pragma once
// How the portal's operations authenticate: "nxr4" by default; the operations that carry the
// caller's SSO access token in the request itself are "noAuth".

#include "nxr_runtime/generated_operation.hpp"

namespace nxr_sdk_sso::config::auth {

struct ParamsTag {};
// Params { operation_name: "GetRoleCredentials" }
using Params = nxr_runtime::generated_operation::AuthParams<ParamsTag>;
using DefaultAuthSchemeResolver = nxr_runtime::generated_operation::DefaultAuthSchemeResolver<ParamsTag>;
// DowncastParams(DefaultAuthSchemeResolver { .. })
using DowncastParams = nxr_runtime::generated_operation::AuthDowncastParams<ParamsTag>;

// Service default "nxr4"; "GetRoleCredentials", "ListAccountRoles", "ListAccounts" and "Logout"
// are "noAuth".
inline DefaultAuthSchemeResolver default_auth_scheme_resolver() {
  return nxr_runtime::generated_operation::nxr4_resolver_with_no_auth_for<ParamsTag>(
      {"GetRoleCredentials", "ListAccountRoles", "ListAccounts", "Logout"});
}

}  // namespace nxr_sdk_sso::config::auth
