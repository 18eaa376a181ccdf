#include "nxr_credential_types/credentials_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_credential_types/provider.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_credential_types::credentials_impl {
namespace {

using namespace std::chrono_literals;
using credential_feature::NxrCredentialFeature;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_types::config_bag::FrozenLayer;
using Features = std::vector<NxrCredentialFeature>;

TEST(Credentials, DebugForms) {
  struct Case {
    std::optional<SystemTime> expiry;
    std::optional<std::string_view> account_id;
    bool features;
    std::string_view tail;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, "expires_after: \"never\" }"},
      {SystemTime(1500ms), std::nullopt, false, "expires_after: \"1970-01-01T00:00:01Z\" }"},
      {SystemTime(-1500ms), std::nullopt, false, "expires_after: SystemTime { tv_sec: -2, tv_nsec: 500000000 } }"},
      {std::nullopt, "123456789012", true,
       "expires_after: \"never\", account_id: \"123456789012\", property_0: [CredentialsEnvVars, CredentialsProfile] }"},
  };
  for (const auto& c : cases) {
    auto b = Credentials::builder().access_key_id("AKID").secret_access_key("SEKRET").session_token("TOKENX").provider_name(
        "Static");
    b.set_expiry(c.expiry);
    if (c.account_id) b = std::move(b).account_id(*c.account_id);
    Credentials creds = std::move(b).build();
    if (c.features) {
      creds.get_property_mut_or_default<Features>() = {NxrCredentialFeature::CredentialsEnvVars,
                                                        NxrCredentialFeature::CredentialsProfile};
    }
    const std::string shown = base::debug_string(creds);
    EXPECT_EQ(shown, "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** redacted **\", " +
                         std::string(c.tail));
    const std::string pretty = base::debug_string_pretty(creds);
    const std::string identity = base::debug_string(Credentials(creds).into_identity());
    for (const std::string* text : {&shown, &pretty, &identity}) {
      EXPECT_EQ(text->find("SEKRET"), std::string::npos) << *text;
      EXPECT_EQ(text->find("TOKENX"), std::string::npos) << *text;
    }
    EXPECT_NE(identity.find("Credentials { provider_name: \"Static\""), std::string::npos) << identity;
  }
  // `new` leaves the account id and the properties out.
  EXPECT_EQ(base::debug_string(Credentials("AKID", "SEKRET", "TOKENX", std::nullopt, "Env")),
            "Credentials { provider_name: \"Env\", access_key_id: \"AKID\", secret_access_key: \"** redacted **\", "
            "expires_after: \"never\" }");
}

TEST(Credentials, ACopySharesTheCoreAndOwnsItsBag) {
  Credentials a("AKID", "SEKRET", std::nullopt, SystemTime(10s), "Static");
  a.get_property_mut_or_default<Features>().push_back(NxrCredentialFeature::CredentialsCode);
  Credentials b = a;
  EXPECT_EQ(b.access_key_id().data(), a.access_key_id().data());
  EXPECT_EQ(b.secret_access_key().data(), a.secret_access_key().data());
  EXPECT_EQ(*b.expiry(), SystemTime(10s));
  EXPECT_EQ(b.provider_name(), "Static");
  b.get_property_mut_or_default<Features>().push_back(NxrCredentialFeature::CredentialsHttp);
  EXPECT_EQ(*a.get_property<Features>(), Features{NxrCredentialFeature::CredentialsCode});
  EXPECT_EQ(*b.get_property<Features>(), (Features{NxrCredentialFeature::CredentialsCode, NxrCredentialFeature::CredentialsHttp}));
  EXPECT_EQ(a.get_property<int>(), nullptr);
  // Assignment too.
  Credentials c("OTHER", "x", std::nullopt, std::nullopt, "Other");
  c = b;
  EXPECT_EQ(c.access_key_id().data(), a.access_key_id().data());
  EXPECT_EQ(c.get_property<Features>()->size(), 2u);
}

// Every buffer a ZeroizingString frees, as it was just before the free.
struct Freed {
  const char* data;
  std::string bytes;
};
std::mutex g_freed_mutex;
std::vector<Freed> g_freed;

struct Wiping : ::testing::Test {
  void SetUp() override {
    base::detail::set_zeroize_observer([](const char* d, std::size_t n) {
      std::lock_guard lock(g_freed_mutex);
      g_freed.push_back({d, std::string(d, n)});
    });
  }
  void TearDown() override {
    base::detail::set_zeroize_observer(nullptr);
    std::lock_guard lock(g_freed_mutex);
    g_freed.clear();
  }
  // The freed buffer that started at `data`: freed once, all zeros.
  static void expect_wiped(const char* data) {
    std::lock_guard lock(g_freed_mutex);
    auto n = std::count_if(g_freed.begin(), g_freed.end(), [&](const Freed& f) { return f.data == data; });
    ASSERT_EQ(n, 1) << "buffer not freed through the wipe";
    auto it = std::find_if(g_freed.begin(), g_freed.end(), [&](const Freed& f) { return f.data == data; });
    EXPECT_EQ(it->bytes, std::string(it->bytes.size(), '\0'));
  }
  static bool freed(const char* data) {
    std::lock_guard lock(g_freed_mutex);
    return std::any_of(g_freed.begin(), g_freed.end(), [&](const Freed& f) { return f.data == data; });
  }
};

