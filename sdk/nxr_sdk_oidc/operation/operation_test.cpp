// The three operations: their request bodies and headers, the success readers, the status
// routing, the debug forms, and whole calls through the orchestrator against the fake token
// service over HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "nxr_sdk_oidc/serialization_settings.hpp"
#include "nxr_sdk_oidc/testdata/fake_oidc.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_types/error/display.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"

namespace nxr_sdk_oidc::operation {
namespace {

using namespace std::chrono_literals;
using create_token::CreateTokenInput;
using create_token::CreateTokenOutput;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::http::Headers;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::config_bag::ConfigBag;
using register_client::RegisterClientInput;
using start_device_authorization::StartDeviceAuthorizationInput;
namespace ct = protocol_serde::shape_create_token;
namespace rc = protocol_serde::shape_register_client;
namespace sda = protocol_serde::shape_start_device_authorization;

// Pins the exact text of the bodies. Several builders set their members in another order than the
// expected keys, which shows that the order comes from the wire tables and not from the calls. A
// member that was not set is absent, while a set but empty text or list is written.
TEST(OidcRequestBodies, CompactInMemberOrderWithUnsetMembersLeftOut) {
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {"registration", rc::ser_register_client_input(RegisterClientInput::builder()
                                                         .client_name("Orvane Tavi")
                                                         .client_type("public")
                                                         .scopes("s:a")
                                                         .scopes("s:b")
                                                         .issuer_url("https://issuer.test")
                                                         .build()),
       R"({"clientName":"Orvane Tavi","clientType":"public","issuerUrl":"https://issuer.test","scopes":["s:a","s:b"]})"},
      {"registration, every member", rc::ser_register_client_input(RegisterClientInput::builder()
                                                                        .scopes("z")
                                                                        .redirect_uris("http://127.0.0.1/cb")
                                                                        .grant_types("authorization_code")
                                                                        .grant_types("refresh_token")
                                                                        .issuer_url("i")
                                                                        .entitled_application_qel("q")
                                                                        .client_type("t")
                                                                        .client_name("n")
                                                                        .build()),
       R"({"clientName":"n","clientType":"t","entitledApplicationQel":"q","grantTypes":["authorization_code","refresh_token"],)"
       R"("issuerUrl":"i","redirectUris":["http://127.0.0.1/cb"],"scopes":["z"]})"},
      {"an empty list", rc::ser_register_client_input(RegisterClientInput::builder().set_scopes(std::vector<std::string>{}).build()),
       R"({"scopes":[]})"},
      {"device-code grant", ct::ser_create_token_input(CreateTokenInput::builder()
                                                           .grant_type("urn:ietf:params:oauth:grant-type:device_code")
                                                           .device_code("dc")
                                                           .client_secret("cs")
                                                           .client_id("ci")
                                                           .build()),
       R"({"clientId":"ci","clientSecret":"cs","deviceCode":"dc","grantType":"urn:ietf:params:oauth:grant-type:device_code"})"},
      {"refresh grant", ct::ser_create_token_input(
                            CreateTokenInput::builder().refresh_token("rt").grant_type("refresh_token").client_id("ci").client_secret("cs").build()),
       R"({"clientId":"ci","clientSecret":"cs","grantType":"refresh_token","refreshToken":"rt"})"},
      {"authorization-code grant", ct::ser_create_token_input(CreateTokenInput::builder()
                                                                  .redirect_uri("http://127.0.0.1:5/oauth/callback")
                                                                  .code_verifier("v")
                                                                  .code("c")
                                                                  .grant_type("authorization_code")
                                                                  .client_secret("cs")
                                                                  .client_id("ci")
                                                                  .scope("s")
                                                                  .build()),
       R"({"clientId":"ci","clientSecret":"cs","code":"c","codeVerifier":"v","grantType":"authorization_code",)"
       R"("redirectUri":"http://127.0.0.1:5/oauth/callback","scope":["s"]})"},
      {"device authorization", sda::ser_start_device_authorization_input(
                                   StartDeviceAuthorizationInput::builder().start_url("https://start.test/").client_id("ci").client_secret("cs").build()),
       R"({"clientId":"ci","clientSecret":"cs","startUrl":"https://start.test/"})"},
      {"nothing set", ct::ser_create_token_input(CreateTokenInput::builder().build()), "{}"},
      {"an empty text", sda::ser_start_device_authorization_input(StartDeviceAuthorizationInput::builder().client_id("").build()),
       R"({"clientId":""})"},
      {"escapes", sda::ser_start_device_authorization_input(
                      StartDeviceAuthorizationInput::builder().client_id("a\"b\\c\nd\te/f\xc3\xa9\x01").build()),
       R"({"clientId":"a\"b\\c\nd\te/f)" "\xc3\xa9" R"(\u0001"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.body, row.expected) << row.name;
}

// Calls the serializers directly, without the orchestrator, so the URI is still the bare path: no
// endpoint has been applied to it yet.
TEST(OidcRequestSerializer, PostsJsonToThePathWithItsLength) {
  ConfigBag bag = ConfigBag::base();
  // The framework hands inputs over type-erased, so the typed input is erased first and must be of
  // the type that this serializer's operation expects.
  auto request = create_token::CreateTokenRequestSerializer().serialize_input(Input::erase(CreateTokenInput{}), bag);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method().as_str(), "POST");
  EXPECT_EQ(request->uri().as_string(), "/token");
  EXPECT_EQ(request->headers().get("content-type"), "application/json");
  // The two bytes of "{}".
  EXPECT_EQ(request->headers().get("content-length"), "2");
  // The operation is not signed, so no credential header may appear.
  EXPECT_FALSE(request->headers().contains("authorization"));
  EXPECT_EQ(request->body().bytes(), "{}");

  auto reg = register_client::RegisterClientRequestSerializer().serialize_input(
      Input::erase(RegisterClientInput::builder().client_name("x").build()), bag);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->uri().as_string(), "/client/register");
  // The body is {"clientName":"x"}: two braces, twelve characters for the quoted key, a colon and
  // three for the quoted value make 18.
  EXPECT_EQ(reg->headers().get("content-length"), "18");
  auto dev = start_device_authorization::StartDeviceAuthorizationRequestSerializer().serialize_input(
      Input::erase(StartDeviceAuthorizationInput{}), bag);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->uri().as_string(), "/device_authorization");

  // The header settings may leave out the default content type.
  bag.interceptor_state().store_put(serialization_settings::HeaderSerializationSettings{}.with_skip_default_content_type(true));
  // The bag now holds the changed setting, so this request has to come after those that expect a
  // content type. Skipping the type leaves the length header in place.
  auto bare = create_token::CreateTokenRequestSerializer().serialize_input(Input::erase(CreateTokenInput{}), bag);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->headers().contains("content-type"));
  EXPECT_EQ(bare->headers().get("content-length"), "2");

  // These types are aliases of templates over a Spec, yet their debug form has to read as the
  // operation's own name and not as a template's.
  EXPECT_EQ(::base::debug_string(create_token::CreateTokenRequestSerializer()), "CreateTokenRequestSerializer");
  EXPECT_EQ(::base::debug_string(register_client::RegisterClientResponseDeserializer()), "RegisterClientResponseDeserializer");
  EXPECT_EQ(::base::debug_string(start_device_authorization::StartDeviceAuthorization()), "StartDeviceAuthorization");
}

// For the readers that are called directly, without a Response around them; pairs go in in the
// order given.
Headers headers(std::vector<std::pair<std::string, std::string>> pairs) {
  Headers h;
  for (auto& [k, v] : pairs) (void)h.insert(k, v);
  return h;
}

// The error text of a failed success read: the Unhandled error's cause.
std::string failure(const create_token::CreateTokenError& e) {
  // A non-fatal check, because the fatal ASSERT macros need a function that returns void. The
  // function therefore goes on and still returns a text.
  EXPECT_TRUE(e.is_unhandled());
  // The placeholder avoids dereferencing a null source and turns a missing cause into a readable
  // mismatch.
  return e.source() ? e.source()->to_string() : std::string("<no cause>");
}

// Feeds the generated success reader directly. The interesting member is expires_in, a plain
// 32-bit number that is 0 when absent, unlike the optional texts. A good row compares the number;
// a bad one looks for a fragment of the cause's text.
TEST(OidcSuccessReaders, TokenAndNumberTable) {
  const Headers none;
  struct Row {
    std::string body;
    std::optional<std::int32_t> expires_in;  // none: the read fails
    std::string error = {};
  };
  // Whole numbers written as 3600.0 are accepted and fractions are not. The two ends of the 32-bit
  // range pass, while 2147483648 and -2147483649, one step beyond, fail and do not wrap. The
  // strings "NaN" and "Infinity" fail as invalid numbers, whereas "3600" in quotes fails as a
  // parse error. An empty body reads as {}, and white space may follow the object but further
  // tokens may not.
  const Row rows[] = {
      {R"({"expiresIn":3600})", 3600},
      {R"({"expiresIn":3600.0})", 3600},
      {R"({"expiresIn":-2147483648})", std::numeric_limits<std::int32_t>::min()},
      {R"({"expiresIn":2147483647})", 2147483647},
      {R"({"expiresIn":null})", 0},
      {R"({})", 0},
      {"", 0},
      {"{}  \n\t ", 0},
      {R"({"expiresIn":3600.5})", std::nullopt, "invalid number"},
      {R"({"expiresIn":2147483648})", std::nullopt, "invalid number"},
      {R"({"expiresIn":-2147483649})", std::nullopt, "invalid number"},
      {R"({"expiresIn":"NaN"})", std::nullopt, "invalid number"},
      {R"({"expiresIn":"Infinity"})", std::nullopt, "invalid number"},
      {R"({"expiresIn":"3600"})", std::nullopt, "failed to parse JSON: "},
      {R"({"expiresIn":true})", std::nullopt, "expected ValueString, ValueNumber, or ValueNull"},
      {R"({"accessToken":5})", std::nullopt, "failed to parse JSON: expected ValueString or ValueNull"},
      {"[]", std::nullopt, "failed to parse JSON: expected StartObject"},
      {"null", std::nullopt, "failed to parse JSON: expected StartObject"},
      {"7", std::nullopt, "failed to parse JSON: expected StartObject"},
      {"{}{}", std::nullopt, "failed to parse JSON: found more JSON tokens after completing parsing"},
      {"{} x", std::nullopt, "found more JSON tokens after completing parsing"},
      {"{", std::nullopt, "failed to parse JSON: expected object key or end object, found: None"},
      {R"({"a\q":1})", std::nullopt, "failed to unescape JSON string"},
  };
  for (const Row& row : rows) {
    // The status is a fixed 200, so what varies between rows is the body alone.
    auto out = ct::de_create_token_http_response(200, none, row.body);
    if (row.expires_in) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(out) << row.body << ": " << failure(out.error());
      EXPECT_EQ(out->expires_in, *row.expires_in) << row.body;
    } else {
      // Fatal, so that error() below is not reached on a result that succeeded.
      ASSERT_FALSE(out) << row.body;
      // A substring search, in which an empty fragment would match everything; that is why each
      // failing row names one.
      EXPECT_NE(failure(out.error()).find(row.error), std::string::npos) << row.body << ": " << failure(out.error());
      // The failure arose in the reader and not in the service's answer, so there is no error code
      // to report.
      EXPECT_FALSE(out.error().meta().code()) << row.body;
    }
  }

