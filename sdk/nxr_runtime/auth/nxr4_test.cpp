#include "nxr_runtime/auth/nxr4.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_signer/date_time.hpp"
#include "nxr_signer/http_request/sign.hpp"
#include "nxr_signer/sign/v4.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace nxr_runtime::auth::nxr4 {
namespace {

using namespace std::chrono_literals;
using nxr_runtime::testdata::nxr4_entry;
using nxr_trelk_runtime::testdata::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;
using nxr_trelk_runtime::testdata::operation::SeenRequest;
using nxr_trelk_runtime::testdata::operation::TextSerializer;
using nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_types::Document;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using SystemTime = std::chrono::system_clock::time_point;
namespace signer = nxr_signer::http_request;

// 2015-08-30T12:36:00Z
const SystemTime kTime = SystemTime(1440938160s);

std::vector<std::string> values_of(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> pairs(const Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto [n, v] : request.headers()) out.emplace_back(n, v);
  return out;
}

// ---- Through the orchestrator, against the scripted connector --------------------------

struct Call {
  testdata::Identity identity = testdata::credentials();
  std::optional<Nxr4OperationSigningConfig> config = Nxr4OperationSigningConfig{};
  std::optional<std::string> name = "svc";
  std::optional<std::string> region = "us-east-1";
  std::optional<Document> endpoint_entry;
  bool one_shot_body = false;
  std::optional<std::string> authorization;  // a header the serializer adds
};

struct Outcome {
  nxr_trelk_runtime_api::client::interceptors::context::CallResult result;
  std::vector<SeenRequest> seen;
  std::string error() const { return result ? std::string() : ::base::DisplayErrorContext(result.error()); }
};

// One call signed with "nxr4", the time moving a second at each reading; the connector answers
// `steps` in turn and each retry question is answered yes `retries` times.
Outcome call(const Call& s, std::vector<nxr_trelk_runtime::testdata::operation::Step> steps = {}, int retries = 0) {
  Operation op(TextSerializer(s.one_shot_body, s.authorization));
  op.connector->script(std::move(steps));
  for (int i = 0; i < retries; ++i) op.strategy->retries.push_back(nxr_trelk_runtime_api::client::retries::ShouldAttempt::yes());
  testdata::register_nxr4(op.components, s.identity);
  op.components.set_endpoint_resolver(testdata::EndpointWith("https://svc.example/base", s.endpoint_entry));
  op.components.set_time_source(nxr_trelk_async::time::SharedTimeSource(testdata::SteppingTimeSource(kTime)));
  testdata::store_signing(op.layer, s.config, s.name, s.region);
  auto plugins = op.plugins();
  auto result = ::base::block_on(nxr_trelk_runtime::client::orchestrator::invoke(
      "svc", "Op", nxr_trelk_runtime_api::client::interceptors::context::Input::erase(std::string("{}")), plugins));
  std::lock_guard lock(op.connector->mutex);
  return Outcome{std::move(result), op.connector->seen};
}

TEST(Nxr4Signer, EveryAttemptIsSignedAnewWithOneValueOfEachHeader) {
  Call s;
  s.authorization = "Bearer stale";
  auto out = call(s, {Reply{503, "busy"}, Reply{200, "ok"}}, 1);
  ASSERT_TRUE(out.result) << out.error();
  ASSERT_EQ(out.seen.size(), 2u);
  std::set<std::string> dates;
  for (const auto& seen : out.seen) {
    const auto date = values_of(seen.headers, "x-orv-date");
    const auto auth = values_of(seen.headers, "authorization");
    ASSERT_EQ(date.size(), 1u);
    ASSERT_EQ(auth.size(), 1u);
    dates.insert(date[0]);
    EXPECT_TRUE(auth[0].starts_with("NXR4-HMAC-SHA256 Credential=TESTKEYID/20150830/us-east-1/svc/nxr4_request, "
                                    "SignedHeaders=host;x-orv-date, Signature="))
        << auth[0];
    EXPECT_TRUE(values_of(seen.headers, "x-orv-security-token").empty());
    EXPECT_TRUE(values_of(seen.headers, "x-orv-content-sha256").empty());
  }
  EXPECT_EQ(dates.size(), 2u);
}

TEST(Nxr4Signer, ErrorsStopTheAttemptBeforeAnythingIsSent) {
  const auto number = Document(nxr_trelk_types::Number::pos_int(5));
  Call bearer;
  bearer.identity = testdata::Identity(nxr_trelk_runtime_api::client::identity::http::Token("tok", std::nullopt), std::nullopt);
  Call no_config;
  no_config.config.reset();
  no_config.endpoint_entry = nxr4_entry({{"signingRegion", number}});  // never read
  Call bad_region;
  bad_region.endpoint_entry = nxr4_entry({{"signingRegion", number}});
  Call bad_name;  // the name is read first
  bad_name.endpoint_entry = nxr4_entry({{"signingName", Document(true)}, {"signingRegion", number}});
  Call bad_option;
  bad_option.endpoint_entry = nxr4_entry({{"disableNormalizePath", Document("yes")}});
  Call no_region;  // the region is missed first
  no_region.region.reset();
  no_region.name.reset();
  Call no_name;
  no_name.name.reset();
  Call control_key;
  control_key.identity = testdata::credentials(std::nullopt, "AKID\x01X");
  Call query_without_expiry;
  query_without_expiry.config->signing_options.signature_type = HttpSignatureType::HttpRequestQueryParams;
  struct Case {
    const Call* setup;
    std::string_view text;
  };
  const Case cases[] = {
      {&bearer, "wrong identity type for Nxr4/nxr4a. Expected NXR credentials but got `Identity { data: Token { token: "
                "\"** redacted **\" }"},
      {&no_config, "missing operation signing config"},
      {&bad_region, "unexpected type for `signingRegion` in endpoint auth scheme config"},
      {&bad_name, "unexpected type for `signingName` in endpoint auth scheme config"},
      {&bad_option, "unexpected type for `disableNormalizePath` in endpoint auth scheme config"},
      {&no_region, "missing signing region"},
      {&no_name, "missing signing name"},
      {&control_key, "the signing header `authorization` has a value that can't be included in a HTTP header"},
      {&query_without_expiry, "failed to create canonical request: presigning requires expires_in"},
  };
  for (const auto& c : cases) {
    auto out = call(*c.setup);
    ASSERT_FALSE(out.result) << c.text;
    EXPECT_NE(out.error().find(c.text), std::string::npos) << out.error();
    EXPECT_TRUE(out.seen.empty()) << c.text;
  }
}

TEST(Nxr4Signer, AStreamingBodyIsSignedUnsigned) {
  Call s;
  s.one_shot_body = true;
  s.config->signing_options.content_sha256_header = true;  // shows the payload hash
  auto out = call(s);
  ASSERT_TRUE(out.result) << out.error();
  ASSERT_EQ(out.seen.size(), 1u);
  EXPECT_EQ(values_of(out.seen[0].headers, "x-orv-content-sha256"), std::vector<std::string>{"UNSIGNED-PAYLOAD"});
  // An in-memory body is hashed.
  s.one_shot_body = false;
  out = call(s);
  ASSERT_TRUE(out.result) << out.error();
  EXPECT_EQ(values_of(out.seen[0].headers, "x-orv-content-sha256"),
            std::vector<std::string>{nxr_signer::sign::v4::sha256_hex_string(std::string_view("{}"))});
}

// ---- Direct calls --------------------------------------------------------------------------

struct Direct {
  Request request;
  ConfigBag bag = ConfigBag::base();
  std::optional<nxr_trelk_async::time::SharedTimeSource> time_source =
      nxr_trelk_async::time::SharedTimeSource(testdata::SteppingTimeSource(kTime));