TEST_F(Wiping, TheLastCopyWipesKeySecretAndToken) {
  for (std::size_t len : {1u, 7u, 15u, 16u, 40u}) {
    const std::string secret(len, 'S'), token(len, 'T'), key(len, 'K');
    const char *k, *s, *t;
    {
      std::lock_guard lock(g_freed_mutex);
      g_freed.clear();  // addresses come back in later rounds
    }
    {
      auto first = std::make_optional<Credentials>(key, secret, token, std::nullopt, "Static");
      k = first->access_key_id().data();
      s = first->secret_access_key().data();
      t = first->session_token()->data();
      Credentials second = *first;
      first.reset();
      EXPECT_FALSE(freed(s)) << "freed while a copy lives";
      Identity identity = std::move(second).into_identity();
      EXPECT_FALSE(freed(s)) << "freed while the identity holds it";
    }
    expect_wiped(k);
    expect_wiped(s);
    expect_wiped(t);
  }
}

TEST_F(Wiping, ABuilderSetterWipesTheValueItReplaces) {
  for (std::size_t len : {1u, 15u, 33u}) {
    auto b = Credentials::builder().access_key_id(std::string(len, 'K')).secret_access_key(std::string(len, 'S'));
    b.set_session_token(std::string(len, 'T'));
    // Replacing the key, the secret and the token (twice) frees four buffers, each wiped.
    auto wiped_before = [] {
      std::lock_guard lock(g_freed_mutex);
      return g_freed.size();
    }();
    b = std::move(b).access_key_id("K2").secret_access_key("S2").session_token("T2");
    b.set_session_token(std::nullopt);
    std::lock_guard lock(g_freed_mutex);
    ASSERT_EQ(g_freed.size() - wiped_before, 4u);
    for (std::size_t i = wiped_before; i < g_freed.size(); ++i) {
      EXPECT_EQ(g_freed[i].bytes, std::string(g_freed[i].bytes.size(), '\0'));
    }
  }
}

TEST(CredentialsBuilder, BuildsEveryFieldAndNamesTheFirstMissingOne) {
  auto b = Credentials::builder().access_key_id("AKID").secret_access_key("s").provider_name("Profile").account_id("42");
  b.set_expiry(SystemTime(5s));
  b.set_session_token("tok");
  const Credentials c = std::move(b).build();
  EXPECT_EQ(c.access_key_id(), "AKID");
  EXPECT_EQ(c.secret_access_key(), "s");
  EXPECT_EQ(c.session_token(), "tok");
  EXPECT_EQ(c.account_id()->as_str(), "42");
  EXPECT_EQ(c.expiry(), SystemTime(5s));
  EXPECT_EQ(c.provider_name(), "Profile");
  EXPECT_EQ(c.get_property<Features>(), nullptr);

  EXPECT_DEATH((void)Credentials::builder().build(), "required field `access_key_id` missing");
  EXPECT_DEATH((void)Credentials::builder().access_key_id("a").build(), "required field `secret_access_key` missing");
  EXPECT_DEATH((void)Credentials::builder().access_key_id("a").secret_access_key("b").build(),
               "required field `provider_name` missing");
}

Features layer_features(const Identity& identity) {
  const FrozenLayer* layer = identity.property<FrozenLayer>();
  if (layer == nullptr) return {NxrCredentialFeature::BearerServiceEnvVars};  // marks "no layer"
  EXPECT_EQ(layer->name(), "IdentityResolutionFeatureIdTracking");
  Features out;
  for (const auto& f : layer->load<NxrCredentialFeature>()) out.push_back(f);
  // The bag lists the nearest item first: put them back in append order.
  std::reverse(out.begin(), out.end());
  return out;
}

