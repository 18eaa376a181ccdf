// The identity-pool wire functions: the request bodies and headers, the success readers with
// their edge cases, the status routing, the error dispatch and the debug forms.
#include "nxr_sdk_pelvaneidentity/protocol_serde.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nxr_runtime/client_plugins.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_sdk_pelvaneidentity::protocol_serde {
namespace {

using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_types::config_bag::ConfigBag;
using operation::get_credentials_for_identity::GetCredentialsForIdentityError;
using operation::get_credentials_for_identity::GetCredentialsForIdentityInput;
using operation::get_id::GetIdError;
using operation::get_id::GetIdInput;
namespace gcfi = shape_get_credentials_for_identity;

TEST(PelvaneRequestBodies, CompactInMemberOrderWithUnsetMembersLeftOut) {
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {"the program's GetId", shape_get_id::ser_get_id_input(GetIdInput::builder().set_identity_pool_id("us-east-1:p").build()),
       R"({"IdentityPoolId":"us-east-1:p"})"},
      {"an empty GetId", shape_get_id::ser_get_id_input(GetIdInput{}), "{}"},
      {"every GetId member",
       shape_get_id::ser_get_id_input(GetIdInput::builder()
                                          .set_logins(operation::get_id::Logins{{"b", "2"}, {"a", "1"}})
                                          .set_identity_pool_id("p")
                                          .set_account_id("acct")
                                          .build()),
       R"({"AccountId":"acct","IdentityPoolId":"p","Logins":{"a":"1","b":"2"}})"},
      {"the program's GetCredentialsForIdentity",
       gcfi::ser_get_credentials_for_identity_input(GetCredentialsForIdentityInput::builder().set_identity_id("us-east-1:i").build()),
       R"({"IdentityId":"us-east-1:i"})"},
      {"Logins between IdentityId and CustomRoleQel",
       gcfi::ser_get_credentials_for_identity_input(GetCredentialsForIdentityInput::builder()
                                                        .set_custom_role_qel("qel:role")
                                                        .set_logins(operation::get_id::Logins{{"idp.test", "tok1"}, {"other.test", "tok2"}})
                                                        .set_identity_id("i")
                                                        .build()),
       R"({"IdentityId":"i","Logins":{"idp.test":"tok1","other.test":"tok2"},"CustomRoleQel":"qel:role"})"},
      {"an empty map", gcfi::ser_get_credentials_for_identity_input(GetCredentialsForIdentityInput::builder().set_logins(operation::get_id::Logins{}).build()),
       R"({"Logins":{}})"},
      {"escapes", shape_get_id::ser_get_id_input(GetIdInput::builder().set_identity_pool_id("a\"b\\c\n\x01").build()),
       R"({"IdentityPoolId":"a\"b\\c\n\u0001"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.body, row.expected) << row.name;
}

TEST(PelvaneRequestSerializer, PostsJson11ToTheRootWithTheTargetAndLength) {
  ConfigBag bag = ConfigBag::base();
  auto get_id = operation::get_id::GetIdRequestSerializer().serialize_input(Input::erase(GetIdInput{}), bag);
  ASSERT_TRUE(get_id);
  EXPECT_EQ(get_id->method().as_str(), "POST");
  EXPECT_EQ(get_id->uri().as_string(), "/");
  EXPECT_EQ(get_id->headers().get("content-type"), "application/x-orv-json-1.1");
  EXPECT_EQ(get_id->headers().get("x-orv-target"), "NXRPelvaneIdentityService.GetId");
  EXPECT_EQ(get_id->headers().get("content-length"), "2");
  EXPECT_FALSE(get_id->headers().contains("authorization"));
  EXPECT_EQ(get_id->body().bytes(), "{}");
  std::vector<std::string> names;
  for (const auto& [name, value] : get_id->headers()) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-orv-target", "content-length"}));

  auto credentials = operation::get_credentials_for_identity::GetCredentialsForIdentityRequestSerializer().serialize_input(
      Input::erase(GetCredentialsForIdentityInput::builder().set_identity_id("us-east-1:abc").build()), bag);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->headers().get("x-orv-target"), "NXRPelvaneIdentityService.GetCredentialsForIdentity");
  EXPECT_EQ(credentials->headers().get("content-length"), "30");
  EXPECT_EQ(credentials->body().bytes(), R"({"IdentityId":"us-east-1:abc"})");