  explicit Direct(std::string_view uri, Nxr4OperationSigningConfig config = {}) : request(nxr_trelk_types::body::SdkBody(std::string("{}"))) {
    EXPECT_TRUE(request.set_uri(uri));
    request.set_method(nxr_trelk_runtime_api::http::Method::POST);
    Layer layer("op");
    testdata::store_signing(layer, std::move(config));
    bag.push_layer(std::move(layer));
  }

  std::expected<void, ::base::BoxError> sign(const testdata::Identity& identity, const Document* entry = nullptr) {
    auto builder = nxr_trelk_runtime_api::testdata::complete("test");
    builder.set_time_source(time_source);
    auto components = std::move(builder).build();
    EXPECT_TRUE(components);
    return Nxr4Signer().sign_http_request(request, identity, AuthSchemeEndpointConfig(entry), *components, bag);
  }
};

// The authorization of POST `uri` signed by the signer library itself with `settings`.
std::string expected_authorization(std::string_view uri, signer::settings::SigningSettings settings,
                                   std::string_view name = "svc", std::string_view region = "us-east-1") {
  const auto identity = testdata::credentials();
  auto request = signer::sign::SignableRequest::new_("POST", uri, {},
                                                     signer::sign::SignableBody::bytes("{}"));
  auto params = nxr_signer::sign::v4::SigningParams::builder()
                    .identity(identity)
                    .region(region)
                    .name(name)
                    .time(kTime)
                    .settings(std::move(settings))
                    .build();
  auto out = signer::sign::sign(std::move(*request), *params);
  return out->output().headers()[1].value;
}

TEST(Nxr4Signer, EndpointPropertiesOverrideTheConfiguration) {
  using signer::settings::PercentEncodingMode;
  using signer::settings::UriPathNormalizationMode;
  const std::string uri = "https://svc.example/a%20b/./c";
  auto single = [] {
    signer::settings::SigningSettings s;
    s.percent_encoding_mode = PercentEncodingMode::Single;
    return s;
  };
  auto raw = [] {
    signer::settings::SigningSettings s;
    s.uri_path_normalization_mode = UriPathNormalizationMode::Disabled;
    return s;
  };
  struct Case {
    std::optional<Document> entry;
    std::string authorization;
  };
  const Case cases[] = {
      {std::nullopt, expected_authorization(uri, {})},
      {Document("nxr4"), expected_authorization(uri, {})},  // not a map: no properties
      {nxr4_entry(), expected_authorization(uri, {})},
      {nxr4_entry({{"signingName", Document("other")}}), expected_authorization(uri, {}, "other")},
      {nxr4_entry({{"signingRegion", Document("eu-west-3")}}), expected_authorization(uri, {}, "svc", "eu-west-3")},
      {nxr4_entry({{"disableDoubleEncoding", Document(true)}}), expected_authorization(uri, single())},
      {nxr4_entry({{"disableDoubleEncoding", Document(false)}}), expected_authorization(uri, {})},
      {nxr4_entry({{"disableNormalizePath", Document(true)}}), expected_authorization(uri, raw())},
      {nxr4_entry({{"disableNormalizePath", Document(false)}}), expected_authorization(uri, {})},
  };
  EXPECT_NE(cases[0].authorization, cases[5].authorization);
  EXPECT_NE(cases[0].authorization, cases[7].authorization);
  for (const auto& c : cases) {
    Direct d(uri);
    ASSERT_TRUE(d.sign(testdata::credentials(), c.entry ? &*c.entry : nullptr));
    EXPECT_EQ(values_of(pairs(d.request), "authorization"), std::vector<std::string>{c.authorization})
        << ::base::debug_string(c.entry);
  }
  // An endpoint name wins over the bag's, and the bag's over the operation's own.
  Nxr4OperationSigningConfig own;
  own.name = nxr_types::SigningName("own");
  own.region = nxr_types::region::SigningRegion("own-region");
  Direct bag_wins(uri, own);
  ASSERT_TRUE(bag_wins.sign(testdata::credentials()));
  EXPECT_EQ(values_of(pairs(bag_wins.request), "authorization")[0], expected_authorization(uri, {}));
}

TEST(Nxr4Signer, HeadersAreReplacedAndTheTokenTravelsSensitive) {
  Direct d("https://svc.example/");
  ASSERT_TRUE(d.request.headers_mut().insert("x-orv-date", "19990101T000000Z"));
  ASSERT_TRUE(d.request.headers_mut().append("authorization", "old-1"));
  ASSERT_TRUE(d.request.headers_mut().append("authorization", "old-2"));
  ASSERT_TRUE(d.sign(testdata::credentials("TOKEN-SECRET")));
  const auto seen = pairs(d.request);
  EXPECT_EQ(values_of(seen, "x-orv-date"), std::vector<std::string>{"20150830T123600Z"});
  ASSERT_EQ(values_of(seen, "authorization").size(), 1u);
  EXPECT_NE(values_of(seen, "authorization")[0].find("x-orv-security-token"), std::string::npos);
  EXPECT_EQ(values_of(seen, "x-orv-security-token"), std::vector<std::string>{"TOKEN-SECRET"});
  EXPECT_EQ(::base::debug_string(d.request).find("TOKEN-SECRET"), std::string::npos);
}

TEST(Nxr4Signer, QueryInstructionsFollowTheRequestsOwnQuery) {
  Nxr4OperationSigningConfig query;
  query.signing_options.signature_type = HttpSignatureType::HttpRequestQueryParams;
  query.signing_options.expires_in = 300s;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://svc.example/p", "https://svc.example/p?X-Orv-Algorithm=NXR4-HMAC-SHA256&"},
      {"https://svc.example/p?", "https://svc.example/p?X-Orv-Algorithm=NXR4-HMAC-SHA256&"},
      {"https://svc.example/p?a=1", "https://svc.example/p?a=1&X-Orv-Algorithm=NXR4-HMAC-SHA256&"},
  };
  for (const auto& [uri, prefix] : cases) {
    Direct d(uri, query);
    ASSERT_TRUE(d.sign(testdata::credentials("TOK")));
    const std::string& signed_uri = d.request.uri().as_string();
    EXPECT_TRUE(signed_uri.starts_with(prefix)) << signed_uri;
    EXPECT_NE(signed_uri.find("&X-Orv-Credential=TESTKEYID%2F20150830%2Fus-east-1%2Fsvc%2Fnxr4_request&X-Orv-Date="
                              "20150830T123600Z&X-Orv-Expires=300&X-Orv-SignedHeaders=host&X-Orv-"
                              "Signature="),
              std::string::npos)
        << signed_uri;
    EXPECT_TRUE(signed_uri.ends_with("&X-Orv-Security-Token=TOK")) << signed_uri;
    // One signature carries query parameters or headers, never both.
    EXPECT_FALSE(d.request.headers().contains("authorization"));
    EXPECT_FALSE(d.request.headers().contains("x-orv-date"));
  }
}

