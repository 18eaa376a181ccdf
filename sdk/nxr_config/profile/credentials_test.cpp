// The profile credentials provider end to end: real shared config files in a temporary home,
// AssumeRole calls to the python3 token-service fake on 127.0.0.1 (which checks each call's NXR4
// signature and issues new keys every time), the metadata fake for the metadata source, and a
// real `sh -c` for a credential process.

#include "nxr_config/profile/credentials.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/gavrel_fake.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::profile::credentials {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using nxr_runtime::testdata::kAccessKey;
using nxr_runtime::testdata::kSecret;
using provider_config::Env;
using provider_config::ProviderConfig;
using testdata::GavrelFake;

const std::string kStaticKeys =
    "nxr_access_key_id = " + std::string(kAccessKey) + "\nnxr_secret_access_key = " + std::string(kSecret) + "\n";

struct Fixture {
  GavrelFake gavrel;
  test_support::TempDir home;

  void config(const std::string& text) const { home.write(".nxr/config", text); }

  Env env(std::map<std::string, std::string> vars = {}) const {
    vars.emplace("HOME", home.path().string());
    vars.emplace("NXR_ENDPOINT_URL_GAVREL", gavrel.url());
    vars.emplace("NXR_KV7_METADATA_DISABLED", "true");
    return Env::fake(std::move(vars));
  }
  ProviderConfig provider_config(const Env& env) const {
    return ProviderConfig::init(provider_config::SharedTimeSource(
                                    nxr_runtime::testdata::SteppingTimeSource(std::chrono::system_clock::time_point(1700000000000ms))),
                                nxr_trelk_async::rt::sleep::default_async_sleep())
        .with_env(env)
        .with_fs(provider_config::Fs::real())
        .with_region(provider_config::Region::from_static("na-east-1"));
  }
  ProfileFileCredentialsProvider provider(std::map<std::string, std::string> vars = {}) const {
    return ProfileFileCredentialsProvider::builder().configure(provider_config(env(std::move(vars)))).build();
  }
  static future::CredentialsResult fetch(const ProfileFileCredentialsProvider& p) {
    return base::block_on(p.provide_credentials().get());
  }
};

std::vector<NxrCredentialFeature> features(const nxr_credential_types::credentials_impl::Credentials& c) {
  const auto* f = c.get_property<std::vector<NxrCredentialFeature>>();
  return f == nullptr ? std::vector<NxrCredentialFeature>{} : *f;
}

std::string cause(const nxr_credential_types::provider::CredentialsError& e) {
  return e.source() == nullptr ? "" : e.source()->message();
}

