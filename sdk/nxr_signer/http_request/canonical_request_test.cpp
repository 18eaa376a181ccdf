/*
 * Checks the canonical request from the outside, by comparing exact texts for given URIs, headers,
 * bodies and settings. Most tests go through canonical(), which builds a request and params from
 * the fixture, runs CanonicalRequest::from and returns either copies of the results or the error's
 * message. Tests that need the multimap, the redacted text or the error object call from directly.
 * Expected dates follow the fixture's fixed time, 20150830T123600Z.
 */
#include "nxr_signer/http_request/canonical_request.hpp"

#include <gtest/gtest.h>

#include "nxr_signer/http_request/sign.hpp"
#include "nxr_signer/http_request/uri_path_normalization.hpp"
#include "nxr_signer/testdata/fixture.hpp"

namespace nxr_signer::http_request::canonical_request {
namespace {

using namespace std::chrono_literals;
using settings::SigningSettings;
using sign::SignableBody;
using sign::SignableRequest;
using testdata::kEmptySha256;

// Holds owned strings because a CanonicalRequest borrows from the request and params, which are
// locals of canonical() and are gone once it returns.
struct Built {
  std::string text;
  std::string path;
  std::string query;
  std::string signed_headers;
};

// The canonical request of POST `uri` with `headers`, or the error's text.
std::expected<Built, std::string> canonical(std::string_view uri, SignableRequest::HeaderPairs headers = {},
                                            SigningSettings settings = {},
                                            std::optional<std::string_view> token = std::nullopt,
                                            SignableBody body = SignableBody::bytes("")) {
  const auto identity = testdata::credentials(token);
  const auto params = testdata::params(identity, std::move(settings));
  auto request = SignableRequest::new_("POST", uri, std::move(headers), std::move(body));
  // Failures of building the request and of canonicalizing it come back in the same form, so a
  // test compares the message without depending on which step refused the input.
  if (!request) return std::unexpected(request.error().message());
  auto creq = CanonicalRequest::from(*request, params);
  if (!creq) return std::unexpected(creq.error().message());
  // "(none)" stands for an absent query, so it can be told apart from one that is present but
  // empty.
  return Built{creq->to_string(), std::string(creq->path()), creq->params().value_or("(none)"),
               creq->values().signed_headers().formatted};
}

TEST(NormalizeUriPath, SegmentsAndTheirEdges) {
  // In "/a/./b/../c//d/" the "." goes, ".." takes "b" with it and the double slash becomes one,
  // leaving "/a/c/d/". A final "." or ".." leaves a trailing slash, ".." at the root has nothing
  // to remove, and "..." and "..b" are ordinary names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},           {"/", "/"},          {"/a/./b/../c//d/", "/a/c/d/"}, {"/a/b/..", "/a/"},
      {"/..", "/"},        {"a/b", "/a/b"},     {"/a/b/.", "/a/b/"},           {"/a.b/.../c", "/a.b/.../c"},
      {"//", "/"},         {"/../../x", "/x"},  {"/a//b", "/a/b"},             {"/a/..b", "/a/..b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(uri_path_normalization::normalize_uri_path(in).view(), out) << in;
  // Nothing to do: the input itself comes back.
  const std::string_view plain = "/no/dots/here";
  const auto kept = uri_path_normalization::normalize_uri_path(plain);
  EXPECT_TRUE(kept.is_borrowed());
  // Equal data pointers prove that the view is the caller's own characters and not an equal copy.
  EXPECT_EQ(kept.view().data(), plain.data());
}

TEST(CanonicalRequest, FullTextOfAPlainPost) {
  auto built = canonical("https://svc.example/", {{"Content-Type", "application/x-orv-json-1.0"}});
  ASSERT_TRUE(built) << built.error();
  // The third line is empty because there is no query. Host and date were added by the signer and
  // sorted in with the request's header, and the text ends with the hash of the empty body,
  // without a line feed.
  EXPECT_EQ(built->text,
            "POST\n/\n\ncontent-type:application/x-orv-json-1.0\nhost:svc.example\nx-orv-date:20150830T123600Z\n\n"
            "content-type;host;x-orv-date\n" +
                std::string(kEmptySha256));
}

TEST(CanonicalRequest, CanonicalUriTable) {
  // Single leaves the path as sent apart from normalization; raw switches normalization off but
  // keeps the default second encoding.
  SigningSettings single;
  single.percent_encoding_mode = settings::PercentEncodingMode::Single;
  SigningSettings raw;
  raw.uri_path_normalization_mode = settings::UriPathNormalizationMode::Disabled;
  struct Case {
    std::string_view uri;
    SigningSettings settings;
    std::string_view path;
  };
  // An encoded slash does not split segments: "/a%2F./b" has the segment "a%2F.", which is not a
  // dot segment, so nothing is removed and only the "%" is encoded again. In "/a%2F/./b" the dot
  // stands alone and goes.
  const Case cases[] = {
      {"https://h", {}, "/"},
      {"https://h/a/./b/../c//d/", {}, "/a/c/d/"},
      {"https://h/a/b/..", {}, "/a/"},
      {"https://h/..", {}, "/"},
      {"https://h/docs/a%20b", {}, "/docs/a%2520b"},
      {"https://h/docs/a%20b", single, "/docs/a%20b"},
      {"https://h/a%2F/./b", {}, "/a%252F/b"},
      {"https://h/a%2F./b", {}, "/a%252F./b"},
      {"https://h/a/./b//", raw, "/a/./b//"},
      {"https://h/~x-y_z.1", {}, "/~x-y_z.1"},
  };
  for (const auto& c : cases) {
    auto built = canonical(c.uri, {}, c.settings);
    ASSERT_TRUE(built) << c.uri << ": " << built.error();
    EXPECT_EQ(built->path, c.path) << c.uri;
  }
}

TEST(CanonicalRequest, CanonicalQueryTable) {
  // Each query is decoded and encoded anew, so "+" turns into "%20", "%7e" into a bare "~" and
  // "%2b" into upper case "%2B". An empty piece between two "&" gives no pair, a name without "="
  // gets one, and the invalid "%zz" is kept as text, so its "%" becomes "%25". "B" sorts before
  // "a" because the order is by bytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h/", "(none)"},
      {"https://h/?", "(none)"},
      {"https://h/?b=2&a=1&a=0", "a=0&a=1&b=2"},
      {"https://h/?flag", "flag="},
      {"https://h/?a+b=c", "a%20b=c"},
      {"https://h/?x=%7e", "x=~"},
      {"https://h/?x=%2F%2b&&y=a/b", "x=%2F%2B&y=a%2Fb"},
      {"https://h/?z=%zz", "z=%25zz"},
      // Bytes that are not UTF-8 become U+FFFD before they are encoded again.
      {"https://h/?k=%ff", "k=%EF%BF%BD"},
      {"https://h/?B=1&a=1", "B=1&a=1"},
  };
  for (const auto& [uri, query] : cases) {
    auto built = canonical(uri);
    ASSERT_TRUE(built) << uri << ": " << built.error();
    EXPECT_EQ(built->query, query) << uri;
  }
}

TEST(CanonicalRequest, HeaderValuesAreTrimmedOnlyOfSpaces) {
  struct Case {
    std::string value;
    std::string canonical;
  };
  // Only U+0020 is trimmed or merged, so tabs survive both inside a value and at its ends. A value
  // of nothing but spaces still gets its line, with nothing after the colon.
  const Case cases[] = {
      {"  a   b c ", "a b c"},
      {"a\tb", "a\tb"},
      {"\tpadded\t", "\tpadded\t"},
      {"plain", "plain"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    auto built = canonical("https://h/", {{"x-v", c.value}});
    ASSERT_TRUE(built) << built.error();
    // The line feeds on both sides tie the match to a whole header line, so leftover spaces at
    // either end would fail it.
    EXPECT_NE(built->text.find("\nx-v:" + c.canonical + "\n"), std::string::npos) << built->text;
  }
  // The length of 3 is given because a string built from the bare literal would stop at the NUL
  // and lose the byte under test.
  for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"}) {
    auto built = canonical("https://h/", {{"x-v", bad}});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "invalid header value");
  }
  // The space makes this name invalid, so the error is about the name even though the value is
  // fine.
  auto built = canonical("https://h/", {{"bad name", "1"}});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "invalid header name");
}