  // The settings may leave the content headers out; the target stays.
  ConfigBag skipping = ConfigBag::base();
  skipping.interceptor_state().store_put(nxr_runtime::client_plugins::HeaderSerializationSettings{}
                                             .with_skip_default_content_length(true)
                                             .with_skip_default_content_type(true));
  auto bare = operation::get_id::GetIdRequestSerializer().serialize_input(Input::erase(GetIdInput{}), skipping);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->headers().contains("content-length"));
  EXPECT_FALSE(bare->headers().contains("content-type"));
  EXPECT_EQ(bare->headers().get("x-orv-target"), "NXRPelvaneIdentityService.GetId");
}

nxr_trelk_runtime_api::http::Headers request_id_headers() {
  nxr_trelk_runtime_api::http::Headers h;
  (void)h.insert("x-orvn-requestid", "rid-1");
  return h;
}

// What a GetCredentialsForIdentity success body reads as: its members, or the unhandled error's
// cause.
std::string read_credentials_body(std::string_view body) {
  auto out = gcfi::de_get_credentials_for_identity_http_response(200, request_id_headers(), body);
  if (!out) {
    EXPECT_TRUE(out.error().is_unhandled());
    EXPECT_EQ(out.error().to_string(), "unhandled error");
    EXPECT_FALSE(out.error().meta().code());
    return "error: " + (out.error().source() ? out.error().source()->message() : std::string("none"));
  }
  EXPECT_EQ(out->request_id(), "rid-1");
  std::string text = "id=" + out->identity_id.value_or("-");
  if (!out->credentials) return text + " credentials=-";
  const auto& c = *out->credentials;
  text += " key=" + c.access_key_id.value_or("-") + " secret=" + c.secret_key.value_or("-") +
          " token=" + c.session_token.value_or("-");
  if (c.expiration) text += " exp=" + std::to_string(c.expiration->secs()) + "," + std::to_string(c.expiration->subsec_nanos());
  return text;
}

