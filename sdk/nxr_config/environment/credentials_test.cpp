#include "nxr_config/environment/credentials.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/log.hpp"
#include "test_support/child.hpp"

namespace nxr_config::environment::credentials {
namespace {

using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_trelk_types::config_bag::FrozenLayer;
using Features = std::vector<NxrCredentialFeature>;

future::CredentialsResult load(std::map<std::string, std::string> vars) {
  EnvironmentVariableCredentialsProvider provider(Env::fake(std::move(vars)));
  auto answer = provider.provide_credentials();
  EXPECT_TRUE(answer.is_ready());
  return std::move(*answer.ready());
}

TEST(EnvironmentVariableCredentialsProvider, Table) {
  struct Case {
    std::map<std::string, std::string> vars;
    // Empty: not loaded.
    std::string key, secret;
    std::optional<std::string> token, account;
  };
  const std::string nbsp = "\u00a0", ideographic = "\u3000";
  const Case cases[] = {
      {{}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "   "}, {"NXR_SECRET_ACCESS_KEY", "s"}}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", nbsp + ideographic}, {"NXR_SECRET_ACCESS_KEY", "s"}}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", ""}, {"NXR_SECRET_ACCESS_KEY", "s"}}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", "s"}}, "ak", "s", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"SECRET_ACCESS_KEY", "old"}}, "ak", "old", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", " \t"}, {"SECRET_ACCESS_KEY", "old"}}, "ak", "old", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", " "}, {"SECRET_ACCESS_KEY", nbsp}}, "", "", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", " ak "}, {"NXR_SECRET_ACCESS_KEY", " s "}, {"NXR_SESSION_TOKEN", " tok "}, {"NXR_ACCOUNT_ID", " 42\n"}},
       " ak ", " s ", "tok", "42"},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", "s"}, {"NXR_SESSION_TOKEN", "   "}, {"NXR_ACCOUNT_ID", ""}},
       "ak", "s", {}, {}},
      {{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", "s"}, {"NXR_SESSION_TOKEN", ideographic + "t" + nbsp}},
       "ak", "s", "t", {}},
  };
  for (const auto& c : cases) {
    auto creds = load(c.vars);
    const std::string where = base::debug_string(c.vars);
    if (c.key.empty()) {
      ASSERT_FALSE(creds.has_value()) << where;
      EXPECT_EQ(creds.error().kind(), CredentialsError::Kind::CredentialsNotLoaded) << where;
      EXPECT_EQ(creds.error().source()->message(), "environment variable not set") << where;
      continue;
    }
    ASSERT_TRUE(creds.has_value()) << where;
    EXPECT_EQ(creds->access_key_id(), c.key) << where;
    EXPECT_EQ(creds->secret_access_key(), c.secret) << where;
    EXPECT_EQ(creds->session_token(), c.token) << where;
    EXPECT_EQ(creds->account_id() ? std::optional<std::string>(std::string(creds->account_id()->as_str())) : std::nullopt,
              c.account)
        << where;
    EXPECT_EQ(creds->provider_name(), "EnvironmentVariable");
    EXPECT_FALSE(creds->expiry());
    EXPECT_EQ(*creds->get_property<Features>(), Features{NxrCredentialFeature::CredentialsEnvVars});
  }
}

TEST(EnvironmentVariableCredentialsProvider, TheIdentityCarriesTheMarkers) {
  for (bool account : {false, true}) {
    std::map<std::string, std::string> vars{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", "SEKRET"}};
    if (account) vars["NXR_ACCOUNT_ID"] = "42";
    const auto identity = std::move(*load(vars)).into_identity();
    Features layer;
    for (const auto& f : identity.property<FrozenLayer>()->load<NxrCredentialFeature>()) layer.insert(layer.begin(), f);
    Features expected{NxrCredentialFeature::CredentialsEnvVars};
    if (account) expected.push_back(NxrCredentialFeature::ResolvedAccountId);
    EXPECT_EQ(layer, expected);
  }
  EXPECT_EQ(base::debug_string(EnvironmentVariableCredentialsProvider()),
            "EnvironmentVariableCredentialsProvider { env: Env(Real) }");
}

// The process environment, with an access key id that is not UTF-8: the chain must stop.
TEST(EnvironmentVariableCredentialsProvider, ANonUnicodeValueIsUnhandled) {
  if (test_support::in_child()) {
    auto creds = EnvironmentVariableCredentialsProvider().credentials();
    test_support::child_report("kind", creds ? "ok" : std::to_string(static_cast<int>(creds.error().kind())));
    test_support::child_report("cause", creds ? "" : creds.error().source()->message());
    return;
  }
  for (const char* name : {"NXR_ACCESS_KEY_ID", "SECRET_ACCESS_KEY"}) {
    std::map<std::string, std::string> env{{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", ""}};
    env[name] = "\xff";
    auto r = test_support::run_current_test_in_child(env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["kind"], std::to_string(static_cast<int>(CredentialsError::Kind::Unhandled))) << name;
    EXPECT_NE(r.values["cause"].find("not valid unicode"), std::string::npos) << r.values["cause"];
  }
  // A session token that is not UTF-8 is only left out.
  if (!test_support::in_child()) {
    auto r = test_support::run_current_test_in_child(
        {{"NXR_ACCESS_KEY_ID", "ak"}, {"NXR_SECRET_ACCESS_KEY", "s"}, {"NXR_SESSION_TOKEN", "\xff"}});
    EXPECT_EQ(r.values["kind"], "ok") << r.output;
  }
}

}  // namespace
}  // namespace nxr_config::environment::credentials
