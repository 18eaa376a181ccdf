// The web-identity provider: its settings from the environment or a static configuration, and
// the exchange end to end against the python3 token-service fake on 127.0.0.1 (reached through
// "NXR_ENDPOINT_URL_GAVREL"), which decodes each form with parse_qsl.

#include "nxr_config/web_identity_token.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/gavrel_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::web_identity_token {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using testdata::GavrelFake;

const auto kStart = std::chrono::system_clock::time_point(1700000000123ms);

struct Fixture {
  GavrelFake gavrel;
  std::shared_ptr<std::atomic<int>> file_reads = std::make_shared<std::atomic<int>>(0);
  provider_config::Fs fs = provider_config::Fs::in_memory([reads = file_reads](const std::filesystem::path&) -> base::awaitable<void> {
    ++*reads;
    co_return;
  });

  void token_file(const std::string& contents) const { ASSERT_TRUE(base::block_on(fs.write("/var/run/token", contents))); }

  Env env(std::map<std::string, std::string> vars) const {
    vars.emplace("NXR_ENDPOINT_URL_GAVREL", gavrel.url());
    return Env::fake(std::move(vars));
  }
  ProviderConfig config(const Env& env) const {
    return ProviderConfig::init(provider_config::SharedTimeSource(nxr_runtime::testdata::SteppingTimeSource(kStart)), nxr_trelk_async::rt::sleep::default_async_sleep())
        .with_env(env)
        .with_fs(fs)
        .with_region(provider_config::Region::from_static("na-east-1"));
  }
  WebIdentityTokenCredentialsProvider provider(const Env& env) const {
    return WebIdentityTokenCredentialsProvider::builder().configure(config(env)).build();
  }
  static future::CredentialsResult fetch(const WebIdentityTokenCredentialsProvider& p) {
    return base::block_on(p.provide_credentials().get());
  }
};

std::string cause(const CredentialsError& e) { return e.source() == nullptr ? "" : e.source()->message(); }

TEST(WebIdentityToken, SettingsFromTheEnvironmentComeBeforeTheFile) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    CredentialsErrorKind kind;
    std::string cause;
  };
  const Case cases[] = {
      {"nothing set", {}, CredentialsErrorKind::CredentialsNotLoaded, "$NXR_WEB_IDENTITY_TOKEN_FILE was not set"},
      {"a role without a file", {{"NXR_ROLE_QEL", "qel:role/r"}}, CredentialsErrorKind::CredentialsNotLoaded,
       "$NXR_WEB_IDENTITY_TOKEN_FILE was not set"},
      {"a file without a role, the file missing", {{"NXR_WEB_IDENTITY_TOKEN_FILE", "/nowhere"}},
       CredentialsErrorKind::InvalidConfiguration, "NXR_ROLE_QEL environment variable must be set"},
      {"a file that is not there", {{"NXR_WEB_IDENTITY_TOKEN_FILE", "/nowhere"}, {"NXR_ROLE_QEL", "qel:role/r"}},
       CredentialsErrorKind::ProviderError, ""},
  };
  Fixture f;
  for (const Case& c : cases) {
    auto r = Fixture::fetch(f.provider(f.env(c.vars)));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    if (!c.cause.empty()) {
      EXPECT_EQ(cause(r.error()), c.cause) << c.name;
    }
  }
  // Only the last case reached the file system, and nothing reached the service.
  EXPECT_EQ(f.file_reads->load(), 1);
  EXPECT_TRUE(f.gavrel.records().empty());
}