  auto full = ct::de_create_token_http_response(
      200, none,
      R"({"accessToken":"at","tokenType":"Bearer","expiresIn":3600,"refreshToken":"rt",)"
      R"("extra":{"a":[1,{"b":[[],{}]}],"c":null},"idToken":"first","idToken":null,"tokenType":"Later","acc\u0065ssToken":"esc"})");
  ASSERT_TRUE(full) << failure(full.error());
  EXPECT_EQ(full->access_token, "esc");
  EXPECT_EQ(full->token_type, "Later");
  EXPECT_EQ(full->expires_in, 3600);
  EXPECT_EQ(full->refresh_token, "rt");
  EXPECT_EQ(full->id_token, std::nullopt);
  // The request id comes from the response headers, and this call passed none.
  EXPECT_EQ(full->request_id(), std::nullopt);
}

// Covers what the token reader cannot: the 64-bit members of the registration, and the request id
// taken from either of two headers.
TEST(OidcSuccessReaders, RegistrationDeviceAuthorizationAndRequestIds) {
  auto big = rc::de_register_client_http_response(
      200, headers({{"x-orv-request-id", "second"}, {"x-orvn-requestid", "first"}}),
      R"({"clientId":"id","clientSecret":"s","clientIdIssuedAt":1700000000,"clientSecretExpiresAt":9223372036854775807,)"
      R"("authorizationEndpoint":"https://a.test","tokenEndpoint":"https://t.test"})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->client_id, "id");
  EXPECT_EQ(big->client_id_issued_at, 1700000000);
  // The largest 64-bit value has to arrive exactly. A detour through a double would round it up to
  // 9223372036854775808, which no longer fits.
  EXPECT_EQ(big->client_secret_expires_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(big->authorization_endpoint, "https://a.test");
  EXPECT_EQ(big->token_endpoint, "https://t.test");
  // x-orvn-requestid wins over x-orv-request-id although it was inserted after it.
  EXPECT_EQ(big->request_id(), "first");

  // One more than the largest value fails and is not clamped to it.
  auto over = rc::de_register_client_http_response(200, Headers(), R"({"clientSecretExpiresAt":9223372036854775808})");
  ASSERT_FALSE(over);
  // Fatal, because the next line dereferences the source.
  ASSERT_NE(over.error().source(), nullptr);
  EXPECT_NE(over.error().source()->to_string().find("invalid number"), std::string::npos) << over.error().source()->to_string();
  auto negative = rc::de_register_client_http_response(200, Headers(), R"({"clientIdIssuedAt":-5,"clientSecretExpiresAt":null})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->client_id_issued_at, -5);
  // An explicit null counts as an absent number and gives 0.
  EXPECT_EQ(negative->client_secret_expires_at, 0);

  // Success with an empty body: the texts stay unset and the numbers become 0, so a 0 here can
  // also mean that the service sent nothing. With the preferred header missing, the other one
  // supplies the request id.
  auto empty = sda::de_start_device_authorization_http_response(200, headers({{"x-orv-request-id", "only"}}), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->device_code, std::nullopt);
  EXPECT_EQ(empty->expires_in, 0);
  EXPECT_EQ(empty->interval, 0);
  EXPECT_EQ(empty->request_id(), "only");
  auto device = sda::de_start_device_authorization_http_response(
      200, Headers(),
      R"({"deviceCode":"dc","userCode":"UC","verificationUri":"https://v.test","verificationUriComplete":"https://v.test?c=UC",)"
      R"("expiresIn":600,"interval":5})");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->user_code, "UC");
  EXPECT_EQ(device->verification_uri_complete, "https://v.test?c=UC");
  EXPECT_EQ(device->interval, 5);
}

// Takes the value of the status conversion unchecked, so a caller must pass a status that the type
// accepts. The fixed request id lets a test see that headers travel through to the output.
Response response(std::uint16_t status, std::string body) {
  Response r(nxr_trelk_runtime_api::http::StatusCode::try_from(status).value(), nxr_trelk_types::body::SdkBody(std::move(body)));
  (void)r.headers_mut().insert("x-orvn-requestid", "rid");
  return r;
}

// Sends the same well-formed token body with each status, so that nothing but the status can
// explain the different outcomes.
TEST(OidcResponseDeserializer, OnlyA2xxStatusReachesTheSuccessReader) {
  const std::string token = R"({"accessToken":"at","expiresIn":1})";
  // Both ends of the success range and one value inside it.
  for (std::uint16_t status : {200, 201, 299}) {
    auto out = create_token::CreateTokenResponseDeserializer().deserialize_nonstreaming(response(status, token));
    ASSERT_TRUE(out) << status;
    // The deserializer returns a type-erased output, and the downcast consumes it, hence the move.
    auto typed = std::move(*out).downcast<CreateTokenOutput>();
    ASSERT_TRUE(typed) << status;
    EXPECT_EQ(typed->access_token, "at");
    EXPECT_EQ(typed->request_id(), "rid");
  }
  // 199 and 300 are the direct neighbours of the success range; 400 and 500 are the usual error
  // classes.
  for (std::uint16_t status : {199, 300, 400, 500}) {
    auto out = create_token::CreateTokenResponseDeserializer().deserialize_nonstreaming(response(status, token));
    ASSERT_FALSE(out) << status;
    // Two steps lead to the typed error: first out of the orchestrator's error, which may be of
    // another kind, then out of the erased operation error. Each may give null and is checked
    // before use.
    const auto* erased = out.error().as_operation_error();
    ASSERT_NE(erased, nullptr) << status;
    const auto* typed = erased->downcast_ref<create_token::CreateTokenError>();
    ASSERT_NE(typed, nullptr) << status;
    // The body is a token and names no error code, so the error reader has no shape to choose.
    EXPECT_TRUE(typed->is_unhandled()) << status;
  }
  // A modelled error answer becomes its shape.
  auto r = response(400, R"({"error":"authorization_pending"})");
  (void)r.headers_mut().insert("x-orvn-errortype", "AuthorizationPendingException");
  // The header carries the name of the shape, the body only the OAuth code
  // "authorization_pending".
  auto pending = create_token::CreateTokenResponseDeserializer().deserialize_nonstreaming(r);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().as_operation_error()->downcast_ref<create_token::CreateTokenError>()->is_authorization_pending_exception());
}

// Compares whole debug texts where the member order matters, and fragments where only one member
// does.
TEST(OidcRecords, DebugFormsHideTheSecretsSetOrNot) {
  // The quotes belong to the printed mark. It stands without Some(...), so a set secret cannot be
  // told from an unset one.
  const std::string R = "\"*** Sensitive Data Redacted ***\"";
  auto input = CreateTokenInput::builder().client_id("cid").client_secret("SECRET").grant_type("refresh_token")
                   .refresh_token("REFRESH").code("CODE").device_code("DEVICE").build();
  const std::string shown = ::base::debug_string(input);
  // The code verifier was not set and still prints the mark, while the unset scope, which is no
  // secret, prints None. The member order is that of the input table, with grant_type third, and
  // not the alphabetical order of the body.
  EXPECT_EQ(shown, "CreateTokenInput { client_id: Some(\"cid\"), client_secret: " + R + ", grant_type: Some(\"refresh_token\"), device_code: " +
                       R + ", code: " + R + ", refresh_token: " + R + ", scope: None, redirect_uri: None, code_verifier: " + R + " }");

  CreateTokenOutput out;
  out.access_token = "ACCESS";
  out.token_type = "Bearer";
  out.expires_in = 3600;
  out.refresh_token = "REFRESH";
  out.id_token = "ID";
  const std::string out_shown = ::base::debug_string(out);
  // expires_in prints as a bare number because it is not optional, and the request id follows the
  // table's members.
  EXPECT_EQ(out_shown, "CreateTokenOutput { access_token: " + R + ", token_type: Some(\"Bearer\"), expires_in: 3600, refresh_token: " + R +
                           ", id_token: " + R + ", _request_id: None }");

  register_client::RegisterClientOutput reg;
  reg.client_id = "cid";
  reg.client_secret = "S";
  EXPECT_NE(::base::debug_string(reg).find("client_secret: " + R), std::string::npos);
  EXPECT_NE(::base::debug_string(reg).find("client_id: Some(\"cid\")"), std::string::npos);
  EXPECT_NE(::base::debug_string(StartDeviceAuthorizationInput::builder().client_secret("S").build()).find("client_secret: " + R),
            std::string::npos);
  start_device_authorization::StartDeviceAuthorizationOutput dev;
  dev.device_code = "DEVICE";
  dev.user_code = "UC";
  // Searches for the value itself, so it would be found wherever it was printed. The user code, by
  // contrast, is meant to be shown to the user and stays readable.
  EXPECT_EQ(::base::debug_string(dev).find("DEVICE"), std::string::npos);
  EXPECT_NE(::base::debug_string(dev).find("user_code: Some(\"UC\")"), std::string::npos);
  EXPECT_NE(::base::debug_string(RegisterClientInput::builder().client_name("N").build()).find("client_name: Some(\"N\")"), std::string::npos);
}

// A client of the fake service: the endpoint URL is the fake's, the HTTP client trusts the test
// CA, retries wait at most a millisecond.
client::Client client_of(const testdata::FakeOidc& fake,
                         nxr_trelk_types::retry::RetryConfig retry = nxr_trelk_types::retry::RetryConfig::standard()) {
  // Only the two backoff times of the given retry configuration are replaced, so the mode the
  // caller chose is kept.
  auto sdk = nxr_types::sdk_config::SdkConfig::builder()
                 .behavior_version(BehaviorVersion::latest())
                 .region(nxr_types::region::Region::from_static("na-east-1"))
                 .endpoint_url(fake.url())
                 .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
                 .retry_config(retry.with_initial_backoff(1ms).with_max_backoff(1ms))
                 .build();
  return client::Client::new_(sdk);
}

// Walks through the device flow, in which each call needs the answer of the one before:
// registration gives the id and secret, authorization the device code, and the token call uses all
// three. The fatal checks in between keep a failed step from being dereferenced by the next.
TEST(OidcCalls, RegisterAuthorizeAndPollAgainstTheFakeService) {
  testdata::FakeOidc fake;
  // Adaptive and not the helper's default, because the user-agent check in the loop below looks
  // for the letter of this mode.
  auto client = client_of(fake, nxr_trelk_types::retry::RetryConfig::adaptive());

  // block_on waits for the call to finish, so the calls run one after another and the fake records
  // them in a fixed order.
  auto registered = base::block_on(client.register_client().client_name("Orvane Tavi").client_type("public").scopes("s:a").send());
  ASSERT_TRUE(registered) << base::debug_string(registered.error());
  EXPECT_EQ(registered->client_id, "fake-client-id");
  EXPECT_EQ(registered->client_secret, "fake-client-secret");
  EXPECT_GT(registered->client_secret_expires_at, 0);
  ASSERT_TRUE(registered->request_id());
  EXPECT_TRUE(registered->request_id()->starts_with("fake-request-"));

  auto started = base::block_on(client.start_device_authorization()
                                    .client_id(*registered->client_id)
                                    .client_secret(*registered->client_secret)
                                    .start_url("https://start.test/")
                                    .send());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->device_code, "fake-device-code");
  EXPECT_EQ(started->interval, 1);

  auto token = base::block_on(client.create_token()
                                  .client_id(*registered->client_id)
                                  .client_secret(*registered->client_secret)
                                  .grant_type("urn:ietf:params:oauth:grant-type:device_code")
                                  .device_code(*started->device_code)
                                  .send());
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->access_token->starts_with("fake-access-token-"));
  EXPECT_EQ(token->token_type, "Bearer");
  EXPECT_EQ(token->expires_in, 3600);

