// Both operations end to end against a python3 fake of the token service on 127.0.0.1, reached
// through "NXR_ENDPOINT_URL_GAVREL": the fake decodes each form body with urllib's parse_qsl and
// checks each NXR4 signature with python3's hmac and hashlib.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/env_service_config.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_sdk_gavrel/client.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_sdk_gavrel {
namespace {

using namespace std::chrono_literals;
using nxr_types::region::Region;

// Every event with its span chain (name and fields) and its own fields, as text.
class EverythingSink final : public ::base::log::Sink {
 public:
  // The text flattens the message, the event's fields and the fields of its whole span chain into
  // one string, so a single find covers every place a secret could surface. The spans are also
  // kept apart by name, so a test can pick one span and check its fields.
  struct Seen {
    std::string text;
    std::vector<std::pair<std::string, std::vector<::base::log::Field>>> spans;
  };
  // Builds the whole record first and takes the lock only to append it, so threads that log at the
  // same time wait briefly. The walk starts at the innermost span and follows the parent pointers
  // outwards.
  void write(const ::base::log::Event& event) override {
    Seen seen{std::string(event.target) + " " + std::string(event.message), {}};
    for (const auto& f : event.fields) seen.text += " " + f.name + "=" + f.value;
    for (const ::base::log::SpanData* s = event.span; s != nullptr; s = s->parent.get()) {
      seen.spans.emplace_back(std::string(s->name), s->fields);
      for (const auto& f : s->fields) seen.text += " " + f.name + "=" + f.value;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(seen));
  }
  // Returns a copy made under the lock, so a caller can iterate while other threads still write.
  std::vector<Seen> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> events_;
};

class GavrelLoopback : public ::testing::Test {
 protected:
  // The proxy variables are unset because a proxy from the developer's shell could take the
  // request away from 127.0.0.1. The general endpoint variable is cleared too, leaving the
  // service-specific one, set to the fake's address, as the endpoint in force.
  GavrelLoopback()
      : server_({"--secret", std::string(nxr_runtime::testdata::kSecret), "--records", (dir_ / "records.jsonl").string()},
                "../../nxr_sdk_gavrel/testdata/gavrel_server.py"),
        env_{{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
             {"http_proxy", std::nullopt}, {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
             {"NXR_ENDPOINT_URL", std::nullopt}, {"NXR_ENDPOINT_URL_GAVREL", server_.url("")}} {}

  // Must run while env_ is in place, since the service config reads the real process environment.
  // The backoff of 1 ms, capped at 5 ms, keeps the retry cases quick without changing the standard
  // number of attempts.
  Client client() const {
    nxr_credential_types::credentials_impl::Credentials creds(nxr_runtime::testdata::kAccessKey, nxr_runtime::testdata::kSecret,
                                                              std::string("SESSION"), std::nullopt, "test");
    auto sdk = nxr_types::sdk_config::SdkConfig::builder()
                   .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                   .region(Region::from_static("na-east-1"))
                   .retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_initial_backoff(1ms).with_max_backoff(5ms))
                   .credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider(creds))
                   .service_config(nxr_config::env_service_config::EnvServiceConfig(nxr_types::os_shim_internal::Env::real(), nullptr))
                   .build();
    return Client::from_conf(config::Builder::from(sdk).build());
  }