TEST(PelvaneSuccessReaders, Table) {
  const std::string only = "Error at offset 29: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `";
  struct Row {
    std::string body, expected;
  } rows[] = {
      {"", "id=- credentials=-"},
      {"{}  \n", "id=- credentials=-"},
      {R"({"IdentityId":null})", "id=- credentials=-"},
      {R"({"IdentityId":"us-east-1:a"})", "id=us-east-1:a credentials=-"},
      {R"({"Identity\u0049d":"escaped"})", "id=escaped credentials=-"},
      {R"({"identityid":"x"})", "id=- credentials=-"},
      {R"({"IdentityId":"a","IdentityId":"b"})", "id=b credentials=-"},
      {R"({"IdentityId":"a","IdentityId":null})", "id=- credentials=-"},
      {R"({"x":{"a":[1,{"b":null}],"c":"d"},"IdentityId":"i","y":[[]]})", "id=i credentials=-"},
      {R"({"__type":"NotAuthorizedException","message":"m"})", "id=- credentials=-"},
      {R"({"IdentityId":"a\n\u00e9"})", "id=a\n\xc3\xa9 credentials=-"},
      {R"({"Credentials":null})", "id=- credentials=-"},
      {R"({"Credentials":{}})", "id=- key=- secret=- token=-"},
      {R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST","Expiration":60,"Other":[1]}})",
       "id=- key=AK secret=SK token=ST exp=60,0"},
      {R"({"Credentials":{"Expiration":60.25}})", "id=- key=- secret=- token=- exp=60,250000000"},
      {R"({"Credentials":{"Expiration":-1.5}})", "id=- key=- secret=- token=- exp=-2,500000000"},
      {R"({"Credentials":{"Expiration":1700000000}})", "id=- key=- secret=- token=- exp=1700000000,0"},
      {R"({"Credentials":{"Expiration":null}})", "id=- key=- secret=- token=-"},
      {R"({"Credentials":{"Expiration":5,"Expiration":7}})", "id=- key=- secret=- token=- exp=7,0"},
      {R"({"IdentityId":"a"} x)", "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"IdentityId":"a"}{})", "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"Credentials":"AK"})", "error: failed to parse JSON: expected start object or null"},
      {R"({"Credentials":{"Expiration":"NaN"}})", "error: failed to parse JSON: NaN is not a valid epoch"},
      {R"({"Credentials":{"Expiration":"Infinity"}})", "error: failed to parse JSON: infinity is not a valid epoch"},
      {R"({"Credentials":{"Expiration":"2024-01-01T00:00:00Z"}})", "error: " + only + "2024-01-01T00:00:00Z`"},
      {R"({"Credentials":{"Expiration":true}})", "error: failed to parse JSON: expected ValueString, ValueNumber, or ValueNull"},
      {R"({"IdentityId":5})", "error: failed to parse JSON: expected ValueString or ValueNull"},
      {R"({"IdentityId":"a")", "error: failed to parse JSON: expected object key or end object, found: None"},
      {"[]", "error: Error at offset 0: failed to parse JSON: expected StartObject"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_credentials_body(row.body), row.expected) << row.body;

  // GetId reads only its identity id.
  auto id = shape_get_id::de_get_id_http_response(200, request_id_headers(), R"({"IdentityId":"g","Credentials":"skipped"})");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->identity_id, "g");
  EXPECT_EQ(id->request_id(), "rid-1");
  auto bad = shape_get_id::de_get_id_http_response(200, {}, "{} 1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_unhandled());
  auto empty = shape_get_id::de_get_id_http_response(200, {}, "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->identity_id);
  EXPECT_FALSE(empty->request_id());
}

nxr_trelk_runtime_api::http::Response response(std::uint16_t status, std::string body) {
  nxr_trelk_runtime_api::http::Response r(nxr_trelk_runtime_api::http::StatusCode::try_from(status).value(),
                                          nxr_trelk_types::body::SdkBody(std::move(body)));
  (void)r.headers_mut().insert("x-orvn-requestid", "rid");
  return r;
}

TEST(PelvaneResponseDeserializer, OnlyA2xxStatusReachesTheSuccessReader) {
  using operation::get_id::GetIdOutput;
  for (std::uint16_t status : {200, 201, 299}) {
    auto out = operation::get_id::GetIdResponseDeserializer().deserialize_nonstreaming(response(status, R"({"IdentityId":"x"})"));
    ASSERT_TRUE(out) << status;
    auto typed = std::move(*out).downcast<GetIdOutput>();
    ASSERT_TRUE(typed) << status;
    EXPECT_EQ(typed->identity_id, "x");
  }
  for (std::uint16_t status : {199, 300, 400, 500}) {
    auto out = operation::get_id::GetIdResponseDeserializer().deserialize_nonstreaming(
        response(status, R"({"__type":"NotAuthorizedException","message":"no"})"));
    ASSERT_FALSE(out) << status;
    const auto* typed = out.error().as_operation_error()->downcast_ref<GetIdError>();
    ASSERT_NE(typed, nullptr) << status;
    EXPECT_EQ(typed->to_string(), "NotAuthorizedException: no") << status;
  }
}

// How an error answer of each operation reads: "<display> | code | message | request id".
template <class Error>
std::string describe(const Error& e) {
  const auto& m = e.meta();
  return e.to_string() + " | " + std::string(m.code().value_or("-")) + " | " + std::string(m.message().value_or("-")) + " | " +
         std::string(m.extra("nxr_request_id").value_or("-"));
}

TEST(PelvaneErrors, DispatchTable) {
  struct Row {
    std::string header_code;  // "x-orvn-errortype", empty for none
    std::string body;
    std::string get_id, get_credentials;
  } rows[] = {
      {"", "", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"NotAuthorizedException", "", "NotAuthorizedException | NotAuthorizedException | - | rid",
       "NotAuthorizedException | NotAuthorizedException | - | rid"},
      {"", R"({"__type":"NotAuthorizedException","Message":"capital"})",
       "NotAuthorizedException: capital | NotAuthorizedException | capital | rid",
       "NotAuthorizedException: capital | NotAuthorizedException | capital | rid"},
      {"", R"({"__type":"NotAuthorizedException","message":null,"Message":"text"})",
       "NotAuthorizedException: text | NotAuthorizedException | text | rid",
       "NotAuthorizedException: text | NotAuthorizedException | text | rid"},
      {"", R"({"__type":"NotAuthorizedException","message":"a","message":null})",
       "NotAuthorizedException: a | NotAuthorizedException | a | rid", "NotAuthorizedException: a | NotAuthorizedException | a | rid"},
      {"", R"({"__type":"ResourceNotFoundException","mess\u0061ge":"escaped"})",
       "ResourceNotFoundException: escaped | ResourceNotFoundException | - | rid",
       "ResourceNotFoundException: escaped | ResourceNotFoundException | - | rid"},
      {"", R"({"__type":"NotAuthorizedException","message":""})", "NotAuthorizedException:  | NotAuthorizedException |  | rid",
       "NotAuthorizedException:  | NotAuthorizedException |  | rid"},
      {"", R"({"__type":"NotAuthorizedException","message":5})", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"NotAuthorizedException", "  \n", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"NotAuthorizedException", "[]", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"", "[]", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"", R"({"__type":":"})", "unhandled error () |  | - | rid", "unhandled error () |  | - | rid"},
      {"", R"({"__type":"notauthorizedexception"})", "unhandled error (notauthorizedexception) | notauthorizedexception | - | rid",
       "unhandled error (notauthorizedexception) | notauthorizedexception | - | rid"},
      {"", R"({"__type":"ns.pool#ResourceNotFoundException:http://detail","message":"gone"})",
       "ResourceNotFoundException: gone | ResourceNotFoundException | gone | rid",
       "ResourceNotFoundException: gone | ResourceNotFoundException | gone | rid"},
      {"TooManyRequestsException", R"({"__type":"NotAuthorizedException"})",
       "TooManyRequestsException | TooManyRequestsException | - | rid", "TooManyRequestsException | TooManyRequestsException | - | rid"},
      {"", R"({"code":"InternalErrorException","__type":"NotAuthorizedException"})",
       "InternalErrorException | InternalErrorException | - | rid", "InternalErrorException | InternalErrorException | - | rid"},
      {"", R"({"__type":"LimitExceededException","message":"slow"})", "LimitExceededException: slow | LimitExceededException | slow | rid",
       "unhandled error (LimitExceededException) | LimitExceededException | slow | rid"},
      {"", R"({"__type":"InvalidIdentityPoolConfigurationException"})",
       "unhandled error (InvalidIdentityPoolConfigurationException) | InvalidIdentityPoolConfigurationException | - | rid",
       "InvalidIdentityPoolConfigurationException | InvalidIdentityPoolConfigurationException | - | rid"},
      {"", R"({"__type":"NotAuthorizedException"} x)", "unhandled error | - | - | -", "unhandled error | - | - | -"},
      {"", R"({"__type":"NotAuthorizedException"}  )", "NotAuthorizedException | NotAuthorizedException | - | rid",
       "NotAuthorizedException | NotAuthorizedException | - | rid"},
  };
  for (const auto& row : rows) {
    for (bool with_id : {true, false}) {
      nxr_trelk_runtime_api::http::Headers headers;
      if (with_id) (void)headers.insert("x-orvn-requestid", "rid");
      if (!row.header_code.empty()) (void)headers.insert("x-orvn-errortype", row.header_code);
      auto strip = [&](std::string s) {
        if (!with_id && s.ends_with(" | rid")) s.replace(s.size() - 3, 3, "-");
        return s;
      };
      EXPECT_EQ(describe(shape_get_id::de_get_id_http_error(400, headers, row.body)), strip(row.get_id)) << row.body;
      EXPECT_EQ(describe(gcfi::de_get_credentials_for_identity_http_error(400, headers, row.body)), strip(row.get_credentials))
          << row.body;
    }
  }
}

TEST(PelvaneErrors, CausesOfTheUnhandledErrors) {
  nxr_trelk_runtime_api::http::Headers headers;
  (void)headers.insert("x-orvn-requestid", "rid");
  auto cause = [&](std::string_view body, std::string_view code = "") {
    nxr_trelk_runtime_api::http::Headers h = headers;
    if (!code.empty()) (void)h.insert("x-orvn-errortype", code);
    auto e = shape_get_id::de_get_id_http_error(400, h, body);
    EXPECT_TRUE(e.is_unhandled());
    return e.source() ? e.source()->message() : std::string("none");
  };
  // No code: the metadata is the cause, its request id with it.
  EXPECT_EQ(cause("", ""), "Error { nxr_request_id: \"rid\" }");
  EXPECT_EQ(cause(R"({"__type":"NotAuthorizedException","message":5})"), "failed to parse JSON: expected ValueString or ValueNull");
  EXPECT_EQ(cause(" ", "NotAuthorizedException"), "failed to parse JSON: expected StartObject");
  EXPECT_EQ(cause("[]", "NotAuthorizedException"), "Error at offset 0: failed to parse JSON: expected StartObject");
  EXPECT_EQ(cause(R"({"__type":"X"} 1)"), "failed to parse JSON: found more JSON tokens after completing parsing");

  // The modelled record is the source of a modelled error; `generic` has the metadata.
  auto modelled = shape_get_id::de_get_id_http_error(400, headers, R"({"__type":"ResourceConflictException","message":"m"})");
  ASSERT_NE(modelled.as<types::error::ResourceConflictException>(), nullptr);
  ASSERT_NE(modelled.source(), nullptr);
  EXPECT_EQ(modelled.source()->message(), "ResourceConflictException: m");
  EXPECT_EQ(modelled.as<types::error::ResourceConflictException>()->get_message(), "m");
  auto generic = gcfi::de_get_credentials_for_identity_http_error(400, headers, R"({"__type":"Throttling"})");
  ASSERT_TRUE(generic.is_unhandled());
  EXPECT_EQ(generic.source()->message(), "Error { code: \"Throttling\", nxr_request_id: \"rid\" }");
}

TEST(PelvaneExceptionReaders, MessageOnlyAndEmptyBodies) {
  auto read = [](std::string_view body) -> std::string {
    auto b = shape_not_authorized_exception::de_not_authorized_exception_json_err(body, types::error::NotAuthorizedException::builder());
    if (!b) return "error: " + b.error().message();
    return std::move(*b).build().get_message().value_or("-");
  };
  EXPECT_EQ(read(""), "-");
  EXPECT_EQ(read(R"({"Message":"M","errorMessage":"E"})"), "-");
  EXPECT_EQ(read(R"({"message":"a","message":"b"})"), "b");
  EXPECT_EQ(read(R"({"message":"a","message":null})"), "-");
  EXPECT_EQ(read(R"({"message":"a"} x)"), "error: failed to parse JSON: found more JSON tokens after completing parsing");
  EXPECT_EQ(read(R"({"message":{}})"), "error: failed to parse JSON: expected ValueString or ValueNull");
  EXPECT_EQ(or_empty_doc(""), "{}");
  EXPECT_EQ(or_empty_doc(" "), " ");
}

TEST(PelvaneRecords, DebugFormsHideTheSecrets) {
  const std::string R = "\"*** Sensitive Data Redacted ***\"";
  auto credentials = std::move(types::Credentials::builder()
                                   .set_access_key_id("AKID")
                                   .set_secret_key("SECRET-SENTINEL")
                                   .set_session_token("TOKEN-SENTINEL")
                                   .set_expiration(nxr_trelk_types::date_time::DateTime::from_secs(60)))
                         .build();
  const std::string shown = ::base::debug_string(credentials);
  EXPECT_TRUE(shown.starts_with("Credentials { access_key_id: Some(\"AKID\"), secret_key: " + R + ", session_token: " + R +
                                ", expiration: Some("))
      << shown;
  auto output = std::move(operation::get_credentials_for_identity::GetCredentialsForIdentityOutput::builder()
                              .set_identity_id("id")
                              .set_credentials(credentials)
                              ._set_request_id("rid"))
                    .build();
  const std::string out = ::base::debug_string(output);
  EXPECT_EQ(out.find("SENTINEL"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("GetCredentialsForIdentityOutput { identity_id: Some(\"id\"), credentials: Some(Credentials {")) << out;
  EXPECT_TRUE(out.ends_with("_request_id: Some(\"rid\") }")) << out;
  // Log-in tokens of an input are hidden too.
  auto input = GetCredentialsForIdentityInput::builder()
                   .set_identity_id("id")
                   .set_logins(operation::get_id::Logins{{"idp", "LOGIN-SENTINEL"}})
                   .build();
  EXPECT_EQ(::base::debug_string(input), "GetCredentialsForIdentityInput { identity_id: Some(\"id\"), logins: " + R +
                                             ", custom_role_qel: None }");
  EXPECT_EQ(::base::debug_string(GetIdInput::builder().set_identity_pool_id("p").build()),
            "GetIdInput { account_id: None, identity_pool_id: Some(\"p\"), logins: None }");
  // The error records show everything.
  auto e = std::move(types::error::NotAuthorizedException::builder().message("m")).build();
  EXPECT_EQ(::base::debug_string(e), "NotAuthorizedException { message: Some(\"m\"), meta: ErrorMetadata { code: None, message: None, extras: None } }");
  EXPECT_EQ(::base::debug_string(operation::get_id::GetIdRequestSerializer()), "GetIdRequestSerializer");
  EXPECT_EQ(operation::get_credentials_for_identity::GetCredentialsForIdentityEndpointParamsInterceptor().name(),
            "GetCredentialsForIdentityEndpointParamsInterceptor");
}

}  // namespace
}  // namespace nxr_sdk_pelvaneidentity::protocol_serde