  const auto requests = fake.requests();
  // Exactly three requests also means that no call was retried. The check is fatal because the
  // loop indexes up to 2.
  ASSERT_EQ(requests.size(), 3u);
  const char* paths[] = {"/client/register", "/device_authorization", "/token"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], paths[i]);
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    // Compares the header with the size of the body that arrived, so it holds for each operation
    // without a number per request.
    EXPECT_EQ(r["headers"]["content-length"], std::to_string(r["body"].get<std::string>().size()));
    // On a failure the whole recorded request is printed, to show where the header came from.
    EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
    // The retry mode reaches the user agent's metrics: adaptive, and not standard.
    const std::string ua = r["headers"].value("x-orv-user-agent", "");
    EXPECT_NE(ua.find("m/"), std::string::npos) << ua;
    // The search starts at the metrics part, since an F earlier in the agent text would say
    // nothing about the retry mode.
    EXPECT_NE(ua.substr(ua.find("m/")).find('F'), std::string::npos) << ua;
    EXPECT_NE(ua.find("api/oidc/1.89.0"), std::string::npos) << ua;
  }
  EXPECT_EQ(requests[0]["body"], R"({"clientName":"Orvane Tavi","clientType":"public","scopes":["s:a"]})");
  // What arrived over the connection is the writer's text unchanged: deviceCode stands before
  // grantType although the builder set them the other way round.
  EXPECT_EQ(requests[2]["body"],
            R"({"clientId":"fake-client-id","clientSecret":"fake-client-secret","deviceCode":"fake-device-code",)"
            R"("grantType":"urn:ietf:params:oauth:grant-type:device_code"})");
}

