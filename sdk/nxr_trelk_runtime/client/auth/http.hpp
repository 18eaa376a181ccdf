#pragma once
// The HTTP bearer scheme ("httpBearerAuth"): the identity is a Token, sent as
// "Authorization: Bearer <token>" with the value marked sensitive. The scheme has no resolver
// of its own; the client registers one for its id.

#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"

namespace nxr_trelk_runtime::client::auth::http {

using nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig;
using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::auth::GetIdentityResolver;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::SharedIdentityResolver;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;

inline AuthSchemeId HTTP_BEARER_AUTH_SCHEME_ID() { return AuthSchemeId("httpBearerAuth"); }

class BearerAuthSigner final : public nxr_trelk_runtime_api::client::auth::Sign {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("BearerAuthSigner"); }
  // Fails, leaving the request untouched, for an identity that is not a Token and for a token
  // with a control character other than tab (or DEL).
  std::expected<void, ::base::BoxError> sign_http_request(nxr_trelk_runtime_api::http::Request& request,
                                                          const Identity& identity, AuthSchemeEndpointConfig,
                                                          const RuntimeComponents&, const ConfigBag&) const override;
};

class BearerAuthScheme final : public nxr_trelk_runtime_api::client::auth::AuthScheme {
 public:
  // BearerAuthScheme { signer: BearerAuthSigner }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("BearerAuthScheme").field("signer", signer_).finish();
  }
  AuthSchemeId scheme_id() const override { return HTTP_BEARER_AUTH_SCHEME_ID(); }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& resolvers) const override {
    return resolvers.identity_resolver(scheme_id());
  }
  const nxr_trelk_runtime_api::client::auth::Sign& signer() const override { return signer_; }

 private:
  BearerAuthSigner signer_;
};

}  // namespace nxr_trelk_runtime::client::auth::http
