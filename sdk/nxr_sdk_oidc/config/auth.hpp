#pragma once
// How an OIDC call is authenticated: the service is unsigned, so its three operations use
// "noAuth", while "nxr4" stays the service-wide default for any other operation name.
//
//   DowncastParams adapter(default_auth_scheme_resolver());
//   adapter.resolve_auth_scheme_options_v2(AuthSchemeOptionResolverParams(Params{"CreateToken"}), bag, rc);
//   // [AuthSchemeOption { scheme_id: "noAuth", .. }]

#include "nxr_runtime/generated_operation.hpp"

namespace nxr_sdk_oidc::config::auth {

struct ParamsTag {};
// Params { operation_name: "CreateToken" }
using Params = nxr_runtime::generated_operation::AuthParams<ParamsTag>;
using DefaultAuthSchemeResolver = nxr_runtime::generated_operation::DefaultAuthSchemeResolver<ParamsTag>;
// DowncastParams(DefaultAuthSchemeResolver { .. }); parameters of another type give "params of
// expected type was not present".
using DowncastParams = nxr_runtime::generated_operation::AuthDowncastParams<ParamsTag>;

// Service default "nxr4"; "CreateToken", "RegisterClient" and "StartDeviceAuthorization" are
// "noAuth".
inline DefaultAuthSchemeResolver default_auth_scheme_resolver() {
  return nxr_runtime::generated_operation::nxr4_resolver_with_no_auth_for<ParamsTag>(
      {"CreateToken", "RegisterClient", "StartDeviceAuthorization"});
}

}  // namespace nxr_sdk_oidc::config::auth