// The number of requests the fake has seen tells whether a call was retried: three when the client
// used up its attempts, one when it gave up at once.
TEST(OidcCalls, RetriesFollowTheStatusAndTheErrorCode) {
  const std::string internal =
      R"({"status":500,"headers":{"x-orvn-errortype":"InternalServerException"},"json":{"error":"server_error"}})";
  const std::string html = R"({"status":503,"headers":{"content-type":"text/html"},"body":"<html>busy</html>"})";
  const std::string slow = R"({"status":400,"headers":{"x-orvn-errortype":"SlowDownException"},"json":{"error":"slow_down"}})";
  {
    // One answer for each attempt of the standard mode, which makes a first try and two retries.
    testdata::FakeOidc fake({{"/token", {internal, internal, internal}}});
    auto r = base::block_on(client_of(fake).create_token().grant_type("refresh_token").refresh_token("r").send());
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().as_service_error(), nullptr) << r.error().to_string();
    // After the last attempt the caller still receives the modelled shape, so it can react to the
    // kind of error.
    EXPECT_NE(r.error().as_service_error()->err().as<types::error::InternalServerException>(), nullptr);
    EXPECT_EQ(fake.requests().size(), 3u);
  }
  {
    // An HTML page holds no error code, so the 503 status by itself has to cause the retries. The
    // error that remains is Unhandled.
    testdata::FakeOidc fake({{"/token", {html, html, html}}});
    auto r = base::block_on(client_of(fake).create_token().grant_type("refresh_token").refresh_token("r").send());
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().as_service_error(), nullptr);
    EXPECT_TRUE(r.error().as_service_error()->err().is_unhandled());
    EXPECT_EQ(fake.requests().size(), 3u);
  }
  {
    // Neither the status 400 nor this error code leads to a retry, so a single scripted answer is
    // enough. The caller gets the error at once and does its own backing off.
    testdata::FakeOidc fake({{"/token", {slow}}});
    auto r = base::block_on(client_of(fake).create_token().grant_type("refresh_token").refresh_token("r").send());
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().as_service_error(), nullptr);
    EXPECT_TRUE(r.error().as_service_error()->err().is_slow_down_exception());
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

