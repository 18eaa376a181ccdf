/*
 * Checks signing from the outside: the instructions returned, the signature itself, the error
 * texts and what reaches the trace log. The Sign tests go through sign_post, which signs a POST to
 * a fixed URL with a given identity, while testdata::params supplies the remaining parameters. One
 * test compares the signature with a separate computation in Python, and two capture log records
 * around the call. Tests whose expected text depends on LOG_SIGNABLE_BODY set or clear it
 * themselves.
 */
#include "nxr_signer/http_request/sign.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_signer/http_request/canonical_request.hpp"
#include "nxr_signer/testdata/fixture.hpp"
#include "nxr_signer/testdata/oracle.hpp"
#include "test_support/env.hpp"

namespace nxr_signer::http_request::sign {
namespace {

using namespace std::chrono_literals;
using settings::SigningSettings;
using testdata::run_oracle;

// The URI is a constant that parses, so the result is dereferenced without a check. The body is
// borrowed, so its bytes must live until sign returns; the literals passed here do.
std::expected<SigningOutput, SigningError> sign_post(const testdata::Identity& identity, SigningSettings settings = {},
                                                     SignableRequest::HeaderPairs headers = {},
                                                     std::string_view body = "{}") {
  auto request = SignableRequest::new_("POST", "https://svc.example/", std::move(headers), SignableBody::bytes(body));
  return sign(std::move(*request), testdata::params(identity, std::move(settings)));
}

// Headers first, then parameters. One list serves both locations, since a result fills just one of
// the two.
std::vector<std::string> names(const SigningInstructions& i) {
  std::vector<std::string> out;
  for (const auto& h : i.headers()) out.emplace_back(h.name);
  for (const auto& p : i.params()) out.emplace_back(p.name);
  return out;
}

TEST(Sign, HeaderInstructionsByTokenAndChecksum) {
  SigningSettings checksum;
  checksum.payload_checksum_kind = settings::PayloadChecksumKind::XOrvSha256;
  SigningSettings exclude;
  exclude.session_token_mode = settings::SessionTokenMode::Exclude;
  struct Case {
    std::optional<std::string_view> token;
    SigningSettings settings;
    std::vector<std::string> names;
    std::string_view signed_headers;
  };
  // The third case is the subtle one: with Exclude the token header is still returned, but it is
  // missing from the signed headers. The checksum case puts its header between authorization and
  // the token.
  const Case cases[] = {
      {std::nullopt, {}, {"x-orv-date", "authorization"}, "content-type;host;x-orv-date"},
      {"TOK", {}, {"x-orv-date", "authorization", "x-orv-security-token"},
       "content-type;host;x-orv-date;x-orv-security-token"},
      {"TOK", exclude, {"x-orv-date", "authorization", "x-orv-security-token"}, "content-type;host;x-orv-date"},
      {"TOK", checksum, {"x-orv-date", "authorization", "x-orv-content-sha256", "x-orv-security-token"},
       "content-type;host;x-orv-content-sha256;x-orv-date;x-orv-security-token"},
  };
  for (const auto& c : cases) {
    const auto identity = testdata::credentials(c.token);
    auto out = sign_post(identity, c.settings, {{"content-type", "application/x-orv-json-1.0"}});
    ASSERT_TRUE(out) << out.error().message();
    const auto& i = out->output();
    EXPECT_EQ(names(i), c.names);
    EXPECT_TRUE(i.params().empty());
    EXPECT_EQ(i.headers()[0].value, "20150830T123600Z");
    EXPECT_EQ(i.headers()[1].value, "NXR4-HMAC-SHA256 Credential=TESTKEYID/20150830/us-east-1/svc/nxr4_request, "
                                    "SignedHeaders=" + std::string(c.signed_headers) +
                                        ", Signature=" + out->signature());
    // An HMAC-SHA256 is 32 bytes, so 64 hex digits.
    EXPECT_EQ(out->signature().size(), 64u);
    EXPECT_EQ(out->signature().find_first_not_of("0123456789abcdef"), std::string::npos);
    for (const auto& h : i.headers()) EXPECT_EQ(h.sensitive, h.name == "x-orv-security-token") << h.name;
    if (c.token) {
      EXPECT_EQ(i.headers().back().value, "TOK");
    }
  }
}

TEST(Sign, QueryInstructionsInTheirOrder) {
  SigningSettings query;
  query.signature_location = settings::SignatureLocation::QueryParams;
  // Held as nanoseconds but sent in whole seconds, so the parameter below reads "90".
  query.expires_in = 90s;
  // The token mode must not change which parameters come back: with a token, X-Orv-Security-Token
  // follows the signature under both modes.
  for (const auto mode : {settings::SessionTokenMode::Include, settings::SessionTokenMode::Exclude}) {
    query.session_token_mode = mode;
    for (const auto token : {std::optional<std::string_view>(), std::optional<std::string_view>("TOK")}) {
      const auto identity = testdata::credentials(token);
      auto out = sign_post(identity, query);
      ASSERT_TRUE(out) << out.error().message();
      std::vector<std::string> expected = {"X-Orv-Algorithm", "X-Orv-Credential", "X-Orv-Date", "X-Orv-Expires",
                                           "X-Orv-SignedHeaders", "X-Orv-Signature"};
      if (token) expected.emplace_back("X-Orv-Security-Token");
      EXPECT_EQ(names(out->output()), expected);
      const auto& p = out->output().params();
      EXPECT_EQ(p[0].value, "NXR4-HMAC-SHA256");
      EXPECT_EQ(p[1].value, "TESTKEYID/20150830/us-east-1/svc/nxr4_request");
      EXPECT_EQ(p[3].value, "90");
      // Only host is signed, as the date travels as a parameter and sign_post adds no headers by
      // default.
      EXPECT_EQ(p[4].value, "host");
      EXPECT_EQ(p[5].value, out->signature());
    }
  }
}

// The verifier of the tests: the canonical request rebuilt by hand and signed in python3.
TEST(Sign, SignatureVerifiesInPython) {
  const auto identity = testdata::credentials("TOK");
  // Mixed-case names go in, and the canonical request must hold them in lower case and sorted, as
  // the script lists them.
  auto out = sign_post(identity, {}, {{"Content-Type", "application/x-orv-json-1.0"}, {"X-Orv-Target", "Svc.Op"}},
                       "{\"a\":1}");
  ASSERT_TRUE(out);
  // The script repeats each step: the first empty string is the absent query, the second ends the
  // header block, and the key is a chain of four HMACs over date, region, service and the fixed
  // suffix. The body bytes must match those passed to sign_post, or the payload hash differs.
  const std::string expected = run_oracle({"/usr/bin/python3", "-c", R"(
import hmac, hashlib
body = b'{"a":1}'
sh = "content-type;host;x-orv-date;x-orv-security-token;x-orv-target"
creq = "\n".join(["POST", "/", "", "content-type:application/x-orv-json-1.0", "host:svc.example",
    "x-orv-date:20150830T123600Z", "x-orv-security-token:TOK", "x-orv-target:Svc.Op", "", sh,
    hashlib.sha256(body).hexdigest()])
sts = "\n".join(["NXR4-HMAC-SHA256", "20150830T123600Z", "20150830/us-east-1/svc/nxr4_request",
    hashlib.sha256(creq.encode()).hexdigest()])
h = lambda k, m: hmac.new(k, m.encode(), hashlib.sha256).digest()
k = h(h(h(h(b"NXR4made+up/secret+key+of+the+tests", "20150830"), "us-east-1"), "svc"), "nxr4_request")
print(hmac.new(k, sts.encode(), hashlib.sha256).hexdigest()))"});
  EXPECT_EQ(out->signature(), expected);
}

TEST(Sign, ErrorsAndTheirTexts) {
  const auto bearer = testdata::bearer();
  auto wrong = sign_post(bearer);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), SigningError::Kind::UnsupportedIdentityType);
  EXPECT_EQ(wrong.error().message(), "only 'NXR credentials' are supported for signing");

