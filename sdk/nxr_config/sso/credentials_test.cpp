// The SSO credentials provider end to end: cache files in an in-memory home and the portal
// client sending to the scripted python3 fake on 127.0.0.1 (reached through
// "NXR_ENDPOINT_URL_SSO"): where the token comes from, how the answer becomes credentials, the
// failures, nothing cached between requests, and what the debug form and the logs show.

#include "nxr_config/sso/credentials.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "base/runtime.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_sdk_sso/client.hpp"
#include "test_support/plain_log.hpp"

namespace nxr_config::sso::credentials {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using testdata::VorlFake;

// The body is a string that itself holds JSON, and role_credentials is pasted into it unquoted, so
// a caller can pass an object or a bare null. The request key repeats the role and account that
// Fixture::provider uses; change them together.
std::string role_answer(std::string_view role_credentials) {
  nlohmann::json reply = nlohmann::json::object();
  reply["status"] = 200;
  reply["body"] = std::string(R"({"roleCredentials":)") + std::string(role_credentials) + "}";
  nlohmann::json script = nlohmann::json::object();
  // The script lists one reply, yet some tests fetch twice and expect both to succeed, so they
  // rely on the fake giving it again.
  script["GET /federation/credentials?role_name=admin&account_id=123456789012"] = nlohmann::json::array({reply});
  return script.dump();
}

// The member order matters: the hook in fs copies token_reads, and env needs the portal's address,
// so the counter and the portal must be initialised first.
struct Fixture {
  VorlFake portal;
  std::shared_ptr<std::atomic<int>> token_reads = std::make_shared<std::atomic<int>>(0);
  // The hook holds its own reference to the counter, so copies of fs inside providers add to the
  // same count.
  cache::Fs fs = cache::Fs::in_memory([reads = token_reads](const std::filesystem::path&) -> base::awaitable<void> {
    ++*reads;
    co_return;
  });
  cache::Env env;
  Fixture() : env(cache::Env::fake({{"HOME", "/home/u"}, {"NXR_ENDPOINT_URL_SSO", portal.url()}})) {}
  // A negative left stores a token that has already expired. A failed ASSERT here returns only
  // from this helper, so the calling test goes on without its token.
  void token(const std::string& id, std::string access, std::chrono::seconds left = 1h) const {
    cache::CachedSsoToken t{base::ZeroizingString(access), {}, {}, std::chrono::system_clock::now() + left, {}, {}, {}, {}};
    ASSERT_TRUE(base::block_on(cache::save_cached_token(env, fs, id, std::move(t))));
  }
  // A session name selects the token provider; nullopt makes the provider read the token filed
  // under the start URL.
  SsoCredentialsProvider provider(std::optional<std::string> session) const {
    auto config = ProviderConfig::default_().with_env(env).with_fs(fs);
    return SsoCredentialsProvider::new_(
        config, SsoProviderConfig{"123456789012", "admin", "https://start", Region::from_static("na-sso-1"), std::move(session)});
  }
  future::CredentialsResult fetch(const SsoCredentialsProvider& p) const { return base::block_on(p.provide_credentials().get()); }
  std::vector<std::string> tokens_sent() const {
    std::vector<std::string> out;
    for (const auto& r : portal.requests()) {
      auto t = r.header_all("x-orv-sso_bearer_token");
      out.push_back(t.empty() ? "<none>" : t.front());
    }
    return out;
  }
};

TEST(SsoCredentialsProvider, TokenFromTheSessionOrTheStartUrl) {
  Fixture f;
  f.portal.script(role_answer(R"({"accessKeyId":"AKID","secretAccessKey":"SEKRET","sessionToken":"STOK","expiration":1700000000999})"));
  // The two tokens are stored under different identifiers with different values, so the value that
  // reaches the portal tells which source was used.
  f.token("dev", "SESSION-TOKEN");
  f.token("https://start", "URL-TOKEN", -1h);  // expired, and still sent
  auto with_session = f.fetch(f.provider("dev"));
  ASSERT_TRUE(with_session) << base::DisplayErrorContext(with_session.error());
  auto without = f.fetch(f.provider(std::nullopt));
  ASSERT_TRUE(without) << base::DisplayErrorContext(without.error());
  EXPECT_EQ(f.tokens_sent(), (std::vector<std::string>{"SESSION-TOKEN", "URL-TOKEN"}));
  EXPECT_EQ(f.portal.requests().front().path, "/federation/credentials?role_name=admin&account_id=123456789012");
  for (const auto& r : f.portal.requests()) {
    EXPECT_EQ(r.method, "GET");
    // The requests are not signed; the bearer token travels in its own header.
    EXPECT_TRUE(r.header_all("authorization").empty());
  }

  const auto& c = *with_session;
  EXPECT_EQ(c.access_key_id(), "AKID");
  EXPECT_EQ(c.secret_access_key(), "SEKRET");
  EXPECT_EQ(c.session_token(), "STOK");
  EXPECT_EQ(c.provider_name(), "SSO");
  ASSERT_TRUE(c.account_id());
  EXPECT_EQ(c.account_id()->as_str(), "123456789012");
  // The milliseconds are kept: 1700000000999 is 1700000000 seconds and 999 milliseconds, and must
  // not be cut to the whole second.
  EXPECT_EQ(c.expiry(), std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000999)));
  const auto* features = c.get_property<std::vector<NxrCredentialFeature>>();
  ASSERT_NE(features, nullptr);
  EXPECT_EQ(*features, std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsSso});
}

