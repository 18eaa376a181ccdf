/*
 * Runs the bearer and no-auth schemes through their public interfaces against real request and
 * component objects. The bearer cases start from a request that already has an authorization
 * header, which shows both replacement on success and no change on failure. The no-auth test
 * merges the plugin into minimal components and then follows the order of a client: look up the
 * scheme, get its resolver, resolve the identity, sign.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/debug.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"
#include "nxr_trelk_runtime/client/auth/no_auth.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::auth;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::http::Token;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_types::config_bag::ConfigBag;

// Bundles what a signing call needs. A new one is made per case, so a header set by one case
// cannot leak into the next.
struct Signing {
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents components =
      *nxr_trelk_runtime_api::testdata::complete("c").build();
  ConfigBag bag = ConfigBag::base();
  Request request;
  // The old value makes replacement and non-interference visible: it must be gone after success
  // and still there after a refusal.
  Signing() { (void)request.headers_mut().insert("authorization", std::string("Basic old")); }
  std::expected<void, base::BoxError> bearer(const Identity& identity) {
    // The temporary scheme owns the signer, and it lives until the end of this full expression, so
    // the reference stays valid during the call.
    return http::BearerAuthScheme().signer().sign_http_request(request, identity, {}, components, bag);
  }
};

TEST(BearerAuthSigner, SendsTheTokenAsTheOnlyAuthorizationAndNeverShowsIt) {
  struct Case {
    std::string token;
    bool accepted;
  };
  // Tab is the one accepted control character, and an empty token is accepted too. The accented
  // word passes as valid UTF-8, while 0xFF passes the control-character check but is refused
  // because it cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"abc.def", true}, {"a\tb", true},  {"", true},       {"caf\xc3\xa9", true}, {"a\nb", false},
      {"a\rb", false},   {"a\x7f", false}, {"a\x01", false}, {"bad\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::debug_string(c.token));
    Signing s;
    auto r = s.bearer(Identity(Token(c.token, std::nullopt), std::nullopt));
    if (c.accepted) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Compares the whole list of values, so a header added beside the old one would fail here.
      EXPECT_EQ(s.request.headers().get_all("authorization"), std::vector<std::string_view>{"Bearer " + c.token});
      const std::string shown = base::debug_string(s.request);
      // An empty string is found at position 0 of any text, so the search below would fail for the
      // empty token.
      if (!c.token.empty()) {
        EXPECT_EQ(shown.find(c.token), std::string::npos) << shown;
      }
      // Shows that the header is printed with a marker in place of its value, not just left out of
      // the output.
      EXPECT_NE(shown.find("Sensitive"), std::string::npos) << shown;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "Bearer token contains characters that can't be included in a HTTP header");
      EXPECT_EQ(s.request.headers().get("authorization"), "Basic old");  // untouched
    }
  }
  Signing s;
  // The identity holds a plain string, so the signer's typed lookup finds no Token.
  auto wrong = s.bearer(Identity(std::string("credentials"), std::nullopt));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "HTTP bearer auth requires a `Token` identity");
  EXPECT_EQ(base::debug_string(http::BearerAuthScheme()), "BearerAuthScheme { signer: BearerAuthSigner }");
  EXPECT_EQ(http::BearerAuthScheme().scheme_id().as_str(), "httpBearerAuth");
}

// The minimal test components with a plugin's merged over them.
nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents with_plugin(const no_auth::NoAuthRuntimePlugin& plugin) {
  auto builder = nxr_trelk_runtime_api::testdata::complete("c");
  auto contribution = plugin.runtime_components(builder);
  // The plugin lends its own builder instead of returning a new one, so the plugin has to outlive
  // the contribution.
  EXPECT_TRUE(contribution.is_borrowed());
  builder.merge_from(contribution.get());
  return *std::move(builder).build();
}

TEST(NoAuth, ThePluginRegistersAResolverOfItsOwnPartitionAndASignerThatChangesNothing) {
  no_auth::NoAuthRuntimePlugin first;
  no_auth::NoAuthRuntimePlugin second;
  auto components = with_plugin(first);
  // Each plugin creates its own shared resolver, so identities cached for one client are kept
  // apart from those of another.
  EXPECT_FALSE(components.identity_resolver("noAuth")->cache_partition() ==
               with_plugin(second).identity_resolver("noAuth")->cache_partition());

  auto scheme = components.auth_scheme("noAuth");
  ASSERT_TRUE(scheme.has_value());
  EXPECT_EQ(base::debug_string(*scheme), "NoAuthScheme { signer: NoAuthSigner }");
  // The scheme owns no resolver. It asks the components for the one filed under its id, so this
  // works only after the plugin has been merged.
  auto resolver = scheme->identity_resolver(components);
  ASSERT_TRUE(resolver.has_value());
  EXPECT_EQ(base::debug_string(resolver->inner()), "NoAuthIdentityResolver");

  ConfigBag bag = ConfigBag::base();
  auto pending = resolver->resolve_identity(components, bag);
  // Checked before blocking, because block_on would also succeed with a resolver that finishes
  // later.
  EXPECT_TRUE(pending.is_ready());
  auto identity = base::block_on(std::move(pending).get());
  ASSERT_TRUE(identity.has_value());
  EXPECT_NE(identity->data<no_auth::NoAuthIdentity>(), nullptr);
  EXPECT_FALSE(identity->expiration().has_value());
  EXPECT_EQ(base::debug_string(*identity).find("property_"), std::string::npos);

  Request request;
  (void)request.headers_mut().insert("authorization", std::string("Basic old"));
  // The signer reports success without reading the identity, and the old header has to survive
  // unchanged.
  EXPECT_TRUE(scheme->signer().sign_http_request(request, *identity, {}, components, bag).has_value());
  EXPECT_EQ(request.headers().get("authorization"), "Basic old");
}

}  // namespace