TEST(Credentials, IntoIdentity) {
  struct Case {
    std::optional<Features> features;
    bool account_id;
    std::optional<Features> layer;  // none: no layer
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, Features{NxrCredentialFeature::ResolvedAccountId}},
      {Features{}, false, Features{}},
      {Features{NxrCredentialFeature::CredentialsEnvVars}, true,
       Features{NxrCredentialFeature::CredentialsEnvVars, NxrCredentialFeature::ResolvedAccountId}},
      {Features{NxrCredentialFeature::CredentialsProfile, NxrCredentialFeature::CredentialsGavrelAssumeRole}, false,
       Features{NxrCredentialFeature::CredentialsProfile, NxrCredentialFeature::CredentialsGavrelAssumeRole}},
  };
  const SystemTime expiry = SystemTime(1'700'000'000s) + 123456789ns;
  for (const auto& c : cases) {
    auto b = Credentials::builder().access_key_id("AKID").secret_access_key("s").provider_name("p").expiry(expiry);
    if (c.account_id) b = std::move(b).account_id("999");
    Credentials creds = std::move(b).build();
    if (c.features) creds.get_property_mut_or_default<Features>() = *c.features;
    const char* key = creds.access_key_id().data();
    const Identity identity = std::move(creds).into_identity();
    EXPECT_EQ(identity.expiration(), expiry);
    ASSERT_NE(identity.data<Credentials>(), nullptr);
    EXPECT_EQ(identity.data<Credentials>()->access_key_id().data(), key);
    if (c.account_id) {
      ASSERT_NE(identity.property<AccountId>(), nullptr);
      EXPECT_EQ(identity.property<AccountId>()->as_str(), "999");
    } else {
      EXPECT_EQ(identity.property<AccountId>(), nullptr);
    }
    if (!c.layer) {
      EXPECT_EQ(identity.property<FrozenLayer>(), nullptr);
    } else {
      EXPECT_EQ(layer_features(identity), *c.layer);
    }
  }
  EXPECT_FALSE(Credentials("a", "b", std::nullopt, std::nullopt, "p").into_identity().expiration());
}

// A call's identity step with the lazy identity cache in front of a shared provider: the layer
// of the resolved identity ends up in the request's bag.
TEST(Credentials, TheFeaturesReachTheRequestBagThroughTheLazyCache) {
  namespace rc = nxr_trelk_runtime_api::client;
  Credentials creds = Credentials::builder().access_key_id("AKID").secret_access_key("s").provider_name("p").account_id("7").build();
  creds.get_property_mut_or_default<Features>().push_back(NxrCredentialFeature::CredentialsEnvVars);
  const provider::SharedCredentialsProvider shared(std::move(creds));

  struct Options final : rc::auth::ResolveAuthSchemeOptions {
    void fmt_debug(base::DebugFormatter& f) const override { f.write("Options"); }
    std::expected<std::vector<rc::auth::AuthSchemeId>, base::BoxError> resolve_auth_scheme_options(
        const rc::auth::AuthSchemeOptionResolverParams&) const override {
      return std::vector<rc::auth::AuthSchemeId>{"sig"};
    }
  };
  struct Endpoint final : rc::endpoint::ResolveEndpoint {
    void fmt_debug(base::DebugFormatter& f) const override { f.write("Endpoint"); }
    rc::endpoint::EndpointFuture resolve_endpoint(const rc::endpoint::EndpointResolverParams&) const override {
      return std::expected<nxr_trelk_types::endpoint::Endpoint, base::BoxError>(
          *nxr_trelk_types::endpoint::Endpoint::builder().url("https://service.test").build());
    }
  };
  rc::runtime_components::RuntimeComponentsBuilder builder("test");
  builder.set_auth_scheme_option_resolver(Options{});
  builder.set_endpoint_resolver(Endpoint{});
  builder.set_identity_cache(nxr_trelk_runtime::client::identity::cache::IdentityCache::lazy().build());
  builder.set_retry_strategy(nxr_trelk_runtime_api::testdata::Strategy{});
  builder.push_auth_scheme(rc::auth::SharedAuthScheme(nxr_trelk_runtime_api::testdata::Scheme("sig", "sig")));
  builder.set_identity_resolver(rc::auth::AuthSchemeId("sig"), shared.identity_resolver());
  builder.set_time_source(nxr_trelk_async::time::SystemTimeSource());
  builder.set_sleep_impl(nxr_trelk_async::rt::sleep::default_async_sleep());
  auto components = std::move(builder).build();
  ASSERT_TRUE(components.has_value()) << components.error().message();

  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  nxr_trelk_types::config_bag::Layer l("operation");
  l.store_put(rc::auth::AuthSchemeOptionResolverParams(std::string("params")));
  l.store_put(rc::endpoint::EndpointResolverParams(std::string("endpoint params")));
  bag.push_layer(std::move(l));
  auto resolved = base::block_on(nxr_trelk_runtime::client::orchestrator::auth::resolve_identity(*components, bag));
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  Features in_bag;
  for (const auto& f : bag.load<NxrCredentialFeature>()) in_bag.push_back(f);
  EXPECT_EQ(in_bag, (Features{NxrCredentialFeature::ResolvedAccountId, NxrCredentialFeature::CredentialsEnvVars}));
}

}  // namespace
}  // namespace nxr_credential_types::credentials_impl
