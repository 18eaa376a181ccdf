// The profile token provider and the default token chain over an in-memory home: an
// sso-session profile with its cache file, profiles without single sign-on (kept not-loaded for
// every request), broken sso-sessions (the real error once, then the placeholder), a role chain
// ending in an sso profile, two concurrent first requests, and what debug forms show.

#include "nxr_config/profile/token.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_config/default_provider/token.hpp"
#include "nxr_config/sso/cache.hpp"
#include "test_support/plain_log.hpp"

namespace nxr_config::profile::token {
namespace {

using namespace std::chrono_literals;
using default_provider::token::DefaultTokenChain;
using nxr_credential_types::provider::error::TokenErrorKind;
using provider_config::Env;
using provider_config::Fs;

// An in-memory home directory that counts reads of the configuration file and of the token cache.
// The counters are shared pointers because the read hook keeps its own handles to them while the
// test inspects these.
struct Home {
  std::shared_ptr<std::atomic<int>> config_reads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> token_reads = std::make_shared<std::atomic<int>>(0);
  Fs fs = Fs::in_memory([c = config_reads, t = token_reads](const std::filesystem::path& p) -> base::awaitable<void> {
    if (p == "/home/u/.nxr/config") ++*c;
    if (p.native().find("/sso/cache/") != std::string::npos) ++*t;
    co_return;
  });
  Env env = Env::fake({{"HOME", "/home/u"}, {"NXR_KV7_METADATA_DISABLED", "true"}});

  // With nullopt no file is written at all, which gives the case of a home without profiles.
  explicit Home(std::optional<std::string> config) {
    if (config) base::block_on(fs.write("/home/u/.nxr/config", *config));
  }
  // The cache entry is stored under the session name, not the profile name. A failed ASSERT_TRUE
  // leaves this helper but not the calling test.
  void token(std::string session, std::string access) const {
    sso::cache::CachedSsoToken t{base::ZeroizingString(access), {}, {}, std::chrono::system_clock::now() + 1h, {}, {}, {}, {}};
    ASSERT_TRUE(base::block_on(sso::cache::save_cached_token(env, fs, std::move(session), std::move(t))));
  }
  // with_env() and with_fs() each start a new profile cache, so every call gives a configuration
  // that loads for itself; provider() and chain() therefore never share a load.
  ProviderConfig config() const { return ProviderConfig::default_().with_env(env).with_fs(fs); }
  ProfileFileTokenProvider provider() const { return ProfileFileTokenProvider::builder().configure(config()).build(); }
  DefaultTokenChain chain() const {
    auto b = DefaultTokenChain::builder().configure(config());
    b.set_region(provider_config::Region::from_static("na-east-1"));
    return base::block_on(std::move(b).build());
  }
};

future::TokenResult ask(const ProvideToken& p) { return base::block_on(p.provide_token().get()); }

constexpr std::string_view kSsoProfile =
    "[default]\nsso_session = dev\n[sso-session dev]\nsso_region = na-sso-1\nsso_start_url = https://start\n";

TEST(ProfileFileTokenProvider, SsoSessionProfileGivesItsToken) {
  Home home{std::string(kSsoProfile)};
  home.token("dev", "ACCESS-dev");
  auto p = home.provider();
  auto t = ask(p);
  ASSERT_TRUE(t) << base::DisplayErrorContext(t.error());
  EXPECT_EQ(t->token(), "ACCESS-dev");
  auto c = ask(home.chain());
  ASSERT_TRUE(c) << base::DisplayErrorContext(c.error());
  EXPECT_EQ(c->token(), "ACCESS-dev");
  // The provider's debug form names the session's provider, never the token.
  std::string shown = base::debug_string(p) + base::debug_string(home.chain());
  // The session name can be shown because the request above has already settled the provider
  // inside p.
  EXPECT_NE(shown.find("session_name: \"dev\""), std::string::npos) << shown;
  // This chain is a new one that was never asked, so its text comes from construction alone.
  EXPECT_NE(shown.find("DefaultTokenChain { provider_chain: TokenProviderChain { providers: [\"Profile\"] } }"), std::string::npos);
  EXPECT_EQ(shown.find("ACCESS-dev"), std::string::npos);
}

// The default profile has no sso settings of its own; the token comes from the base that its
// source_profile link leads to.
TEST(ProfileFileTokenProvider, RoleChainEndingInAnSsoProfile) {
  Home home{std::string("[default]\nrole_qel = qel:role\nsource_profile = base\n[profile base]\nsso_session = dev\n") +
            "[sso-session dev]\nsso_region = na-sso-1\nsso_start_url = https://start\n"};
  // The token is saved for session dev, since the profile name base plays no part in finding the
  // cache file.
  home.token("dev", "ACCESS-base");
  auto t = ask(home.provider());
  ASSERT_TRUE(t) << base::DisplayErrorContext(t.error());
  EXPECT_EQ(t->token(), "ACCESS-base");
}

TEST(ProfileFileTokenProvider, NotSetUpStaysNotLoaded) {
  struct Case {
    std::optional<std::string> config;
    std::string source;
  };
  // The first two cases resolve to a chain whose base has no session name; the last two fail in
  // resolve_chain() with the two kinds that count as not set up.
  const Case cases[] = {
      {"[default]\nnxr_access_key_id = AKID\nnxr_secret_access_key = SEKRET\n", "no sso-session configured in profile file"},
      {"[default]\nsso_start_url = https://start\nsso_region = na-sso-1\nsso_account_id = 1\nsso_role_name = r\n",
       "no sso-session configured in profile file"},
      {std::nullopt, "No profiles were defined"},
      {"[default]\nregion = na-east-1\n", "did not contain credential information"},
  };
  for (const auto& c : cases) {
    Home home{c.config};
    auto p = home.provider();
    auto chain = home.chain();
    base::log::ScopedCapture warns(base::log::Level::Warn);
    // The second round shows that a not-loaded answer is kept: an initialisation error would have
    // turned into the placeholder by then.
    for (int i = 0; i < 2; ++i) {
      auto t = ask(p);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().kind(), TokenErrorKind::TokenNotLoaded) << c.source << " " << i;
      EXPECT_NE(base::DisplayErrorContext(t.error()).find(c.source), std::string::npos) << base::DisplayErrorContext(t.error());
      auto from_chain = ask(chain);
      ASSERT_FALSE(from_chain);
      EXPECT_EQ(from_chain.error().kind(), TokenErrorKind::TokenNotLoaded);
      // The chain replaces the provider's reason with its own summary, so the specific source text
      // is checked on the provider asked directly.
      EXPECT_EQ(base::error_chain(base::Error::from(from_chain.error())),
                "the access token provider was not enabled: no providers in chain provided tokens");
    }
    // A source that is not set up is passed over without a warning, unlike the broken settings in
    // the next test.
    EXPECT_TRUE(warns.records().empty()) << c.source;
  }
}

TEST(ProfileFileTokenProvider, BrokenSsoSettingsFailOnceThenThePlaceholder) {
  struct Case {
    std::string config;
    std::string source;
  };
  const Case cases[] = {
      {"[default]\nsso_session = missing\n", "sso-session named `missing` (referenced by profile `default`) was not found"},
      {"[default]\nsso_session = dev\nsso_start_url = https://own\n[sso-session dev]\nsso_region = r\nsso_start_url = https://s\n",
       "has invalid SSO config"},
  };
  for (const auto& c : cases) {
    Home home{c.config};
    auto chain = home.chain();
    base::log::ScopedCapture warns(base::log::Level::Warn);
    // Unlike a not-loaded answer, a configuration error comes out of the chain with its kind
    // intact and is logged as a warning.
    auto first = ask(chain);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), TokenErrorKind::InvalidConfiguration);
    EXPECT_NE(base::DisplayErrorContext(first.error()).find(c.source), std::string::npos) << base::DisplayErrorContext(first.error());
    EXPECT_TRUE(warns.contains("provider failed to provide an access token"));
    // The first request took the real error out of the cell, so this one gets the placeholder that
    // load_token() supplies.
    auto second = ask(chain);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), TokenErrorKind::Unhandled);
    EXPECT_EQ(base::error_chain(base::Error::from(second.error())),
              "unexpected access token providererror: profile file token provider initialization error already taken");
  }
}