TEST(ProfileFileCredentials, TwoRolesAreAssumedNearestTheBaseFirstOnEveryRequest) {
  Fixture f;
  f.config("[default]\nrole_qel = qel:orv:gavrel::123456789012:role/second\nsource_profile = middle\nexternal_id = ext-2\n"
           "[profile middle]\nrole_qel = qel:orv:gavrel::123456789012:role/first\nsource_profile = base\n"
           "[profile base]\n" +
           kStaticKeys);
  test_support::PlainLogCapture log;
  auto provider = f.provider();
  auto first = Fixture::fetch(provider);
  ASSERT_TRUE(first) << base::DisplayErrorContext(first.error());
  auto second = Fixture::fetch(provider);
  ASSERT_TRUE(second) << base::DisplayErrorContext(second.error());

  auto seen = f.gavrel.records();
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t run = 0; run < 2; ++run) {
    const auto& near = seen[2 * run];
    const auto& far = seen[2 * run + 1];
    for (const auto* r : {&near, &far}) {
      EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();  // the fake's own signature check
      EXPECT_EQ(GavrelFake::form(*r, "Action"), "AssumeRole");
      EXPECT_TRUE(GavrelFake::form(*r, "RoleSessionName")->starts_with("assume-role-from-profile-")) << r->dump();
    }
    EXPECT_EQ(GavrelFake::form(near, "RoleQel"), "qel:orv:gavrel::123456789012:role/first");
    EXPECT_EQ(near["access_key"], kAccessKey);  // signed with the base's keys
    EXPECT_TRUE(near["security_token"].empty());
    EXPECT_FALSE(GavrelFake::form(near, "ExternalId"));
    EXPECT_EQ(GavrelFake::form(far, "RoleQel"), "qel:orv:gavrel::123456789012:role/second");
    EXPECT_EQ(far["access_key"], near["issued"]);  // signed with what the first step got
    EXPECT_EQ(far["security_token"], nlohmann::json::array({"ISSUED-TOKEN-" + near["issued"].get<std::string>().substr(6)}));
    EXPECT_EQ(GavrelFake::form(far, "ExternalId"), "ext-2");
  }
  // A new default session name every run.
  EXPECT_NE(GavrelFake::form(seen[0], "RoleSessionName"), GavrelFake::form(seen[2], "RoleSessionName"));

  EXPECT_EQ(first->access_key_id(), "ISSUED2");
  EXPECT_EQ(second->access_key_id(), "ISSUED4");
  EXPECT_EQ(first->provider_name(), "AssumeRoleProvider");
  ASSERT_TRUE(first->account_id());
  EXPECT_EQ(first->account_id()->as_str(), "123456789012");
  EXPECT_EQ(features(*first), std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsProfile});

  const std::string text = log.text() + base::debug_string(provider);
  EXPECT_NE(text.find("loaded base credentials"), std::string::npos);
  EXPECT_NE(text.find("loaded assume role credentials"), std::string::npos);
  EXPECT_NE(text.find("constructed abstract provider from config file"), std::string::npos);
  for (const std::string& secret : {std::string(kSecret), std::string("ISSUED-SECRET-1"), std::string("ISSUED-TOKEN-2")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ProfileFileCredentials, NamedSourcesMatchWithoutRegardToCase) {
  for (const char* name : {"Environment", "environment", "ENVIRONMENT"}) {
    Fixture f;
    f.config(std::string("[default]\nrole_qel = qel:orv:gavrel::123456789012:role/r\ncredential_source = ") + name + "\n");
    auto r = Fixture::fetch(f.provider({{"NXR_ACCESS_KEY_ID", "ENVKEY"}, {"NXR_SECRET_ACCESS_KEY", std::string(kSecret)}}));
    ASSERT_TRUE(r) << name << ": " << base::DisplayErrorContext(r.error());
    auto seen = f.gavrel.records();
    ASSERT_EQ(seen.size(), 1u) << name;
    EXPECT_EQ(seen[0]["access_key"], "ENVKEY") << name;
    EXPECT_TRUE(seen[0]["ok"].get<bool>()) << name;
  }
}

TEST(ProfileFileCredentials, TheMetadataSourceWithoutARoleIsTheWholeChain) {
  testdata::VorlFake vorl;
  const std::string role = "/latest/meta-data/zemq/security-credentials/";
  vorl.script("{\"GET " + role + "\": [{\"status\": 200, \"body\": \"r\"}], \"GET " + role +
              "r\": [{\"status\": 200, \"body\": " +
              nlohmann::json(R"({"Code":"Success","AccessKeyId":"VORLKEY","SecretAccessKey":"VORL-SEKRET","Token":"T","Expiration":"2099-01-01T00:00:00Z"})")
                  .dump() +
              "}]}");
  Fixture f;
  f.config("[default]\ncredential_source = kv7instancemetadata\n");
  auto env = Env::fake({{"HOME", f.home.path().string()}, {"NXR_KV7_METADATA_SERVICE_ENDPOINT", vorl.url()}});
  auto provider = ProfileFileCredentialsProvider::builder().configure(f.provider_config(env)).build();
  auto r = Fixture::fetch(provider);
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  EXPECT_EQ(r->access_key_id(), "VORLKEY");
  EXPECT_EQ(features(*r), (std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsVorl, NxrCredentialFeature::CredentialsProfile}));
  EXPECT_TRUE(f.gavrel.records().empty());
  EXPECT_NE(base::debug_string(provider).find("chain: []"), std::string::npos) << base::debug_string(provider);
  EXPECT_EQ(provider.fallback_on_interrupt(), std::nullopt);
}

TEST(ProfileFileCredentials, ACredentialProcessBaseThenItsRole) {
  Fixture f;
  const std::string process = "credential_process = printf '{\"Version\": 1, \"AccessKeyId\": \"PROCKEY\", \"SecretAccessKey\": \"" +
                              std::string(kSecret) + "\"}'\n";
  f.config("[default]\nrole_qel = qel:orv:gavrel::123456789012:role/r\nsource_profile = proc\n[profile proc]\n" + process +
           "[profile alone]\n" + process);
  auto assumed = Fixture::fetch(f.provider());
  ASSERT_TRUE(assumed) << base::DisplayErrorContext(assumed.error());
  ASSERT_EQ(f.gavrel.records().size(), 1u);
  EXPECT_EQ(f.gavrel.records()[0]["access_key"], "PROCKEY");
  EXPECT_TRUE(f.gavrel.records()[0]["ok"].get<bool>());
  EXPECT_EQ(assumed->access_key_id(), "ISSUED1");
  EXPECT_EQ(features(*assumed), std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsProfile});

  // Without a role the profile's marker follows the process provider's own.
  auto alone = Fixture::fetch(f.provider({{"NXR_PROFILE", "alone"}}));
  ASSERT_TRUE(alone) << base::DisplayErrorContext(alone.error());
  EXPECT_EQ(alone->access_key_id(), "PROCKEY");
  auto markers = features(*alone);
  ASSERT_GE(markers.size(), 2u);
  EXPECT_EQ(markers.back(), NxrCredentialFeature::CredentialsProfile);
  EXPECT_EQ(markers[markers.size() - 2], NxrCredentialFeature::CredentialsProcess);
}