TEST(CanonicalRequest, NamesThatDifferInCaseShareOneLine) {
  auto built = canonical("https://h/", {{"X-Foo", "1"}, {"x-foo", "2"}, {"Y", "3"}});
  ASSERT_TRUE(built) << built.error();
  // Both spellings become x-foo, and the values are joined by a comma in the order the request
  // gave them.
  EXPECT_NE(built->text.find("\nx-foo:1,2\n"), std::string::npos) << built->text;
  // The multimap holds x-foo, y, host and x-orv-date in that order; the signed list is sorted, so
  // host comes first and y last.
  EXPECT_EQ(built->signed_headers, "host;x-foo;x-orv-date;y");
}

TEST(CanonicalRequest, HostFromTheUriOrTheRequest) {
  struct Case {
    std::string_view uri;
    SignableRequest::HeaderPairs headers;
    std::string_view host;
  };
  // Port 443 is dropped for https but kept for http, since a port is default only together with
  // its scheme. An IPv6 host keeps its brackets, and a Host header in the request replaces the
  // URI's host.
  const Case cases[] = {
      {"https://h:443/", {}, "h"},
      {"https://h:8443/", {}, "h:8443"},
      {"http://h:443/", {}, "h:443"},
      {"http://h:80/", {}, "h"},
      {"https://h/", {}, "h"},
      {"https://[::1]:443/", {}, "[::1]"},
      {"https://h/", {{"Host", "other"}}, "other"},
  };
  for (const auto& c : cases) {
    auto built = canonical(c.uri, c.headers);
    ASSERT_TRUE(built) << c.uri << ": " << built.error();
    EXPECT_NE(built->text.find("\nhost:" + std::string(c.host) + "\n"), std::string::npos) << built->text;
  }
  // A request without an authority is the caller's fault: an error, not a stop.
  auto relative = canonical("/only/a/path");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "request uri authority must be set for signing");
}

