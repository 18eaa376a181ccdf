/*
 * Builds the plugin's components once, in the constructor, and filing the resolver under the same
 * id that NoAuthScheme looks up is what lets the scheme find it.
 */
#include "nxr_trelk_runtime/client/auth/no_auth.hpp"

namespace nxr_trelk_runtime::client::auth::no_auth {

IdentityFuture NoAuthIdentityResolver::resolve_identity(const RuntimeComponents&, const ConfigBag&) const {
  // The result is already complete, so the caller has nothing to wait for.
  return std::expected<Identity, ::base::BoxError>(Identity(NoAuthIdentity{}, std::nullopt));
}

NoAuthRuntimePlugin::NoAuthRuntimePlugin() : components_("NoAuthRuntimePlugin") {
  components_.set_identity_resolver(NO_AUTH_SCHEME_ID(), SharedIdentityResolver(NoAuthIdentityResolver{}));
  components_.push_auth_scheme(nxr_trelk_runtime_api::client::auth::SharedAuthScheme(NoAuthScheme{}));
}

}  // namespace nxr_trelk_runtime::client::auth::no_auth