// Sends marked secrets through requests and responses and then searches the complete log for them.
// The last checks show that the bodies really were traced, without which an empty log would pass
// too.
TEST(OidcCalls, TraceLogsKeepEverySecretOut) {
  // Each secret has its own text, so a failure names the one that was found.
  const std::string secret = "SENTINEL-CLIENT-SECRET", access = "SENTINEL-ACCESS", refresh = "SENTINEL-REFRESH",
                    id = "SENTINEL-ID", verifier = "SENTINEL-VERIFIER", code = "SENTINEL-CODE", device = "SENTINEL-DEVICE";
  // A path's answers are used in order: the first token call gets every kind of token, the second
  // an access token alone. The device authorization path is not scripted and gets the fake's own
  // answer, whose device code is looked for at the end.
  testdata::FakeOidc fake({{"/client/register", {R"({"status":200,"json":{"clientId":"cid","clientSecret":")" + secret + R"("}})"}},
                           {"/token",
                            {R"({"status":200,"json":{"accessToken":")" + access + R"(","refreshToken":")" + refresh +
                                 R"(","idToken":")" + id + R"(","tokenType":"Bearer","expiresIn":60}})",
                             R"({"status":200,"json":{"accessToken":")" + access + R"("}})"}}});
  // Cleared so that a value in the surrounding environment cannot change what is traced.
  test_support::ScopedEnv no_bodies("LOG_SENSITIVE_BODIES", std::nullopt);
  // Starts before the client exists, so that its creation and the calls are captured.
  test_support::PlainLogCapture log;
  auto client = client_of(fake);
  auto reg = base::block_on(client.register_client().client_name("n").send());
  ASSERT_TRUE(reg);
  auto dev = base::block_on(client.start_device_authorization().client_id("cid").client_secret("sda-secret").send());
  ASSERT_TRUE(dev);
  // This call puts the authorization code and the verifier into a request body; the next one does
  // the same for the refresh token and the device code.
  auto pkce = base::block_on(client.create_token()
                                 .client_id("cid")
                                 .client_secret(secret)
                                 .grant_type("authorization_code")
                                 .code(code)
                                 .code_verifier(verifier)
                                 .redirect_uri("http://127.0.0.1:1/oauth/callback")
                                 .send());
  ASSERT_TRUE(pkce);
  auto poll = base::block_on(client.create_token().client_id("cid").client_secret(secret).grant_type("refresh_token")
                                 .refresh_token(refresh).device_code(device).send());
  ASSERT_TRUE(poll);
  const std::string text = log.text();
  // The client secret travels both ways, in the registration's answer and in the token requests,
  // so this one search covers both directions.
  for (const std::string& s : {secret, access, refresh, id, verifier, code, device}) {
    EXPECT_EQ(text.find(s), std::string::npos) << s;
  }
  // The calls were traced, each in its span with a seven-digit invocation id.
  EXPECT_NE(text.find("SSO OIDC.CreateToken"), std::string::npos) << text.substr(0, 3000);
  std::smatch m;
  // Accepts the field as name=value or name: value, with or without a quote before the number, so
  // the check does not hang on one log format.
  const std::regex id_field("sdk_invocation_id[=:] ?\"?([0-9]+)");
  ASSERT_TRUE(std::regex_search(text, m, id_field)) << text.substr(0, 2000);
  // Group 1 holds the digits alone, without the field name or quote.
  EXPECT_EQ(m[1].str().size(), 7u) << m[0];
  // Finding this code proves that response bodies reach the log at all, which gives the searches
  // above their meaning.
  EXPECT_NE(text.find("fake-device-code"), std::string::npos) << "the device authorization's answer is not redacted";
  EXPECT_NE(text.find("** REDACTED **"), std::string::npos) << "the bodies that carry secrets were traced redacted";
}

}  // namespace
}  // namespace nxr_sdk_oidc::operation