TEST(Nxr4Signer, ExpiringCredentialsOnlyWarn) {
  ::base::log::ScopedCapture capture;
  Nxr4OperationSigningConfig query;
  query.signing_options.signature_type = HttpSignatureType::HttpRequestQueryParams;
  query.signing_options.expires_in = 3600s;
  const std::string warning =
      "Presigned request will expire before the given `expires_in` duration because the credentials used to sign it "
      "will expire first.";
  for (const auto expiry : {kTime + 60s, kTime + 7200s}) {
    capture.sink().clear();
    Direct d("https://svc.example/", query);
    ASSERT_TRUE(d.sign(testdata::credentials(std::nullopt, testdata::kAccessKey, expiry)));
    EXPECT_EQ(capture.contains(warning), expiry == kTime + 60s);
  }
}

TEST(Nxr4Signer, TimeComesFromTheTimeSourceElseTheSystemClock) {
  auto clock = std::make_shared<::base::ManualClock>();
  Direct manual("https://svc.example/");
  manual.time_source = nxr_trelk_async::time::SharedTimeSource(
      nxr_trelk_async::time::ManualTimeSource(::base::ManualSystemTime(clock, SystemTime(1700000000s))));
  ASSERT_TRUE(manual.sign(testdata::credentials()));
  EXPECT_EQ(manual.request.headers().get("x-orv-date"), "20231114T221320Z");

  Direct system("https://svc.example/");
  system.time_source.reset();
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(system.sign(testdata::credentials()));
  const auto after = std::chrono::system_clock::now();
  const std::string date(*system.request.headers().get("x-orv-date"));
  EXPECT_GE(date, nxr_signer::date_time::format_date_time(before));
  EXPECT_LE(date, nxr_signer::date_time::format_date_time(after));
}