TEST(SsoCredentialsProvider, Answers) {
  struct Case {
    std::string role_credentials;
    std::string error;  // empty: credentials
  };
  // The two accepted rows expire within a second of the 1970 epoch, which shows that a past expiry
  // is no reason to refuse an answer. The refused rows cover a key that is absent and one that is
  // empty, with the same message for both.
  const Case cases[] = {
      {R"({"accessKeyId":"a","secretAccessKey":"s","expiration":999})", ""},
      {R"({"accessKeyId":"a","secretAccessKey":"s","expiration":-1})", ""},
      {"null", "SSO did not return credentials"},
      {R"({"secretAccessKey":"s"})", "no access key id in response"},
      {R"({"accessKeyId":"","secretAccessKey":"s"})", "no access key id in response"},
      {R"({"accessKeyId":"a"})", "no secret key in response"},
      {R"({"accessKeyId":"a","secretAccessKey":""})", "no secret key in response"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row gives each its own portal and cache, so no script or token
    // carries over.
    Fixture f;
    f.portal.script(role_answer(c.role_credentials));
    f.token("dev", "T");
    auto r = f.fetch(f.provider("dev"));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.role_credentials << ": " << base::DisplayErrorContext(r.error());
      EXPECT_FALSE(r->session_token());
      continue;
    }
    ASSERT_FALSE(r) << c.role_credentials;
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled);
    // The whole chain is compared, so an extra cause or a changed prefix fails the test too.
    EXPECT_EQ(base::error_chain(base::Error::from(r.error())), "unexpected credentials error: " + c.error);
  }
  // Floor division of the milliseconds.
  Fixture f;
  f.portal.script(role_answer(R"({"accessKeyId":"a","secretAccessKey":"s","expiration":-1})"));
  f.token("dev", "T");
  auto early = f.fetch(f.provider("dev"));
  ASSERT_TRUE(early);
  // Rounding down splits -1 ms into second -1 plus 999 ms, which adds up to -1 ms again. Rounding
  // towards zero would give second 0 and a remainder of -1.
  EXPECT_EQ(early->expiry(), std::chrono::system_clock::time_point(-1ms));
}

TEST(SsoCredentialsProvider, Failures) {
  {
    Fixture f;
    f.portal.script(R"({"GET /federation/credentials?role_name=admin&account_id=123456789012": [{"status": 403,
      "headers": {"x-orvn-errortype": "UnauthorizedException"}, "body": "{\"message\":\"expired\"}"}]})");
    // The token is valid for an hour by its own expiry, so the refusal can only come from the
    // portal's 403.
    f.token("dev", "T");
    auto r = f.fetch(f.provider("dev"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    // The type from the response header and the message from the body are joined in the error
    // text, and both must be reachable through the provider error.
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("UnauthorizedException: expired"), std::string::npos)
        << base::DisplayErrorContext(r.error());
  }
  {
    // No cache file: a provider error over the cache's error, and nothing is sent.
    Fixture f;
    for (std::optional<std::string> session : {std::optional<std::string>("dev"), std::optional<std::string>()}) {
      auto r = f.fetch(f.provider(session));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
      EXPECT_NE(base::DisplayErrorContext(r.error()).find("failed to read"), std::string::npos);
    }
    // The token is fetched before the client is built, so a failure there ends the request before
    // anything can reach the portal.
    EXPECT_TRUE(f.portal.requests().empty());
  }
}

