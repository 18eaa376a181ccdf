#pragma once
// The no-auth scheme ("noAuth"): an identity resolver that always yields an empty identity, a
// signer that changes nothing, and the plugin that registers both.

#include <string_view>

#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"

namespace nxr_trelk_runtime::client::auth::no_auth {

using nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig;
using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::auth::GetIdentityResolver;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_runtime_api::client::identity::SharedIdentityResolver;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_types::config_bag::ConfigBag;

inline AuthSchemeId NO_AUTH_SCHEME_ID() { return AuthSchemeId("noAuth"); }

// The data of the no-auth identity.
struct NoAuthIdentity {
  void fmt_debug(::base::DebugFormatter& f) const { f.write("NoAuthIdentity"); }
};

class NoAuthIdentityResolver final : public nxr_trelk_runtime_api::client::identity::ResolveIdentity {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NoAuthIdentityResolver"); }
  // A NoAuthIdentity without expiry, ready at once.
  IdentityFuture resolve_identity(const RuntimeComponents& components, const ConfigBag& bag) const override;
};

class NoAuthSigner final : public nxr_trelk_runtime_api::client::auth::Sign {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NoAuthSigner"); }
  // Leaves the request as it is.
  std::expected<void, ::base::BoxError> sign_http_request(nxr_trelk_runtime_api::http::Request&, const Identity&,
                                                          AuthSchemeEndpointConfig, const RuntimeComponents&,
                                                          const ConfigBag&) const override {
    return {};
  }
};

class NoAuthScheme final : public nxr_trelk_runtime_api::client::auth::AuthScheme {
 public:
  // NoAuthScheme { signer: NoAuthSigner }
  void fmt_debug(::base::DebugFormatter& f) const override { f.debug_struct("NoAuthScheme").field("signer", signer_).finish(); }
  AuthSchemeId scheme_id() const override { return NO_AUTH_SCHEME_ID(); }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& resolvers) const override {
    return resolvers.identity_resolver(scheme_id());
  }
  const nxr_trelk_runtime_api::client::auth::Sign& signer() const override { return signer_; }

 private:
  NoAuthSigner signer_;
};

// Registers the no-auth resolver (with a cache partition of its own per plugin) and scheme.
class NoAuthRuntimePlugin final : public nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  NoAuthRuntimePlugin();
  // NoAuthRuntimePlugin(RuntimeComponentsBuilder { .. })
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_tuple("NoAuthRuntimePlugin").field(components_).finish();
  }
  // The plugin's builder, lent.
  nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  RuntimeComponentsBuilder components_;
};

}  // namespace nxr_trelk_runtime::client::auth::no_auth