TEST(WebIdentityToken, TheTokenIsSentAsStoredAndTheAnswerBecomesCredentials) {
  Fixture f;
  f.token_file("header.payload.sig\n");
  auto env = f.env({{"NXR_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"}, {"NXR_ROLE_QEL", "qel:orv:gavrel::123456789012:role/web"}});
  test_support::PlainLogCapture log;
  auto provider = f.provider(env);
  auto first = Fixture::fetch(provider);
  ASSERT_TRUE(first) << base::DisplayErrorContext(first.error());
  f.token_file("second.token");  // replaced in place: the next request reads it again
  auto second = Fixture::fetch(provider);
  ASSERT_TRUE(second) << base::DisplayErrorContext(second.error());

  auto seen = f.gavrel.records();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(GavrelFake::form(seen[0], "Action"), "AssumeRoleWithWebIdentity");
  EXPECT_EQ(GavrelFake::form(seen[0], "WebIdentityToken"), "header.payload.sig\n");
  EXPECT_EQ(GavrelFake::form(seen[1], "WebIdentityToken"), "second.token");
  EXPECT_EQ(GavrelFake::form(seen[0], "RoleQel"), "qel:orv:gavrel::123456789012:role/web");
  // The first reading of the clock names the first session; every request makes a new name.
  EXPECT_EQ(GavrelFake::form(seen[0], "RoleSessionName"), "web-identity-token-1700000000123");
  EXPECT_NE(GavrelFake::form(seen[1], "RoleSessionName"), GavrelFake::form(seen[0], "RoleSessionName"));
  EXPECT_TRUE(GavrelFake::form(seen[1], "RoleSessionName")->starts_with("web-identity-token-"));
  for (const auto& r : seen) {
    EXPECT_EQ(r["authorizations"], 0) << r.dump();
    for (const char* absent : {"Policy", "DurationSeconds", "ProviderId"}) {
      EXPECT_FALSE(GavrelFake::form(r, absent)) << absent;
    }
  }

  const auto& c = *first;
  EXPECT_EQ(c.access_key_id(), "ISSUED1");
  EXPECT_EQ(c.secret_access_key(), "ISSUED-SECRET-1");
  EXPECT_EQ(c.session_token(), "ISSUED-TOKEN-1");
  EXPECT_EQ(c.provider_name(), "WebIdentityToken");
  ASSERT_TRUE(c.account_id());
  EXPECT_EQ(c.account_id()->as_str(), "123456789012");
  EXPECT_EQ(c.expiry(), std::chrono::system_clock::time_point(1893456000s));
  const auto* features = c.get_property<std::vector<NxrCredentialFeature>>();
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(*features, std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsProfileGavrelWebIdToken});

  const std::string text = log.text() + base::debug_string(provider) + base::debug_string(c);
  for (const char* secret : {"header.payload.sig", "second.token", "ISSUED-SECRET-1", "ISSUED-TOKEN-1"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(WebIdentityToken, SessionNameFromTheEnvironmentEvenWhenEmpty) {
  Fixture f;
  f.token_file("t");
  for (std::string name : {"", "named-session"}) {
    auto env = f.env({{"NXR_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"}, {"NXR_ROLE_QEL", "r"}, {"NXR_ROLE_SESSION_NAME", name}});
    auto r = Fixture::fetch(f.provider(env));
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(GavrelFake::form(f.gavrel.records().back(), "RoleSessionName"), name);
  }
}

TEST(WebIdentityToken, FailuresOfTheTokenAndOfTheService) {
  Fixture f;
  f.token_file("\xff\xfe not text");
  auto vars = std::map<std::string, std::string>{{"NXR_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"}, {"NXR_ROLE_QEL", "r"}};
  auto invalid = Fixture::fetch(f.provider(f.env(vars)));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), CredentialsErrorKind::Unhandled);
  EXPECT_EQ(cause(invalid.error()), "WebIdentityToken was not valid UTF-8");
  EXPECT_TRUE(f.gavrel.records().empty());

  f.token_file("t");
  vars.emplace("NXR_ROLE_SESSION_NAME", "error-InvalidIdentityToken");
  base::log::ScopedCapture capture;
  auto refused = Fixture::fetch(f.provider(f.env(vars)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CredentialsErrorKind::ProviderError);
  EXPECT_NE(base::DisplayErrorContext(refused.error()).find("InvalidIdentityToken"), std::string::npos)
      << base::DisplayErrorContext(refused.error());
  int warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.level != base::log::Level::Warn) continue;
    ++warnings;
    EXPECT_EQ(r.target, "nxr_config::web_identity_token");
    EXPECT_EQ(r.message, "Gavrel returned an error assuming web identity role");
    EXPECT_NE(r.field("error").find("M InvalidIdentityToken"), std::string::npos) << r.field("error");
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(f.gavrel.records().size(), 1u);
}

// A token file that is not a small regular file is refused at once, before anything is sent.
TEST(WebIdentityToken, ATokenFileThatIsNotASmallRegularFileIsRefused) {
  GavrelFake gavrel;
  test_support::TempDir dir;
  test_support::HostileFiles files(provider_config::kMaxTokenFileBytes);
  const auto path = dir / "token";
  auto env = Env::fake({{"NXR_ENDPOINT_URL_GAVREL", gavrel.url()}, {"NXR_WEB_IDENTITY_TOKEN_FILE", path.string()}, {"NXR_ROLE_QEL", "r"}});
  auto provider = WebIdentityTokenCredentialsProvider::builder()
                      .configure(ProviderConfig::default_().with_env(env).with_region(provider_config::Region::from_static("na-east-1")))
                      .build();
  for (auto kind : test_support::kHostileKinds) {
    SCOPED_TRACE(test_support::HostileFiles::name(kind));
    files.make(kind, path);
    const auto start = std::chrono::steady_clock::now();
    auto r = Fixture::fetch(provider);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    EXPECT_NE(cause(r.error()).find(files.reason(kind)), std::string::npos) << cause(r.error());
  }
  EXPECT_TRUE(gavrel.records().empty());
}

TEST(WebIdentityToken, AStaticConfigurationLeavesTheEnvironmentAlone) {
  Fixture f;
  f.token_file("static-token");
  // Each of these would change what is read or sent, were it read.
  auto env = f.env({{"NXR_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"}, {"NXR_ROLE_QEL", "env-role"}, {"NXR_ROLE_SESSION_NAME", "env"}});
  auto build = [&](std::string file) {
    return WebIdentityTokenCredentialsProvider::builder()
        .static_configuration(StaticConfiguration{std::move(file), "static-role", "static-session"})
        .configure(f.config(env))
        .build();
  };
  auto failed = Fixture::fetch(build("/not-there"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CredentialsErrorKind::ProviderError);
  EXPECT_TRUE(f.gavrel.records().empty());

  auto present = build("/var/run/token");
  auto r = Fixture::fetch(present);
  ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
  const auto records = f.gavrel.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(GavrelFake::form(records[0], "RoleQel"), "static-role");
  EXPECT_EQ(GavrelFake::form(records[0], "RoleSessionName"), "static-session");
  EXPECT_EQ(GavrelFake::form(records[0], "WebIdentityToken"), "static-token");
  EXPECT_EQ(r->get_property<std::vector<NxrCredentialFeature>>()->back(), NxrCredentialFeature::CredentialsProfileGavrelWebIdToken);
  EXPECT_NE(base::debug_string(present).find(
                "source: Static(StaticConfiguration { web_identity_token_file: \"/var/run/token\", role_qel: \"static-role\", "
                "session_name: \"static-session\" })"),
            std::string::npos)
      << base::debug_string(present);
}

}  // namespace
}  // namespace nxr_config::web_identity_token
