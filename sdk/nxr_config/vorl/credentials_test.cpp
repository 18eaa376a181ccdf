// The instance-metadata credentials provider against the python3 fake on 127.0.0.1: the role
// name then the document, the error rows, unsafe role names, the last-good copy through an
// outage, the disable switch and the expiry extension (checked against an independent python3
// computation of the generator and the range reduction).

#include "nxr_config/vorl/credentials.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "test_support/run.hpp"

namespace nxr_config::vorl::credentials {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using testdata::VorlFake;

constexpr const char* kRole = "/latest/meta-data/zemq/security-credentials/";

std::string document(std::string_view expiration = "2099-01-01T00:00:00Z", std::string_view extra = "") {
  return std::string(R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SEKRET","Token":"TOK","Expiration":")") +
         std::string(expiration) + "\"" + std::string(extra) + "}";
}

std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

void script_role(VorlFake& fake, const std::string& role, const std::string& doc) {
  fake.script(std::string("{\"GET ") + kRole + "\": [{\"status\": 200, \"body\": " + json_text(role) + "}], \"GET " + kRole +
              role + "\": [{\"status\": 200, \"body\": " + json_text(doc) + "}]}");
}

nxr_credential_types::provider::future::CredentialsResult fetch(const VorlCredentialsProvider& p) {
  return base::block_on([](const VorlCredentialsProvider& provider) -> base::awaitable<nxr_credential_types::provider::future::CredentialsResult> {
    auto answer = provider.provide_credentials();
    co_return co_await std::move(answer).get();
  }(p));
}

bool has_vorl_feature(const Credentials& c) {
  const auto* features = c.get_property<std::vector<NxrCredentialFeature>>();
  return features != nullptr && std::find(features->begin(), features->end(), NxrCredentialFeature::CredentialsVorl) != features->end();
}

VorlCredentialsProvider provider_for(const VorlFake& fake, std::map<std::string, std::string> env = {}) {
  return VorlCredentialsProvider::builder().configure(fake.provider_config(std::move(env))).build();
}

TEST(VorlCredentials, HappyPathAsksTheRoleEveryTime) {
  VorlFake fake;
  script_role(fake, "my-role", document("2099-01-01T00:00:00Z", R"(,"AccountId":"123456789012")"));
  auto provider = provider_for(fake);
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(provider);
    ASSERT_TRUE(r) << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->access_key_id(), "AKID");
    EXPECT_EQ(r->secret_access_key(), "SEKRET");
    EXPECT_EQ(r->session_token(), "TOK");
    EXPECT_EQ(r->provider_name(), "VORLv2");
    EXPECT_EQ(r->account_id(), std::nullopt);
    EXPECT_TRUE(has_vorl_feature(*r));
  }
  EXPECT_EQ(fake.count("GET", kRole), 2u);
  EXPECT_EQ(fake.count("GET", std::string(kRole) + "my-role"), 2u);
  EXPECT_EQ(fake.count("PUT"), 1u);
  EXPECT_EQ(base::debug_string(provider).find("SEKRET"), std::string::npos);
}

TEST(VorlCredentials, ErrorRows) {
  {
    VorlFake fake;
    fake.script(std::string("{\"GET ") + kRole + "\": [{\"status\": 404}]}");
    base::log::ScopedCapture capture;
    auto r = fetch(provider_for(fake));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("received 404 from VORL"), std::string::npos);
    EXPECT_TRUE(capture.contains(
        "received 404 from VORL when loading profile information. Hint: This instance may not have an ZEMQ role associated."));
  }
  {
    const int closed = nxr_trelk_http_client::testdata::free_port();
    auto provider = VorlCredentialsProvider::builder()
                        .configure(provider_config::ProviderConfig::default_()
                                       .with_env(provider_config::Env::fake(
                                           {{"NXR_KV7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed)}}))
                                       .with_fs(provider_config::Fs::in_memory()))
                        .build();
    auto r = fetch(provider);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("could not communicate with VORL"), std::string::npos);
  }
  {
    VorlFake fake;
    fake.script(R"({"PUT /latest/api/token": [{"status": 403}]})");
    auto r = fetch(provider_for(fake));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("failed to load VORL session token"), std::string::npos);
  }
  struct CodeCase {
    const char* code;
    CredentialsErrorKind kind;
    std::string text;
  };
  const CodeCase codes[] = {
      {"AssumeRoleUnauthorizedAccess", CredentialsErrorKind::InvalidConfiguration,
       "Incorrect VORL/ZEMQ configuration: [AssumeRoleUnauthorizedAccess] denied. Hint: Does this role have a trust "
       "relationship with KV7?"},
      {"assumeroleunauthorizedaccess", CredentialsErrorKind::ProviderError,
       "Error retrieving credentials from VORL: assumeroleunauthorizedaccess denied"},
  };
  for (const auto& c : codes) {
    VorlFake fake;
    script_role(fake, "r", std::string(R"({"Code":")") + c.code + R"(","Message":"denied"})");
    auto r = fetch(provider_for(fake));
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find(c.text), std::string::npos) << base::DisplayErrorContext(r.error());
  }
}

TEST(VorlCredentials, UnsafeRoleNamesRequestNothing) {
  for (const char* role : {"role\r\nX-Injected: 1", "a b", "../x", "a/b", "r?x", "r#x", "r%2f", "role\n", ""}) {
    VorlFake fake;
    fake.script(std::string("{\"GET ") + kRole + "\": [{\"status\": 200, \"body\": " + json_text(role) + "}]}");
    auto r = fetch(provider_for(fake));
    ASSERT_FALSE(r) << role;
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("invalid role name from VORL"), std::string::npos);
    EXPECT_EQ(fake.count("GET"), 1u) << role;  // the role name only
  }
}

