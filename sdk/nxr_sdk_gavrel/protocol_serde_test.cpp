// The token service's wire forms: the form bodies of both operations, the result documents, the
// error documents and their dispatch, what the debug forms hide, and a seeded mutation run over
// every reader.
#include "nxr_sdk_gavrel/protocol_serde.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/random.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_sdk_gavrel/client.hpp"
#include "nxr_sdk_gavrel/operation/assume_role.hpp"
#include "nxr_sdk_gavrel/operation/assume_role_with_web_identity.hpp"

namespace nxr_sdk_gavrel {
namespace {

using operation::assume_role::AssumeRoleError;
using operation::assume_role::AssumeRoleInput;
using operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityError;
using operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityInput;
using types::PolicyDescriptorType;
using namespace types::error;

// The function-local static is built on first use and lives until the program ends, so the
// returned reference stays valid.
const nxr_trelk_runtime_api::http::Headers& no_headers() {
  static const nxr_trelk_runtime_api::http::Headers h;
  return h;
}

// The display text of the cause of an unhandled error.
template <class E>
std::string cause(const E& e) {
  return e.source() == nullptr ? std::string("<none>") : e.source()->message();
}

TEST(GavrelForm, BodiesAsGoldenStrings) {
  using operation::assume_role::ser_assume_role_input_input_input;
  struct Row {
    const char* name;
    AssumeRoleInput input;
    std::string body;
  };
  // These two pairs lead the body even when no member is set, so the first row expects them alone.
  const std::string head = "Action=AssumeRole&Version=2011-06-15";
  std::vector<Row> rows;
  rows.push_back({"nothing set", {}, head});
  {
    AssumeRoleInput in;
    // Percent-encoding is expected for ':' (%3A), '/' (%2F) and the space (%20, not '+'), while
    // '~' stays as it is.
    in.role_qel = "qel:role/R";
    in.role_session_name = "a b/c~d";
    // One character of two UTF-8 bytes: each byte is escaped on its own.
    in.external_id = "\xC3\xA9";
    rows.push_back({"encoding", in, head + "&RoleQel=qel%3Arole%2FR&RoleSessionName=a%20b%2Fc~d&ExternalId=%C3%A9"});
  }
  {
    AssumeRoleInput in;
    // An engaged but empty list differs from an unset one: it writes the bare key with an empty
    // value, where the first row writes no key.
    in.policy_qels = std::vector<PolicyDescriptorType>{};
    rows.push_back({"an empty list", in, head + "&PolicyQels="});
  }
  {
    AssumeRoleInput in;
    // The first descriptor has no qel and writes nothing, but it still uses up number 1: numbers
    // follow the position in the vector, so P2 and P3 are members 2 and 3.
    in.policy_qels = std::vector<PolicyDescriptorType>{{}, {"P2"}, {"P3"}};
    // The serializer does no range check, so a negative duration reaches the body unchanged.
    in.duration_seconds = -5;
    rows.push_back({"policies 2 and 3", in, head + "&PolicyQels.member.2.qel=P2&PolicyQels.member.3.qel=P3&DurationSeconds=-5"});
  }
  {
    AssumeRoleInput in;
    in.duration_seconds = 3600;
    // Tag members are plain strings, so the second tag's empty value is still written. The
    // optional provider_qel below is unset, and its key is left out altogether.
    in.tags = std::vector<types::Tag>{{"A", "B"}, {"C", ""}};
    in.transitive_tag_keys = std::vector<std::string>{"A"};
    in.provided_contexts = std::vector<types::ProvidedContext>{{std::nullopt, "x"}};
    rows.push_back({"tags and contexts", in,
                    head + "&DurationSeconds=3600&Tags.member.1.Key=A&Tags.member.1.Value=B&Tags.member.2.Key=C"
                           "&Tags.member.2.Value=&TransitiveTagKeys.member.1=A&ProvidedContexts.member.1.ContextAssertion=x"});
  }
  for (const Row& row : rows) EXPECT_EQ(ser_assume_role_input_input_input(row.input), row.body) << row.name;

  AssumeRoleWithWebIdentityInput web;
  web.role_qel = "R";
  web.role_session_name = "S";
  // Hyphen, underscore and dot pass unescaped. '+' has to become %2B, since a form decoder would
  // read a bare '+' as a space.
  web.web_identity_token = "ab-_.9=x+y";
  EXPECT_EQ(operation::assume_role_with_web_identity::ser_assume_role_with_web_identity_input_input_input(web),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleQel=R&RoleSessionName=S&WebIdentityToken=ab-_.9%3Dx%2By");

  // set_external_id(None) clears.
  auto client = Client::from_conf(config::Builder::from(nxr_types::sdk_config::SdkConfig::builder()
                                                            .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                                                            .build())
                                      .build());
  auto fluent = client.assume_role();
  // The setters change the builder in place: the result of the chain is dropped, yet as_input sees
  // the value afterwards.
  fluent.role_qel("R").set_external_id("E");
  EXPECT_EQ(fluent.as_input().external_id, std::optional<std::string>("E"));
  fluent.set_external_id(std::nullopt);
  EXPECT_FALSE(fluent.as_input().external_id);
}

TEST(GavrelForm, RequestHeaders) {
  using operation::assume_role::AssumeRole;
  // The first request is serialized before any header settings are stored in this bag, so it shows
  // the defaults.
  nxr_trelk_types::config_bag::ConfigBag bag = nxr_trelk_types::config_bag::ConfigBag::base();
  AssumeRoleInput in;
  in.role_qel = "R";
  auto request = AssumeRole::serialize(in, bag);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method().as_str(), "POST");
  EXPECT_EQ(request->uri().as_string(), "/");
  EXPECT_EQ(request->headers().get("content-type"), std::optional<std::string_view>("application/x-www-form-urlencoded"));
  // The length is taken from the expected body text, 17 + 19 + 10 = 46 bytes.
  EXPECT_EQ(request->headers().get("content-length"),
            std::optional<std::string_view>(std::to_string(std::string("Action=AssumeRole&Version=2011-06-15&RoleQel=R").size())));

  // The same bag and input are used again, so the second request differs by this one setting: the
  // default content type goes, the length stays.
  bag.interceptor_state().store_put(nxr_runtime::client_plugins::HeaderSerializationSettings().with_skip_default_content_type(true));
  auto without = AssumeRole::serialize(in, bag);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->headers().get("content-type"));
  EXPECT_TRUE(without->headers().get("content-length"));
}

constexpr std::string_view kCredentials =
    "<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK</SecretAccessKey><SessionToken>ST</SessionToken>"
    "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>";

// The prefix goes on the two outer elements only, and inner is pasted in unescaped. With "x:" the
// document mixes prefixed and plain names without a namespace declaration, so the reader has to
// match on the local part.
std::string assume_role_doc(std::string_view inner, std::string_view prefix = "") {
  const std::string p(prefix);
  return "<" + p + "AssumeRoleResponse><" + p + "AssumeRoleResult>" + std::string(inner) + "</" + p + "AssumeRoleResult></" +
         p + "AssumeRoleResponse>";
}

TEST(GavrelResult, SuccessDocuments) {
  using operation::assume_role::de_assume_role_http_response;
  // A failed parse is recorded without ending the test, and a default output is returned so that
  // the helper can stand inside an expression.
  auto ok = [](std::string body, std::uint16_t status = 200) {
    auto r = de_assume_role_http_response(status, no_headers(), body);
    EXPECT_TRUE(r) << (r ? "" : cause(r.error()));
    return r ? *r : operation::assume_role::AssumeRoleOutput{};
  };
  // If the document parses after all, the marker "<parsed>" comes back, which matches none of the
  // expected messages and shows up in the failure text.
  auto failure = [](std::string body, std::uint16_t status = 200) {
    auto r = de_assume_role_http_response(status, no_headers(), body);
    EXPECT_FALSE(r);
    return r ? std::string("<parsed>") : cause(r.error());
  };

  // One document covers several rules: the leading byte order mark is skipped, the outer prefixes
  // are ignored, and an unknown element is passed over with its whole subtree while the members
  // after it are still found. In SourceIdentity the reference &#x41; is hex 41, the letter A.
  auto full = ok("\xEF\xBB\xBF" +
                 assume_role_doc(std::string(kCredentials) +
                                     "<Unknown><Deep><Deeper>x</Deeper></Deep></Unknown>"
                                     "<AssumedRoleUser><AssumedRoleId>ID</AssumedRoleId><Qel>Q</Qel></AssumedRoleUser>"
                                     "<PackedPolicySize>7</PackedPolicySize><SourceIdentity>a&amp;b&#x41;</SourceIdentity>",
                                 "x:"));
  ASSERT_TRUE(full.credentials);
  EXPECT_EQ(full.credentials->access_key_id, "AK");
  EXPECT_EQ(full.credentials->secret_access_key, "SK");
  // 2030-01-01 is 21915 days after the epoch (60 years of 365 days plus 15 leap days), and 21915 *
  // 86400 = 1893456000.
  EXPECT_EQ(full.credentials->expiration, types::DateTime::from_secs(1893456000));
  EXPECT_EQ(full.assumed_role_user, (types::AssumedRoleUser{"ID", "Q"}));
  EXPECT_EQ(full.packed_policy_size, std::optional<std::int32_t>(7));
  EXPECT_EQ(full.source_identity, std::optional<std::string>("a&bA"));

  // Absent credential members come back as empty strings and the epoch. CredentialsBuilder::build
  // on its own would refuse them as missing, so a change to the reader has to keep supplying these
  // defaults.
  auto partial = ok(assume_role_doc("<Credentials><AccessKeyId>AK</AccessKeyId></Credentials>"));
  ASSERT_TRUE(partial.credentials);
  EXPECT_EQ(*partial.credentials, (types::Credentials{"AK", "", "", types::DateTime::from_secs(0)}));
  EXPECT_FALSE(partial.assumed_role_user);

  // Midnight at +02:00 is 22:00 UTC on the day before, so applying the offset moves the date back
  // into 2029.
  auto offset = ok(assume_role_doc("<Credentials><Expiration>2030-01-01T00:00:00+02:00</Expiration></Credentials>"));
  EXPECT_EQ(offset.credentials->expiration,
            *types::DateTime::from_str("2029-12-31T22:00:00Z", nxr_trelk_types::date_time::TimestampFormat::DateTime));

  // A leading sign of either kind is accepted. The shape name in bad_int says non-negative, but no
  // such range is enforced: -7 comes back as -7.
  EXPECT_EQ(ok(assume_role_doc("<PackedPolicySize>+7</PackedPolicySize>")).packed_policy_size, std::optional(7));
  EXPECT_EQ(ok(assume_role_doc("<PackedPolicySize>-7</PackedPolicySize>")).packed_policy_size, std::optional(-7));
  const std::string bad_int = "error parsing XML: expected (integer: `gavrelmodel#nonNegativeIntegerType`)";
  // The text is not trimmed, so the leading space is an error. The next value is above the 32-bit
  // maximum of 2147483647 and gives the same message.
  EXPECT_EQ(failure(assume_role_doc("<PackedPolicySize> 7</PackedPolicySize>")), bad_int);
  EXPECT_EQ(failure(assume_role_doc("<PackedPolicySize>99999999999</PackedPolicySize>")), bad_int);
  EXPECT_EQ(failure(assume_role_doc("<Credentials><Expiration>soon</Expiration></Credentials>")),
            "error parsing XML: expected (timestamp: `gavrelmodel#dateType`)");

  // Status 204 counts as a success here, so the empty body still goes to the XML reader and fails
  // there.
  EXPECT_EQ(failure("", 204), "error parsing XML: no root element");
  EXPECT_TRUE(failure("<Other/>").starts_with("error parsing XML: invalid root, expected AssumeRoleResponse got "));
  EXPECT_EQ(failure("<AssumeRoleResponse></AssumeRoleResponse>"), "error parsing XML: expected AssumeRoleResult tag");
  // The result must be the first child of the response: a ResponseMetadata in front is refused
  // although the right element follows.
  EXPECT_TRUE(failure("<AssumeRoleResponse><ResponseMetadata/><AssumeRoleResult/></AssumeRoleResponse>")
                  .starts_with("error parsing XML: invalid result, expected AssumeRoleResult got "));
  // A text member can't hold elements: b opens where data is expected, before the x is reached.
  EXPECT_TRUE(failure(assume_role_doc("<SourceIdentity><b/>x</SourceIdentity>"))
                  .starts_with("error parsing XML: looking for a data element, found: "));
  // The byte FF can't occur in UTF-8, and this failure has no detail after the general text.
  EXPECT_EQ(failure("\xff<x/>"), "error parsing XML");

  // The request id of the headers.
  nxr_trelk_runtime_api::http::Headers headers;
  (void)headers.insert("x-orvn-requestid", std::string("rid-1"));
  // An empty result element is enough for a success; the id comes from the headers, not from the
  // document.
  auto with_id = de_assume_role_http_response(200, headers, assume_role_doc(""));
  ASSERT_TRUE(with_id);
  EXPECT_EQ(with_id->_request_id, std::optional<std::string>("rid-1"));

  // A 404 whose body is no error document.
  auto not_found = de_assume_role_http_response(404, no_headers(), "not here");
  ASSERT_FALSE(not_found);
  EXPECT_TRUE(not_found.error().is_unhandled());

  // Web identity: its own members; an absent subject stays absent.
  auto web = operation::assume_role_with_web_identity::de_assume_role_with_web_identity_http_response(
      200, no_headers(),
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Provider>P</Provider><Audience>A</Audience>"
      "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>");
  ASSERT_TRUE(web);
  EXPECT_FALSE(web->subject_from_web_identity_token);
  EXPECT_EQ(web->provider, std::optional<std::string>("P"));
  EXPECT_EQ(web->audience, std::optional<std::string>("A"));
}

TEST(GavrelResult, HostileDocumentsAreRefusedQuickly) {
  using operation::assume_role::de_assume_role_http_response;
  // Builds nine layers of entities, each made of ten references to the layer below. Expanded in
  // full, the single reference to lol9 would give 10^9 copies of a three-byte text, about 3 GB,
  // which the time limit below would expose.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]>" + assume_role_doc("<SourceIdentity>&lol9;</SourceIdentity>");
  // This entity names a local file; a reader that resolved it would put the file's content into
  // SourceIdentity.
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
                               assume_role_doc("<SourceIdentity>&e;</SourceIdentity>");
  for (const std::string& body : {laughs, external}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = de_assume_role_http_response(200, no_headers(), body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(r);
    // Either message will do: the test doesn't fix whether the refusal comes as a bad escape or as
    // a general parse error.
    EXPECT_TRUE(cause(r.error()).starts_with("invalid XML escape") || cause(r.error()).starts_with("error parsing XML"))
        << cause(r.error());
    // A Unix password file normally has a root: entry, so finding this text would mean that the
    // file was read into the message.
    EXPECT_EQ(cause(r.error()).find("root:"), std::string::npos);
  }
}

TEST(GavrelErrors, MetadataAndExceptionReaders) {
  using rest_xml_wrapped_errors::parse_error_metadata;
  // An unreadable body is turned into empty metadata, so the comparison fails cleanly instead of
  // reading a value that isn't there.
  auto meta = [](std::string_view body) { return parse_error_metadata(body).value_or(nxr_trelk_types::error::metadata::Builder()).build(); };
  EXPECT_EQ(meta("<Other><Error><Code>C</Code><Message>m &amp; n</Message></Error></Other>"),
            nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("C").message("m & n").build());
  // Both Error elements are read in document order, and the later code replaces the earlier one.
  EXPECT_EQ(meta("<p:ErrorResponse><p:Error><p:Code>C1</p:Code></p:Error><Error><Code>C2</Code><Message>M2</Message></Error>"
                 "</p:ErrorResponse>"),
            nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("C2").message("M2").build());
  // An empty Code sets the code to an empty string instead of leaving it unset. The other Error
  // lies inside X, and only direct children of the root are looked at, so "deep" doesn't replace
  // it.
  EXPECT_EQ(meta("<ErrorResponse><Error><Code></Code></Error><X><Error><Code>deep</Code></Error></X></ErrorResponse>").code(),
            std::optional<std::string_view>(""));
  auto empty = parse_error_metadata("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "error parsing XML: no root element");

  // The builder starts empty, so a message can only come from the document. Read error, no message
  // and message text stay distinguishable.
  auto message_of = [](std::string_view body) -> std::string {
    auto b = protocol_serde::de_expired_token_exception_xml_err(body, ExpiredTokenException::builder());
    if (!b) return "error: " + b.error().message();
    return b->get_message().value_or("<none>");
  };
  // An empty body leaves the builder as it was, whereas parse_error_metadata treats it as an
  // error.
  EXPECT_EQ(message_of(""), "<none>");
  EXPECT_EQ(message_of("<Other><Error><message>m</message></Error></Other>"), "error: error parsing XML: expected ErrorResponse as root");
  EXPECT_EQ(message_of("<ErrorResponse><X/></ErrorResponse>"), "error: error parsing XML: no error found inside of ErrorResponse");
  // error_scope stops at the first Error, so the first message is used, while the metadata reader
  // keeps the last value.
  EXPECT_EQ(message_of("<ErrorResponse><Error><message>first</message></Error><Error><message>second</message></Error>"
                       "</ErrorResponse>"),
            "first");
  EXPECT_EQ(message_of("<ErrorResponse><X><Error><message>deep</message></Error></X></ErrorResponse>"),
            "error: error parsing XML: no error found inside of ErrorResponse");
  // Names are compared with case: this reader takes message, and Message is left to the metadata
  // reader.
  EXPECT_EQ(message_of("<ErrorResponse><Error><Message>upper</Message></Error></ErrorResponse>"), "<none>");
}

// Both arguments are pasted in unescaped, so extra can hold whole elements.
std::string error_doc(std::string_view code, std::string_view extra = "<Message>M</Message>") {
  return "<ErrorResponse><Error><Code>" + std::string(code) + "</Code>" + std::string(extra) + "</Error></ErrorResponse>";
}

TEST(GavrelErrors, DispatchOfBothOperations) {
  auto web = [](std::string body) {
    return operation::assume_role_with_web_identity::de_assume_role_with_web_identity_http_error(400, no_headers(), body);
  };
  auto role = [](std::string body) { return operation::assume_role::de_assume_role_http_error(400, no_headers(), body); };
  struct Row {
    std::string_view code;
    std::string web;
    std::string role;
  };
  // The identity codes are modelled for web identity only and stay unhandled for the other
  // operation. A code has to match exactly: the type name MalformedPolicyDocumentException is not
  // the code MalformedPolicyDocument, and IdpRejectedClaim differs from IDPRejectedClaim in case.
  // The M of the modelled rows comes from the generic metadata, since these documents have no
  // lower-case message.
  const Row rows[] = {
      {"ExpiredTokenException", "ExpiredTokenException: M", "ExpiredTokenException: M"},
      {"MalformedPolicyDocument", "MalformedPolicyDocumentException: M", "MalformedPolicyDocumentException: M"},
      {"PackedPolicyTooLarge", "PackedPolicyTooLargeException: M", "PackedPolicyTooLargeException: M"},
      {"RegionDisabledException", "RegionDisabledException: M", "RegionDisabledException: M"},
      {"IDPCommunicationError", "IdpCommunicationErrorException [IDPCommunicationErrorException]: M",
       "unhandled error (IDPCommunicationError)"},
      {"IDPRejectedClaim", "IdpRejectedClaimException [IDPRejectedClaimException]: M", "unhandled error (IDPRejectedClaim)"},
      {"InvalidIdentityToken", "InvalidIdentityTokenException: M", "unhandled error (InvalidIdentityToken)"},
      {"AccessDenied", "unhandled error (AccessDenied)", "unhandled error (AccessDenied)"},
      {"MalformedPolicyDocumentException", "unhandled error (MalformedPolicyDocumentException)",
       "unhandled error (MalformedPolicyDocumentException)"},
      {"IdpRejectedClaim", "unhandled error (IdpRejectedClaim)", "unhandled error (IdpRejectedClaim)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(web(error_doc(row.code)).to_string(), row.web) << row.code;
    EXPECT_EQ(role(error_doc(row.code)).to_string(), row.role) << row.code;
    // The wire code stays readable on modelled and unhandled errors alike.
    EXPECT_EQ(web(error_doc(row.code)).code(), std::optional<std::string_view>(row.code));
  }
  // The kind comes from the exception's tag, and this is the one exception of the seven that has a
  // kind.
  EXPECT_EQ(web(error_doc("IDPCommunicationError")).retryable_error_kind(),
            std::optional(nxr_trelk_types::retry::ErrorKind::ServerError));
  EXPECT_EQ(web(error_doc("ExpiredTokenException")).retryable_error_kind(), std::nullopt);
  EXPECT_NE(web(error_doc("IDPRejectedClaim")).as<IdpRejectedClaimException>(), nullptr);

  // The exception's own lower-case message wins; without any message the head stands alone.
  EXPECT_EQ(role(error_doc("ExpiredTokenException", "<Message>upper</Message><message>lower</message>")).to_string(),
            "ExpiredTokenException: lower");
  EXPECT_EQ(role(error_doc("RegionDisabledException", "")).to_string(), "RegionDisabledException");
  // No code, an unreadable document, a known code whose exception document fails.
  auto no_code = role("<ErrorResponse><Error><Message>m</Message></Error></ErrorResponse>");
  // The document does have the message m, but the display of an unhandled error leaves it out.
  EXPECT_EQ(no_code.to_string(), "unhandled error");
  EXPECT_FALSE(no_code.code());
  EXPECT_EQ(role("").to_string(), "unhandled error");
  // The metadata reader runs first in the dispatch, so an empty body is an error here, although
  // the exception reader alone would accept it.
  EXPECT_EQ(cause(role("")), "error parsing XML: no root element");
  // The metadata reader takes any root and finds a known code, so the exception reader is chosen;
  // that one refuses the root. The outcome is an unhandled error with the refusal as its cause.
  auto wrong_root = role("<Other><Error><Code>ExpiredTokenException</Code></Error></Other>");
  EXPECT_TRUE(wrong_root.is_unhandled());
  EXPECT_EQ(cause(wrong_root), "error parsing XML: expected ErrorResponse as root");

  // The generic error keeps code, message and request id.
  nxr_trelk_runtime_api::http::Headers headers;
  (void)headers.insert("x-orv-request-id", std::string("rid-9"));
  // The header name differs from the x-orvn-requestid of the success test; both are read as the
  // request id.
  auto throttled = operation::assume_role::de_assume_role_http_error(400, headers, error_doc("Throttling"));
  EXPECT_EQ(throttled.to_string(), "unhandled error (Throttling)");
  EXPECT_EQ(throttled.meta().message(), std::optional<std::string_view>("M"));
  EXPECT_EQ(throttled.meta().extra("nxr_request_id"), std::optional<std::string_view>("rid-9"));
  auto expired = operation::assume_role::de_assume_role_http_error(400, headers, error_doc("ExpiredTokenException"));
  EXPECT_EQ(expired.meta().extra("nxr_request_id"), std::optional<std::string_view>("rid-9"));
  // The 45 characters are the variant name, the bracket, the exception's own name and " {": 21 + 1
  // + 21 + 2. The rest is left open.
  EXPECT_EQ(::base::debug_string(expired).substr(0, 45), "ExpiredTokenException(ExpiredTokenException {");
}

TEST(GavrelDebugForms, SecretsAreHidden) {
  operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityOutput out;
  out.credentials = types::Credentials{"AKID", "SECRETKEY", "SESSIONTOKEN", types::DateTime::from_secs(0)};
  out.provider = "P";
  const std::string shown = ::base::debug_string(out);
  // The output hides this member as a whole, so not even the access key id appears, while
  // Credentials printed alone redacts just the secret and the token.
  EXPECT_NE(shown.find(R"(credentials: "*** Sensitive Data Redacted ***")"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"(provider: Some("P"))"), std::string::npos) << shown;
  EXPECT_EQ(::base::debug_string(*out.credentials).find("SECRETKEY"), std::string::npos);
  EXPECT_EQ(::base::debug_string(*out.credentials).find("SESSIONTOKEN"), std::string::npos);

  AssumeRoleWithWebIdentityInput web;
  web.web_identity_token = "THE-TOKEN";
  web.role_qel = "R";
  const std::string web_shown = ::base::debug_string(web);
  EXPECT_EQ(web_shown.find("THE-TOKEN"), std::string::npos);
  EXPECT_NE(web_shown.find(R"(web_identity_token: "*** Sensitive Data Redacted ***")"), std::string::npos) << web_shown;
  EXPECT_NE(web_shown.find(R"(role_qel: Some("R"))"), std::string::npos) << web_shown;

  AssumeRoleInput in;
  in.external_id = "X";
  const std::string in_shown = ::base::debug_string(in);
  // Only external_id is set, so the other names must appear for unset members too.
  for (const char* member : {"role_qel", "role_session_name", "policy_qels", "policy", "duration_seconds", "tags",
                             "transitive_tag_keys", "external_id: Some(\"X\")", "serial_number", "token_code",
                             "source_identity", "provided_contexts"}) {
    EXPECT_NE(in_shown.find(member), std::string::npos) << member;
  }
}

// Every reader over seeded mutations of real documents: no crash, and whatever comes back can be
// shown.
TEST(GavrelReaders, SeededMutations) {
  // A success document for each operation and one error document, so that both kinds of reader
  // start from nearly valid input.
  const std::vector<std::string> seeds = {
      assume_role_doc(std::string(kCredentials) + "<AssumedRoleUser><AssumedRoleId>I</AssumedRoleId><Qel>Q</Qel></AssumedRoleUser>"
                                                  "<PackedPolicySize>7</PackedPolicySize>"),
      error_doc("ExpiredTokenException", "<Message>a &amp; b</Message><message>c&#65;</message>"),
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>" + std::string(kCredentials) +
          "<Provider>P</Provider></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
  };
  ::base::Wyrand rng(20261217);
  // The generator's seed is fixed, so a failing round meets the same document on the next run. The
  // counter gains up to two per round.
  std::size_t parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    // The three seeds take turns, 1000 rounds each, and each round edits a fresh copy.
    std::string doc = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(rng.next_u64() % 4);
    // Stops once erasing has emptied the document, since the modulo by its size would then divide
    // by zero.
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      const std::size_t at = rng.next_u64() % doc.size();
      // The literal has 18 characters plus its terminating NUL, so indexes 0 to 18 stay inside the
      // array and can also pick the NUL. C3 and FF can break the UTF-8.
      const char c = "<>/&;#x\"=AZaz09 \xC3\xFF"[rng.next_u64() % 19];
      switch (rng.next_u64() % 3) {
        case 0: doc[at] = c; break;
        case 1: doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        // Removes 1 to 8 bytes; erase cuts the count off at the end of the string.
        default: doc.erase(at, 1 + rng.next_u64() % 8); break;
      }
    }
    // Each document goes to all four readers whether or not its kind fits, so they meet foreign
    // roots as well.
    auto a = operation::assume_role::de_assume_role_http_response(200, no_headers(), doc);
    auto w = operation::assume_role_with_web_identity::de_assume_role_with_web_identity_http_response(200, no_headers(), doc);
    auto ea = operation::assume_role::de_assume_role_http_error(400, no_headers(), doc);
    auto ew = operation::assume_role_with_web_identity::de_assume_role_with_web_identity_http_error(400, no_headers(), doc);
    parsed += a.has_value() + w.has_value();
    (void)::base::debug_string(ea);
    (void)ew.to_string();
    if (a) (void)::base::debug_string(*a);
  }
  // Guards against a run in which every document was refused and only the failure paths were
  // exercised.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace nxr_sdk_gavrel