  const auto identity = testdata::credentials();
  auto bad = sign_post(identity, {}, {{"x-bad", "line\nfeed"}});
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, so the text of the underlying error that may follow
  // is not pinned here.
  EXPECT_EQ(base::error_chain(base::Error::from(bad.error())).rfind("failed to create canonical request: invalid header value", 0),
            0u);
  EXPECT_NE(bad.error().canonical_request_error(), nullptr);

  // The space makes the URI fail to parse, so the error comes from new_, before sign is reached.
  auto uri = SignableRequest::new_("GET", "https://h/a b", {}, SignableBody::bytes(""));
  ASSERT_FALSE(uri);
  EXPECT_EQ(base::error_chain(base::Error::from(uri.error())).rfind("failed to create canonical request: the uri was invalid", 0), 0u);

  SigningSettings query;
  // expires_in stays unset, which query signing does not accept. A breach has no source, so the
  // whole chain can be compared.
  query.signature_location = settings::SignatureLocation::QueryParams;
  auto breach = sign_post(identity, query);
  ASSERT_FALSE(breach);
  EXPECT_EQ(base::error_chain(base::Error::from(breach.error())),
            "failed to create canonical request: presigning requires expires_in");
}

TEST(Sign, StringToSignHasThreeLineFeedsInTheTraceRecord) {
  base::log::ScopedCapture capture;
  const auto identity = testdata::credentials();
  ASSERT_TRUE(sign_post(identity));
  std::string sts;
  // If no such record was captured, sts stays empty and the count of 0 fails the test.
  for (const auto& r : capture.records()) {
    if (r.message == "calculated signing parameters") sts = r.field("string_to_sign");
  }
  // Three line feeds part four lines: algorithm, timestamp, scope and hash, with none after the
  // hash.
  EXPECT_EQ(std::count(sts.begin(), sts.end(), '\n'), 3) << sts;
  EXPECT_FALSE(sts.ends_with("\n"));
  EXPECT_EQ(sts.rfind("NXR4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/svc/nxr4_request\n", 0), 0u);
}

TEST(Sign, TraceRecordsNeverShowSecrets) {
  base::log::ScopedCapture capture;
  // Without this, a variable set to true in the surrounding environment would print the body as
  // numbers and break the check for the redaction notice below.
  test_support::ScopedEnv no_body("LOG_SIGNABLE_BODY", std::nullopt);
  const std::string sentinel = "SENTINEL-SESSION-TOKEN-42";
  const auto identity = testdata::credentials(sentinel);
  SigningSettings exclude_none;
  exclude_none.excluded_headers.reset();  // even a signed authorization header is redacted
  // The request already carries the token header and the identity holds the same token, so both
  // routes into the log are covered.
  auto out = sign_post(identity, exclude_none,
                       {{"Authorization", "Bearer OLD-AUTH"}, {"X-Orv-Security-Token", sentinel}, {"cookie", "c=SECRETCOOKIE"}},
                       "BODY-BYTES");
  ASSERT_TRUE(out) << out.error().message();
  // Counts the examined records; without the check for 2, an empty capture would pass the loop
  // unnoticed.
  int seen = 0;
  for (const auto& r : capture.records()) {
    if (r.message != "signing request" && r.message != "calculated signing parameters") continue;
    ++seen;
    for (const auto& f : r.fields) {
      for (const std::string& secret : {sentinel, std::string("made+up/secret"), std::string("OLD-AUTH"),
                                       std::string("SECRETCOOKIE"), std::string("BODY-BYTES")}) {
        EXPECT_EQ(f.value.find(secret), std::string::npos) << f.name << ": " << f.value;
      }
    }
  }
  EXPECT_EQ(seen, 2);
  const auto records = capture.records();
  for (const auto& r : records) {
    if (r.message == "calculated signing parameters") {
      // The header list and the hash stay.
      EXPECT_NE(r.field("canonical_request").find("\nx-orv-security-token:** REDACTED **\n"), std::string::npos);
      // authorization is in the list because excluded_headers was reset; the default list would
      // leave it out.
      EXPECT_NE(r.field("canonical_request").find("authorization;cookie;host;x-orv-date;x-orv-security-token"),
                std::string::npos);
    }
    if (r.message == "signing request") {
      EXPECT_NE(r.field("request").find("** REDACTED **. To print 10 bytes of raw data, set environment variable "
                                        "`LOG_SIGNABLE_BODY=true`"),
                std::string::npos)
          << r.field("request");
    }
  }
}

TEST(SignableBody, DebugShowsBytesOnlyWhenAskedFor) {
  const auto body = SignableBody::bytes("ab");
  {
    test_support::ScopedEnv unset("LOG_SIGNABLE_BODY", std::nullopt);
    EXPECT_EQ(base::debug_string(body),
              "Bytes(** REDACTED **. To print 2 bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`)");
  }
  {
    test_support::ScopedEnv yes("LOG_SIGNABLE_BODY", "TRUE");
    EXPECT_EQ(base::debug_string(body), "Bytes([97, 98])");
  }
  {
    // Only the word true counts, so "1" keeps the bytes hidden.
    test_support::ScopedEnv other("LOG_SIGNABLE_BODY", "1");
    EXPECT_NE(base::debug_string(body).find("REDACTED"), std::string::npos);
  }
  EXPECT_EQ(base::debug_string(SignableBody::unsigned_payload()), "UnsignedPayload");
  EXPECT_EQ(base::debug_string(SignableBody::precomputed("h")), "Precomputed(\"h\")");
}

}  // namespace
}  // namespace nxr_signer::http_request::sign