  // The fake's records of requests whose session name is `session`.
  std::vector<nlohmann::json> records(std::string_view session) const {
    // The file is read again on every call, one JSON document per line, so the answer covers the
    // requests recorded up to now. Giving each call its own session name is what lets a test count
    // that call's attempts.
    std::vector<nlohmann::json> out;
    std::istringstream lines(test_support::TempDir::read(dir_ / "records.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      auto r = nlohmann::json::parse(line);
      for (const auto& pair : r["form"]) {
        if (pair[0] == "RoleSessionName" && pair[1] == session) out.push_back(r);
      }
    }
    return out;
  }

  // The declaration order matters: the server's arguments need the directory's path and the
  // environment needs the server's URL. Destruction runs backwards, so the variables are restored
  // first and the directory goes last.
  test_support::TempDir dir_;
  nxr_trelk_http_client::testdata::PyServer server_;
  test_support::ScopedEnv env_[8];
};

TEST_F(GavrelLoopback, AssumeRoleIsSignedAndItsAnswerRead) {
  auto c = client();
  auto fluent = c.assume_role();
  // The values are picked for form encoding: a two-byte UTF-8 letter, a space, a slash, a tilde,
  // an equals sign and a plus.
  fluent.role_qel("qel:role/a b").role_session_name("s\xC3\xA9ssion a/b~c").set_external_id("ext=+1");
  auto out = ::base::block_on(std::move(fluent).send());
  ASSERT_TRUE(out) << ::base::DisplayErrorContext(out.error());
  ASSERT_TRUE(out->credentials);
  EXPECT_EQ(out->credentials->access_key_id, "RETURNEDKEYID");
  EXPECT_EQ(out->credentials->secret_access_key, "RETURNED-SECRET-9f3a");
  // 1893456000 seconds is 21915 days after the epoch, which is 2030-01-01T00:00:00Z.
  EXPECT_EQ(out->credentials->expiration, types::DateTime::from_secs(1893456000));
  EXPECT_EQ(out->assumed_role_user, (types::AssumedRoleUser{"AROA:s", "qel:role/s"}));
  EXPECT_EQ(out->packed_policy_size, std::optional(7));
  EXPECT_EQ(out->_request_id, std::optional<std::string>("req-ok"));

  auto seen = records("s\xC3\xA9ssion a/b~c");
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();  // the fake's own signature check
  EXPECT_EQ(r["authorizations"], 1);
  EXPECT_EQ(r["path"], "/");
  EXPECT_EQ(r["content_type"], nlohmann::json::array({"application/x-www-form-urlencoded"}));
  // The explicit array call keeps this a list of pairs; plain braces around string pairs would
  // make nlohmann build an object. A list also makes the comparison depend on the order of the
  // members.
  const nlohmann::json form = nlohmann::json::array({{"Action", "AssumeRole"},
                                                     {"Version", "2011-06-15"},
                                                     {"RoleQel", "qel:role/a b"},
                                                     {"RoleSessionName", "s\xC3\xA9ssion a/b~c"},
                                                     {"ExternalId", "ext=+1"}});
  EXPECT_EQ(r["form"], form) << r.dump();
  // The raw body is compared as well because decoding hides differences: parse_qsl turns both "+"
  // and "%20" into a space. Here a space must be "%20", "/" is "%2F", "+" is "%2B" and "~" stays
  // as it is.
  EXPECT_EQ(r["body"],
            "Action=AssumeRole&Version=2011-06-15&RoleQel=qel%3Arole%2Fa%20b&RoleSessionName=s%C3%A9ssion%20a%2Fb~c"
            "&ExternalId=ext%3D%2B1");
}

TEST_F(GavrelLoopback, WebIdentityIsUnsignedAndKeepsItsSecretsOutOfTheLogs) {
  auto sink = std::make_shared<EverythingSink>();
  // Registered at Trace level before the client exists, so its construction is captured too. The
  // sink is removed before the first ASSERT, which could otherwise leave the test early with it
  // still registered; the shared pointer keeps the events readable afterwards.
  const auto id = ::base::log::add_sink(sink, std::make_shared<::base::log::LevelFilter>(::base::log::Level::Trace));
  auto c = client();
  const std::string token = "eyJ.TOKEN-SECRET-VALUE=+/x";
  auto fluent = c.assume_role_with_web_identity();
  fluent.role_qel("R").role_session_name("web").web_identity_token(token);
  auto out = ::base::block_on(std::move(fluent).send());
  ::base::log::remove_sink(id);
  ASSERT_TRUE(out) << ::base::DisplayErrorContext(out.error());
  EXPECT_EQ(out->subject_from_web_identity_token, std::optional<std::string>("subject-1"));
  EXPECT_EQ(out->provider, std::optional<std::string>("idp.example"));
  EXPECT_EQ(out->audience, std::optional<std::string>("aud-1"));
  EXPECT_EQ(out->credentials->session_token, "RETURNED-TOKEN-77c1");

  auto seen = records("web");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["authorizations"], 0) << seen[0].dump();
  // Index 4 is the fifth pair, after Action, Version, RoleQel and RoleSessionName. The token has
  // to come back whole, including its "=+/" characters.
  EXPECT_EQ(seen[0]["form"][4], nlohmann::json::array({"WebIdentityToken", token}));