// The portal client on the wire: the encoded target, the token header in its three states, no
// signature; refused inputs send nothing.
TEST(SsoPortalClient, GetRoleCredentialsOnTheWire) {
  Fixture f;
  // This test uses the client without the provider, so the region is set on the configuration
  // itself.
  auto sdk = ProviderConfig::default_().with_env(f.env).with_fs(f.fs).with_region(Region::from_static("na-sso-1")).client_config();
  auto client = nxr_sdk_sso::Client::new_(sdk);
  // In the query a space becomes %20 and a slash %2F. The second reply has an empty body, which
  // the client must accept as an answer without credentials.
  f.portal.script(R"({"GET /federation/credentials?role_name=a%20b%2Fc&account_id=123": [{"status": 200, "body": "{}"}],
                      "GET /federation/credentials?role_name=r&account_id=1": [{"status": 200, "body": ""}]})");
  // With nullopt the token setter is not called at all, while an empty string is passed on; the
  // two must look different on the wire.
  auto send = [&](std::string role, std::string account, std::optional<std::string> token) {
    auto b = client.get_role_credentials().role_name(std::move(role)).account_id(std::move(account));
    if (token) b = std::move(b).access_token(std::move(*token));
    return base::block_on(std::move(b).send());
  };
  ASSERT_TRUE(send("a b/c", "123", "TOKEN"));
  ASSERT_TRUE(send("r", "1", ""));
  ASSERT_TRUE(send("r", "1", std::nullopt));
  auto seen = f.portal.requests();
  // The size is asserted first because the next line indexes into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/federation/credentials?role_name=a%20b%2Fc&account_id=123");
  EXPECT_EQ(f.tokens_sent(), (std::vector<std::string>{"TOKEN", "", "<none>"}));
  for (const auto& r : seen) EXPECT_TRUE(r.header_all("authorization").empty());

  test_support::PlainLogCapture log;
  // A line feed cannot stand in a header value, so the client must refuse this token. The error
  // has to name the field without quoting its value, and the log must not show it either.
  auto lf = send("r", "1", "SECRET\nX");
  ASSERT_FALSE(lf);
  EXPECT_NE(base::DisplayErrorContext(lf.error()).find("invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` "
                                                       "cannot be used as a header value: failed to parse header value)"),
            std::string::npos)
      << base::DisplayErrorContext(lf.error());
  EXPECT_EQ(base::DisplayErrorContext(lf.error()).find("SECRET"), std::string::npos);
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
  // An empty role or account counts as missing and is refused by the client itself.
  auto no_role = send("", "1", "T");
  ASSERT_FALSE(no_role);
  EXPECT_NE(base::DisplayErrorContext(no_role.error()).find("role_name was missing: cannot be empty or unset"), std::string::npos);
  auto no_account = send("r", "", "T");
  ASSERT_FALSE(no_account);
  EXPECT_NE(base::DisplayErrorContext(no_account.error()).find("account_id was missing: cannot be empty or unset"), std::string::npos);
  // Still the three requests from the start of the test: none of the refused inputs was sent.
  EXPECT_EQ(f.portal.requests().size(), 3u);
}

TEST(SsoCredentialsProvider, NothingIsCachedBetweenRequests) {
  // The portal client caches no identity and the provider no credentials: two requests read the
  // start URL's token twice and ask the portal twice.
  Fixture f;
  // The expiration is the start of the year 2100, so the first credentials are still good at the
  // second fetch; a cache, if there were one, would have reason to reuse them.
  f.portal.script(role_answer(R"({"accessKeyId":"a","secretAccessKey":"s","expiration":4102444800000})"));
  f.token("https://start", "URL-TOKEN");
  auto p = f.provider(std::nullopt);
  // Taken after the token has been saved, so that whatever the hook counted during the save is
  // left out of the difference.
  const int before = f.token_reads->load();
  ASSERT_TRUE(f.fetch(p));
  ASSERT_TRUE(f.fetch(p));
  EXPECT_EQ(f.token_reads->load() - before, 2);
  EXPECT_EQ(f.portal.requests().size(), 2u);
}

TEST(SsoCredentialsProvider, SecretsStayOutOfLogsAndDebugForms) {
  Fixture f;
  f.portal.script(role_answer(R"({"accessKeyId":"AKID","secretAccessKey":"SEKRET","sessionToken":"STOK","expiration":1})"));
  f.token("dev", "BEARER");
  auto p = f.provider("dev");
  // The capture starts after the token is stored, so the log text covers the fetch itself.
  test_support::PlainLogCapture log;
  ASSERT_TRUE(f.fetch(p));
  // The debug form is taken after the fetch, when the token provider has already resolved the
  // bearer token and could show it if it kept it.
  std::string shown = log.text() + base::debug_string(p);
  for (const char* secret : {"BEARER", "SEKRET", "STOK"}) EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  EXPECT_TRUE(base::debug_string(p).starts_with("SsoCredentialsProvider { fs: "));
}

}  // namespace
}  // namespace nxr_config::sso::credentials