TEST(VorlCredentials, TheLastGoodCopyThroughAnOutage) {
  VorlFake fake;
  auto provider = provider_for(fake);
  EXPECT_EQ(provider.fallback_on_interrupt(), std::nullopt);
  script_role(fake, "r", document());
  ASSERT_TRUE(fetch(provider));
  // A 500, then a broken document: the stored copy, without the feature.
  fake.script(std::string("{\"GET ") + kRole + "r\": [{\"status\": 500}]}");
  auto during_500 = fetch(provider);
  ASSERT_TRUE(during_500);
  EXPECT_EQ(during_500->access_key_id(), "AKID");
  EXPECT_FALSE(has_vorl_feature(*during_500));
  EXPECT_EQ(during_500->provider_name(), "VORLv2");
  fake.script(std::string("{\"GET ") + kRole + "r\": [{\"status\": 200, \"body\": \"{not json\"}]}");
  auto broken = fetch(provider);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(has_vorl_feature(*broken));
  ASSERT_TRUE(provider.fallback_on_interrupt());
  EXPECT_EQ(provider.fallback_on_interrupt()->access_key_id(), "AKID");
}

TEST(VorlCredentials, DisableSwitchTable) {
  VorlFake fake;
  script_role(fake, "r", document());
  for (const char* off : {"true", "TRUE", "True"}) {
    auto r = fetch(provider_for(fake, {{"NXR_KV7_METADATA_DISABLED", off}}));
    ASSERT_FALSE(r) << off;
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("VORL disabled by NXR_KV7_METADATA_DISABLED env var set to `true`"),
              std::string::npos);
  }
  EXPECT_EQ(fake.requests().size(), 0u);
  for (const char* on : {"1", "yes", " true", "false"}) {
    EXPECT_TRUE(fetch(provider_for(fake, {{"NXR_KV7_METADATA_DISABLED", on}}))) << on;
  }
  // Disabled after a success: the stored copy (the switch is read on every fetch).
  test_support::ScopedEnv enabled("NXR_KV7_METADATA_DISABLED", std::nullopt);
  test_support::ScopedEnv endpoint("NXR_KV7_METADATA_SERVICE_ENDPOINT", fake.url());
  auto provider = VorlCredentialsProvider::builder()
                      .configure(provider_config::ProviderConfig::default_().with_env(provider_config::Env::real()).with_fs(
                          provider_config::Fs::in_memory()))
                      .build();
  ASSERT_TRUE(fetch(provider));
  const std::size_t sent = fake.requests().size();
  test_support::ScopedEnv disabled("NXR_KV7_METADATA_DISABLED", "True");
  auto copy = fetch(provider);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(has_vorl_feature(*copy));
  EXPECT_EQ(fake.requests().size(), sent);
}

using SystemTime = std::chrono::system_clock::time_point;

// The offsets of an independent computation: python3's big integers, modulo 2^64 and 2^128.
std::vector<long> python_offsets(const std::vector<std::uint64_t>& seeds) {
  std::string program =
      "import sys\n"
      "M=2**64\n"
      "for s in map(int, sys.argv[1:]):\n"
      "  st=s\n"
      "  while True:\n"
      "    st=(st+0x2d358dccaa6c78a5)%M\n"
      "    t=(st*(st^0x8bb84b93962eacc9))%(2**128)\n"
      "    out=((t>>64)^(t%M))%M\n"
      "    m=(out*301)%(2**128)\n"
      "    if m%M<170: continue\n"
      "    print(600+(m>>64)); break\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
  for (auto s : seeds) argv.push_back(std::to_string(s));
  std::istringstream printed(test_support::output_of(std::move(argv)));
  std::vector<long> out;
  for (long v; printed >> v;) out.push_back(v);
  return out;
}

TEST(ExpiryExtension, StaleExpiriesMoveTenToFifteenMinutesAhead) {
  const SystemTime now = std::chrono::system_clock::from_time_t(1'700'000'000) + 250ms;
  EXPECT_EQ(maybe_extend_expiration(now + 1ns, now), now + 1ns);  // still ahead: unchanged
  {
    base::log::ScopedCapture capture;
    SystemTime extended = maybe_extend_expiration(now, now);  // exactly now counts as stale
    EXPECT_GE(extended - now, 600s);
    EXPECT_LE(extended - now, 900s);
    EXPECT_EQ((extended - now) % 1s, 0ns);  // the fraction of a second is kept
    EXPECT_EQ(extended - now, extension_offset(1'700'000'000));
  }
  base::log::ScopedCapture capture;
  (void)maybe_extend_expiration(now - 1h, now, 750s);
  bool seen = false;
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("Attempting credential expiration extension")) {
      seen = true;
      EXPECT_TRUE(r.message.ends_with("within the next 12.50 minutes.")) << r.message;
      EXPECT_EQ(r.level, base::log::Level::Warn);
    }
  }
  EXPECT_TRUE(seen);
  const std::vector<std::uint64_t> seeds{0, 1'700'000'000, 4'102'444'800};
  auto expected = python_offsets(seeds);
  ASSERT_EQ(expected.size(), seeds.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) EXPECT_EQ(extension_offset(seeds[i]).count(), expected[i]) << seeds[i];
  // Before the epoch: seeded with 0.
  const SystemTime before = std::chrono::system_clock::from_time_t(-100);
  EXPECT_EQ(maybe_extend_expiration(before, before) - before, extension_offset(0));
}

}  // namespace
}  // namespace nxr_config::vorl::credentials