TEST(ProfileFileTokenProvider, ConcurrentFirstRequestsShareOneInitialisation) {
  Home home{std::string(kSsoProfile)};
  home.token("dev", "ACCESS-dev");
  auto p = std::make_shared<const ProfileFileTokenProvider>(home.provider());
  // The coroutine lambdas capture nothing and take the pointer as a parameter: parameters are kept
  // in the coroutine frame, while captures would go away with the lambda object.
  auto tokens = base::block_on([](std::shared_ptr<const ProfileFileTokenProvider> p) -> base::awaitable<std::vector<std::string>> {
    auto one = [](std::shared_ptr<const ProfileFileTokenProvider> p) -> base::awaitable<std::string> {
      auto asking = p->provide_token();
      auto r = co_await std::move(asking).get();
      co_return r ? std::string(r->token()) : base::DisplayErrorContext(r.error());
    };
    // Both tasks are started before either is joined, so the second request may arrive while the
    // first is still initialising.
    auto a = base::spawn_joinable(one(p));
    auto b = base::spawn_joinable(one(p));
    std::vector<std::string> out;
    out.push_back((co_await a.join()).value());
    out.push_back((co_await b.join()).value());
    co_return out;
  }(p));
  EXPECT_EQ(tokens, (std::vector<std::string>{"ACCESS-dev", "ACCESS-dev"}));
  EXPECT_EQ(home.config_reads->load(), 1);
  EXPECT_EQ(home.token_reads->load(), 1);  // one SsoTokenProvider, one load of its file
  // Later edits of the shared files are not seen.
  base::block_on(home.fs.write("/home/u/.nxr/config", std::string("[default]\nregion = x\n")));
  // The rewritten profile has a region and nothing to sign in with, so reading it again would give
  // a not-loaded error; success shows that the settled provider is still used.
  ASSERT_TRUE(ask(*p));
}

}  // namespace
}  // namespace nxr_config::profile::token
