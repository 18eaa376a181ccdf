#pragma once
// The NXR4 auth scheme ("nxr4") and its signer, which the orchestrator calls once per attempt
// after the identity is resolved, the endpoint applied and the before-signing hooks have run.
//
//   components.push_auth_scheme(SharedAuthScheme(nxr_runtime::auth::nxr4::Nxr4AuthScheme()));
//   components.set_identity_resolver(nxr_runtime::auth::nxr4::SCHEME_ID(), credentials_resolver);

#include "nxr_runtime/auth.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"

namespace nxr_runtime::auth::nxr4 {

using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::auth::GetIdentityResolver;
using nxr_trelk_runtime_api::client::identity::SharedIdentityResolver;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;

inline AuthSchemeId SCHEME_ID() { return AuthSchemeId("nxr4"); }

// Signs a request in place; holds nothing, so one instance serves every request at once.
class Nxr4Signer final : public nxr_trelk_runtime_api::client::auth::Sign {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("Nxr4Signer"); }
  // Nothing is written into the request unless the whole signature succeeds.
  std::expected<void, ::base::BoxError> sign_http_request(nxr_trelk_runtime_api::http::Request& request,
                                                          const Identity& identity,
                                                          AuthSchemeEndpointConfig endpoint_config,
                                                          const RuntimeComponents& components,
                                                          const ConfigBag& bag) const override;
};

class Nxr4AuthScheme final : public nxr_trelk_runtime_api::client::auth::AuthScheme {
 public:
  // Nxr4AuthScheme { signer: Nxr4Signer }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("Nxr4AuthScheme").field("signer", signer_).finish();
  }
  AuthSchemeId scheme_id() const override { return SCHEME_ID(); }
  // The resolver registered for "nxr4".
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& resolvers) const override {
    return resolvers.identity_resolver(scheme_id());
  }
  const nxr_trelk_runtime_api::client::auth::Sign& signer() const override { return signer_; }

 private:
  Nxr4Signer signer_;
};

}  // namespace nxr_runtime::auth::nxr4