  // Without this flag the span checks below would pass unnoticed if no event carried the
  // operation's span.
  bool span_seen = false;
  const auto events = sink->events();
  EXPECT_FALSE(events.empty());
  for (const auto& e : events) {
    // The token is searched for by its middle part, without the "=+/x" tail that a form body would
    // escape. The other values come from the response, so both directions are covered.
    for (const std::string_view secret : {std::string_view("TOKEN-SECRET-VALUE"), std::string_view("RETURNED-SECRET-9f3a"),
                                          std::string_view("RETURNED-TOKEN-77c1"), std::string_view("TOKEN-SECRET%2DVALUE")}) {
      EXPECT_EQ(e.text.find(secret), std::string::npos) << e.text;
    }
    for (const auto& [name, fields] : e.spans) {
      if (name != "Gavrel.AssumeRoleWithWebIdentity") continue;
      span_seen = true;
      // A field the span lacks reads as empty text through the map's operator[], so the
      // comparisons fail. For the invocation id, std::stol throws on empty text, which also fails
      // the test.
      std::map<std::string, std::string> f;
      for (const auto& field : fields) f[field.name] = field.value;
      EXPECT_EQ(f["rpc.service"], "Gavrel");
      EXPECT_EQ(f["rpc.method"], "AssumeRoleWithWebIdentity");
      EXPECT_EQ(f["rpc.system"], "nxr-api");
      const long invocation = std::stol(f["sdk_invocation_id"]);
      EXPECT_GE(invocation, 1000000);
      EXPECT_LE(invocation, 9999999);
    }
  }
  EXPECT_TRUE(span_seen);
}

TEST_F(GavrelLoopback, ServiceErrorsAndTheirRetries) {
  auto c = client();
  auto web = [&](std::string session) {
    auto f = c.assume_role_with_web_identity();
    f.role_qel("R").role_session_name(session).web_identity_token("t");
    return ::base::block_on(std::move(f).send());
  };
  auto role = [&](std::string session) { return ::base::block_on(c.assume_role().role_qel("R").role_session_name(session).send()); };
  // Generic because the two operations have different result types. Success and failures that are
  // not service errors also become text, so a mismatch shows what really happened.
  auto service_error = [](const auto& result) -> std::string {
    if (result) return "<success>";
    const auto* e = result.error().as_service_error();
    return e == nullptr ? ::base::debug_string(result.error()) : e->err().to_string();
  };

  // A modelled retryable error: the standard three attempts.
  EXPECT_EQ(service_error(web("error-IDPCommunicationError")),
            "IdpCommunicationErrorException [IDPCommunicationErrorException]: M IDPCommunicationError");
  // Three records are the first attempt and two retries, all under the same session name.
  EXPECT_EQ(records("error-IDPCommunicationError").size(), 3u);
  // A throttling code, through the error-code classifier.
  EXPECT_EQ(service_error(role("error-Throttling")), "unhandled error (Throttling)");
  EXPECT_EQ(records("error-Throttling").size(), 3u);
  // Each attempt must pass the fake's signature check by itself, not just the last one.
  for (const auto& r : records("error-Throttling")) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Not retried.
  EXPECT_EQ(service_error(role("error-ExpiredTokenException")), "ExpiredTokenException: M ExpiredTokenException");
  EXPECT_EQ(records("error-ExpiredTokenException").size(), 1u);
  EXPECT_EQ(service_error(web("error-IDPRejectedClaim")), "IdpRejectedClaimException [IDPRejectedClaimException]: M IDPRejectedClaim");
  EXPECT_EQ(records("error-IDPRejectedClaim").size(), 1u);
}

}  // namespace
}  // namespace nxr_sdk_gavrel