namespace nxr_sdk_oidc::operation {
namespace {

// Each operation's endpoint-parameter interceptor is the shared one under its own names; a call
// resolves its endpoint through it (the calls above reach the fake's endpoint URL).
TEST(OidcEndpointParamsInterceptors, NamedAfterTheirOperations) {
  // The interceptor is one template over a small parameter struct, so its name has to come from
  // that struct's constant.
  EXPECT_EQ(create_token::CreateTokenEndpointParamsInterceptor().name(), "CreateTokenEndpointParamsInterceptor");
  EXPECT_EQ(register_client::RegisterClientEndpointParamsInterceptor().name(), "RegisterClientEndpointParamsInterceptor");
  EXPECT_EQ(start_device_authorization::StartDeviceAuthorizationEndpointParamsInterceptor().name(),
            "StartDeviceAuthorizationEndpointParamsInterceptor");
  EXPECT_EQ(create_token::CreateTokenEndpointParams::input_name, "CreateTokenInput");
  EXPECT_EQ(register_client::RegisterClientEndpointParams::input_name, "RegisterClientInput");
  EXPECT_EQ(start_device_authorization::StartDeviceAuthorizationEndpointParams::input_name, "StartDeviceAuthorizationInput");

  // The operation value's layer and components, in their order.
  const create_token::CreateToken op;
  // The operation value acts as a runtime plugin: its configuration comes as a layer, its
  // interceptors and classifiers through runtime_components further down.
  auto layer = op.config();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name(), "CreateToken");
  const std::string shown = ::base::debug_string(*layer);
  // Looked up as substrings of the layer's debug text, so this loop requires that the items are
  // present but does not fix their order. The two Sensitive markers correspond to the Spec's
  // flags.
  for (const char* item : {"CreateTokenRequestSerializer", "CreateTokenResponseDeserializer", "AuthSchemeOptionResolverParams",
                           "SensitiveOutput", "SensitiveInput", "Metadata"}) {
    EXPECT_NE(shown.find(item), std::string::npos) << item << " in " << shown;
  }
  // The counterpart: an operation whose output is not marked sensitive gets no such item, so the
  // marker is not added to every layer.
  EXPECT_EQ(::base::debug_string(*start_device_authorization::StartDeviceAuthorization().config()).find("SensitiveOutput"),
            std::string::npos);
  auto components = op.runtime_components(nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("x"));
  std::vector<std::string> names;
  for (const auto& i : components.get().interceptors()) names.emplace_back(i.name());
  // Compares the complete list in order, so an interceptor that is added, dropped or moved has to
  // be changed here too.
  EXPECT_EQ(names, (std::vector<std::string>{"StalledStreamProtectionInterceptor", "CreateTokenEndpointParamsInterceptor"}));
  std::vector<std::string> classifiers;
  for (const auto& c : components.get().retry_classifiers()) classifiers.emplace_back(::base::debug_string(c).substr(0, 20));
  // Retry classifiers judge which failures are tried again, so a change in their number may also
  // change the request counts tested above.
  ASSERT_EQ(classifiers.size(), 3u);
}

}  // namespace
}  // namespace nxr_sdk_oidc::operation