TEST(Nxr4Settings, FlagsMapOntoTheSigningSettings) {
  Nxr4OperationSigningConfig config;
  auto s = settings(config);
  EXPECT_EQ(s.percent_encoding_mode, signer::settings::PercentEncodingMode::Double);
  EXPECT_EQ(s.payload_checksum_kind, signer::settings::PayloadChecksumKind::NoHeader);
  EXPECT_EQ(s.uri_path_normalization_mode, signer::settings::UriPathNormalizationMode::Enabled);
  EXPECT_EQ(s.session_token_mode, signer::settings::SessionTokenMode::Include);
  EXPECT_EQ(s.signature_location, signer::settings::SignatureLocation::Headers);
  EXPECT_EQ(s.excluded_headers, signer::settings::default_excluded_headers());
  EXPECT_FALSE(s.session_token_name_override);
  config.signing_options = {false, true, false, true, std::nullopt, HttpSignatureType::HttpRequestQueryParams, true, 5s};
  s = settings(config);
  EXPECT_EQ(s.percent_encoding_mode, signer::settings::PercentEncodingMode::Single);
  EXPECT_EQ(s.payload_checksum_kind, signer::settings::PayloadChecksumKind::XOrvSha256);
  EXPECT_EQ(s.uri_path_normalization_mode, signer::settings::UriPathNormalizationMode::Disabled);
  EXPECT_EQ(s.session_token_mode, signer::settings::SessionTokenMode::Exclude);
  EXPECT_EQ(s.signature_location, signer::settings::SignatureLocation::QueryParams);
  EXPECT_EQ(s.expires_in, std::chrono::nanoseconds(5s));
}

TEST(Nxr4AuthScheme, IdAndDebugForms) {
  const Nxr4AuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id().as_str(), "nxr4");
  EXPECT_EQ(::base::debug_string(scheme), "Nxr4AuthScheme { signer: Nxr4Signer }");
  EXPECT_EQ(::base::debug_string(Nxr4SigningError::missing_signing_region()), "MissingSigningRegion");
  EXPECT_EQ(::base::debug_string(Nxr4SigningError::bad_type_in_endpoint_auth_scheme_config("signingName")),
            "BadTypeInEndpointAuthSchemeConfig(\"signingName\")");
}

}  // namespace
}  // namespace nxr_runtime::auth::nxr4