TEST(ProfileFileCredentials, AWebIdentityBaseKeepsTheSessionNameItWasBuiltWith) {
  Fixture f;
  f.home.write("token", "web-token-secret\n");
  f.config("[default]\nrole_qel = qel:orv:gavrel::123456789012:role/w\nweb_identity_token_file = " + (f.home / "token").string() + "\n");
  test_support::PlainLogCapture log;
  auto provider = f.provider();
  for (int i = 0; i < 2; ++i) {
    auto r = Fixture::fetch(provider);
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->provider_name(), "WebIdentityToken");
    EXPECT_EQ(features(*r), (std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsProfileGavrelWebIdToken,
                                                                NxrCredentialFeature::CredentialsProfile}));
  }
  auto seen = f.gavrel.records();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(GavrelFake::form(seen[0], "WebIdentityToken"), "web-token-secret\n");
  EXPECT_TRUE(GavrelFake::form(seen[0], "RoleSessionName")->starts_with("web-identity-token-profile-"));
  EXPECT_EQ(GavrelFake::form(seen[0], "RoleSessionName"), GavrelFake::form(seen[1], "RoleSessionName"));
  EXPECT_EQ((log.text() + base::debug_string(provider)).find("web-token-secret"), std::string::npos);
}

TEST(ProfileFileCredentials, FailureTable) {
  struct Case {
    const char* name;
    std::string config;
    std::map<std::string, std::string> vars;
    CredentialsErrorKind kind;
    std::string cause;  // the start of the cause's text; empty: no cause
    std::string warning;
  };
  const Case cases[] = {
      {"no profiles", "", {}, CredentialsErrorKind::CredentialsNotLoaded, "", ""},
      {"the default profile missing", "[profile other]\n" + kStaticKeys, {}, CredentialsErrorKind::CredentialsNotLoaded, "", ""},
      {"a self-referencing role without base keys", "[default]\nrole_qel = r\nsource_profile = default\n", {},
       CredentialsErrorKind::CredentialsNotLoaded, "", ""},
      {"a loop", "[default]\nrole_qel = r\nsource_profile = b\n[profile b]\nrole_qel = r\nsource_profile = default\n", {},
       CredentialsErrorKind::InvalidConfiguration, "ProfileFile provider could not be built: profile formed an infinite loop", ""},
      {"an unknown source", "[default]\nrole_qel = r\ncredential_source = Nowhere\n", {}, CredentialsErrorKind::InvalidConfiguration,
       "ProfileFile provider could not be built: profile referenced `Nowhere` provider but that provider is not supported", ""},
      {"single sign-on without account and role",
       "[default]\nsso_session = s\n[sso-session s]\nsso_start_url = https://start\nsso_region = na-east-1\n", {},
       CredentialsErrorKind::InvalidConfiguration,
       "ProfileFile provider could not be built: selected profile will resolve an access token instead of credentials", ""},
      {"files that do not parse", "[default\n", {}, CredentialsErrorKind::InvalidConfiguration,
       "ProfileFile provider could not be built: invalid profile: ", ""},
      {"the environment source with no credentials in it", "[default]\nrole_qel = r\ncredential_source = Environment\n", {},
       CredentialsErrorKind::ProviderError, "", "failed to load base credentials"},
      {"a failing role step",
       "[default]\nrole_qel = r\nrole_session_name = error-AccessDenied\nsource_profile = base\n[profile base]\n" + kStaticKeys, {},
       CredentialsErrorKind::ProviderError, "", "failed to load assume role credentials"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (!c.config.empty()) f.config(c.config);
    base::log::ScopedCapture capture;
    auto provider = f.provider(c.vars);
    auto r = Fixture::fetch(provider);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << base::DisplayErrorContext(r.error());
    if (c.kind == CredentialsErrorKind::CredentialsNotLoaded) {
      EXPECT_EQ(r.error().source(), nullptr) << c.name;
    }
    if (!c.cause.empty()) {
      EXPECT_TRUE(cause(r.error()).starts_with(c.cause)) << c.name << ": " << cause(r.error());
    }
    std::vector<std::string> warnings;
    for (const auto& record : capture.records()) {
      if (record.level == base::log::Level::Warn && record.target == "nxr_config::profile::credentials") {
        warnings.push_back(record.message);
      }
    }
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning}) << c.name;
    EXPECT_EQ(provider.fallback_on_interrupt(), std::nullopt) << c.name;

    // A failed build is final: every later request gets the placeholder.
    if (c.kind == CredentialsErrorKind::InvalidConfiguration) {
      auto again = Fixture::fetch(provider);
      ASSERT_FALSE(again) << c.name;
      EXPECT_EQ(again.error().kind(), CredentialsErrorKind::Unhandled) << c.name;
      EXPECT_EQ(cause(again.error()), "profile file credentials provider initialization error already taken") << c.name;
    }
  }
}

TEST(ProfileFileCredentials, DebugFormNamesItsParts) {
  Fixture f;
  const std::string text = base::debug_string(f.provider());
  EXPECT_TRUE(text.starts_with("ProfileFileCredentialsProvider { config: Config { factory: NamedProviderFactory { providers: {"))
      << text;
  for (const char* part : {"\"environment\": ", "\"kv7instancemetadata\": ", "\"zltcontainer\": ", "provider_config: ProviderConfig",
                           "inner_provider: ErrorTakingOnceCell { cell: Uninit }"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

}  // namespace
}  // namespace nxr_config::profile::credentials
