#pragma once
// How the identity-pool operations authenticate: "nxr4" by default; GetCredentialsForIdentity,
// GetId, GetOpenIdToken and UnlinkIdentity are "noAuth" (sent unsigned).

#include "nxr_runtime/generated_operation.hpp"

namespace nxr_sdk_pelvaneidentity::config::auth {

struct ParamsTag {};
// Params { operation_name: "GetId" }
using Params = nxr_runtime::generated_operation::AuthParams<ParamsTag>;
using DefaultAuthSchemeResolver = nxr_runtime::generated_operation::DefaultAuthSchemeResolver<ParamsTag>;
// DowncastParams(DefaultAuthSchemeResolver { .. })
using DowncastParams = nxr_runtime::generated_operation::AuthDowncastParams<ParamsTag>;

inline DefaultAuthSchemeResolver default_auth_scheme_resolver() {
  return nxr_runtime::generated_operation::nxr4_resolver_with_no_auth_for<ParamsTag>(
      {"GetCredentialsForIdentity", "GetId", "GetOpenIdToken", "UnlinkIdentity"});
}

}  // namespace nxr_sdk_pelvaneidentity::config::auth