TEST(CanonicalRequest, SessionTokenIncludedOrExcluded) {
  SigningSettings exclude;
  exclude.session_token_mode = settings::SessionTokenMode::Exclude;
  const auto identity = testdata::credentials("TOKEN");
  // The two passes differ only in the token mode, so any difference in the results comes from that
  // setting.
  for (const bool excluded : {false, true}) {
    const auto params = testdata::params(identity, excluded ? exclude : SigningSettings{});
    auto request = SignableRequest::new_("GET", "https://h/", {}, SignableBody::bytes(""));
    auto creq = CanonicalRequest::from(*request, params);
    ASSERT_TRUE(creq);
    // The token is in the multimap either way, marked sensitive.
    const auto* token = creq->headers().find("x-orv-security-token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->values, std::vector<std::string>{"TOKEN"});
    EXPECT_TRUE(token->sensitive);
    EXPECT_EQ(creq->values().signed_headers().formatted,
              excluded ? "host;x-orv-date" : "host;x-orv-date;x-orv-security-token");
    // The token must show up in the signed text exactly when it is not excluded; the plain form
    // does not redact it.
    EXPECT_EQ(creq->to_string().find("TOKEN") != std::string::npos, !excluded);
    // With header signing as_headers is not null, and its token is empty in Exclude mode although
    // the multimap still holds one.
    EXPECT_EQ(creq->values().as_headers()->security_token, excluded ? std::nullopt : std::optional("TOKEN"));
    // The trace form never shows it.
    EXPECT_EQ(creq->to_redacted_string().find("TOKEN"), std::string::npos);
  }
}

TEST(CanonicalRequest, PayloadHashAndItsHeader) {
  SigningSettings with_header;
  with_header.payload_checksum_kind = settings::PayloadChecksumKind::XOrvSha256;
  struct Case {
    SignableBody body;
    SigningSettings settings;
    std::string hash;
    bool header;
  };
  // Only the first three bodies are given as bytes or hashed from them; the unsigned kinds put a
  // fixed word where the hash would be, and a precomputed hash such as "given" is used exactly as
  // it is. The last field says whether the hash should also appear as a header, which the checksum
  // setting alone decides.
  const Case cases[] = {
      {SignableBody::bytes(""), {}, std::string(kEmptySha256), false},
      {SignableBody::bytes("abc"), {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
      {SignableBody::bytes(""), with_header, std::string(kEmptySha256), true},
      {SignableBody::unsigned_payload(), {}, "UNSIGNED-PAYLOAD", false},
      {SignableBody::streaming_unsigned_payload_trailer(), {}, "STREAMING-UNSIGNED-PAYLOAD-TRAILER", false},
      {SignableBody::precomputed("given"), with_header, "given", true},
  };
  for (const auto& c : cases) {
    auto built = canonical("https://h/", {}, c.settings, std::nullopt, c.body);
    ASSERT_TRUE(built) << built.error();
    // The hash is the last line in each case, whether or not it also has a header.
    EXPECT_TRUE(built->text.ends_with("\n" + c.hash)) << built->text;
    EXPECT_EQ(built->text.find("x-orv-content-sha256:" + c.hash + "\n") != std::string::npos, c.header) << built->text;
    EXPECT_EQ(built->signed_headers, c.header ? "host;x-orv-content-sha256;x-orv-date" : "host;x-orv-date");
  }
  // With this setting the hash also becomes a header value, so it goes through the same check as
  // the others and its line feed is refused.
  auto bad = canonical("https://h/", {}, with_header, std::nullopt, SignableBody::precomputed("a\nb"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid header value");
}

TEST(CanonicalRequest, ExcludedHeadersStayOutOfTheText) {
  // The default settings leave out the first four headers. "host-extra" stays because names are
  // matched whole, and X-Orv-User-Agent stays because it is dropped only for query signing.
  auto built = canonical("https://h/", {{"Authorization", "old"},
                                        {"User-Agent", "ua"},
                                        {"X-Orvn-Trace-Id", "t"},
                                        {"Transfer-Encoding", "chunked"},
                                        {"X-Orv-User-Agent", "sdk"},
                                        {"host-extra", "1"}});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->signed_headers, "host;host-extra;x-orv-date;x-orv-user-agent");
}

TEST(CanonicalRequest, QueryLocation) {
  SigningSettings query;
  query.signature_location = settings::SignatureLocation::QueryParams;
  // The extra 900 ms show that the expiry is cut to whole seconds: the expected query says 300,
  // not 301.
  query.expires_in = 300s + 900ms;
  // The credential is the key id and the scope joined by slashes, each of which is encoded as
  // "%2F". The text stops after the expiry because a token, when there is one, sorts between it
  // and the signed header list.
  const std::string base = "X-Orv-Algorithm=NXR4-HMAC-SHA256&X-Orv-Credential=TESTKEYID%2F20150830%2Fus-east-1%2Fsvc%2F"
                           "nxr4_request&X-Orv-Date=20150830T123600Z&X-Orv-Expires=300";
  struct Case {
    std::optional<std::string_view> token;
    settings::SessionTokenMode mode;
    std::string query;
  };
  // Exclude gives the same query as having no token at all, so the parameter is left out entirely
  // rather than sent empty.
  const Case cases[] = {
      {std::nullopt, settings::SessionTokenMode::Include, base + "&X-Orv-SignedHeaders=host"},
      {"TOK", settings::SessionTokenMode::Include, base + "&X-Orv-Security-Token=TOK&X-Orv-SignedHeaders=host"},
      {"TOK", settings::SessionTokenMode::Exclude, base + "&X-Orv-SignedHeaders=host"},
  };
  for (const auto& c : cases) {
    SigningSettings s = query;
    s.session_token_mode = c.mode;
    // Both headers are sent in mixed case to show that the exclusion works on the lower-case
    // names.
    auto built = canonical("https://h/", {{"x-orv-user-agent", "sdk"}, {"X-Orv-Checksum-Mode", "on"}}, s, c.token);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->query, c.query);
    // No date or token header with query signing; the SDK's user agent and checksum mode unsigned.
    EXPECT_EQ(built->signed_headers, "host");
    EXPECT_EQ(built->text.find("x-orv-date"), std::string::npos);
  }
  // Query parameters of the request sort among the signature's own.
  auto mixed = canonical("https://h/?z=1&A=2", {}, query);
  ASSERT_TRUE(mixed);
  // "A" sorts before "X" and "z" after it, so the request's own pairs end up on both sides of the
  // signature's.
  EXPECT_EQ(mixed->query, "A=2&" + base + "&X-Orv-SignedHeaders=host&z=1");
  // Without an expiry: an error value.
  SigningSettings no_expiry = query;
  // Only the expiry is removed, so the failure below can come from nothing else in these settings.
  no_expiry.expires_in.reset();
  auto missing = canonical("https://h/", {}, no_expiry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "presigning requires expires_in");
}

TEST(CanonicalRequest, OnlyCredentialsCanSign) {
  // A bearer identity carries no Credentials, so from stops at its first step, before it looks at
  // the path or the headers.
  const auto identity = testdata::bearer();
  const auto params = testdata::params(identity);
  auto request = SignableRequest::new_("GET", "https://h/", {}, SignableBody::bytes(""));
  auto creq = CanonicalRequest::from(*request, params);
  ASSERT_FALSE(creq);
  EXPECT_EQ(creq.error().kind(), error::CanonicalRequestError::Kind::UnsupportedIdentityType);
  EXPECT_EQ(creq.error().message(), "only NXR credentials are supported for signing");
  // The debug form names the kind alone, while message gives the full sentence.
  EXPECT_EQ(base::debug_string(creq.error()), "CanonicalRequestError { kind: UnsupportedIdentityType }");
}

TEST(SigningScope, TextForm) {
  // Region and service keep the letter case they were given; nothing in the scope is folded or
  // encoded.
  EXPECT_EQ((SigningScope{testdata::kTime, "Eu-Central", "SayLoom"}.to_string()), "20150830/Eu-Central/SayLoom/nxr4_request");
  // The short region, service and hash make the layout visible: four lines, with the date alone in
  // the scope, the full timestamp above it and no line feed at the end.
  const StringToSign sts{HMAC_256, testdata::kTime, SigningScope{testdata::kTime, "r", "s"}, "hash"};
  EXPECT_EQ(sts.to_string(), "NXR4-HMAC-SHA256\n20150830T123600Z\n20150830/r/s/nxr4_request\nhash");
}

}  // namespace
}  // namespace nxr_signer::http_request::canonical_request
