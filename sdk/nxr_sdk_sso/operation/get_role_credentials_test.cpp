// GetRoleCredentials without a network: the request (target, encoding, required fields, the
// token header and its refusals) and the answer (the success reader's table, the error documents
// with their header and the four modelled errors).

#include "nxr_sdk_sso/operation/get_role_credentials.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace nxr_sdk_sso::operation::get_role_credentials {
namespace {

GetRoleCredentialsInput input(std::optional<std::string> role, std::optional<std::string> account,
                              std::optional<std::string> token = "TOKEN") {
  auto b = GetRoleCredentialsInput::builder();
  b.set_role_name(std::move(role)).set_account_id(std::move(account)).set_access_token(std::move(token));
  return std::move(b).build();
}

Headers headers(nxr_trelk_runtime_api::http::HeaderFields fields = {}) { return *Headers::try_from(fields); }

TEST(GetRoleCredentialsRequest, TargetHeaderAndRequiredFields) {
  auto r = ser_get_role_credentials_input(input("a b/c", "123"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->method().as_str(), "GET");
  EXPECT_EQ(r->uri().as_string(), "/federation/credentials?role_name=a%20b%2Fc&account_id=123");
  EXPECT_EQ(r->headers().get("x-orv-sso_bearer_token"), "TOKEN");
  EXPECT_EQ(r->headers().to_fields().size(), 1u);
  EXPECT_EQ(r->body().bytes(), std::string_view());
  EXPECT_EQ(base::debug_string(*r).find("TOKEN"), std::string::npos);

  EXPECT_EQ(ser_get_role_credentials_input(input("\u00e9", "1"))->uri().as_string(),
            "/federation/credentials?role_name=%C3%A9&account_id=1");
  // An empty token is an empty header; none is no header; bytes from 0x80 on go as they are.
  EXPECT_EQ(ser_get_role_credentials_input(input("r", "1", ""))->headers().get("x-orv-sso_bearer_token"), "");
  EXPECT_FALSE(ser_get_role_credentials_input(input("r", "1", std::nullopt))->headers().contains("x-orv-sso_bearer_token"));
  EXPECT_EQ(ser_get_role_credentials_input(input("r", "1", "t\u00e9\tx"))->headers().get("x-orv-sso_bearer_token"), "t\u00e9\tx");

  struct Case {
    GetRoleCredentialsInput in;
    std::string text;
  };
  const Case refused[] = {
      {input("", "1"), "role_name was missing: cannot be empty or unset"},
      {input(std::nullopt, std::nullopt), "role_name was missing: cannot be empty or unset"},
      {input("r", ""), "account_id was missing: cannot be empty or unset"},
      {input("r", std::nullopt), "account_id was missing: cannot be empty or unset"},
      {input("r", "1", "SECRET\nX"), "invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` cannot be "
                                     "used as a header value: failed to parse header value)"},
      {input("r", "1", std::string("SECRET\x7f", 7)), "invalid field in input: access_token (details: `*** Sensitive Data Redacted "
                                                      "***` cannot be used as a header value: failed to parse header value)"},
  };
  for (const auto& c : refused) {
    auto e = ser_get_role_credentials_input(c.in);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message(), c.text);
    EXPECT_EQ(base::DisplayErrorContext(e.error()).find("SECRET"), std::string::npos);
  }
  EXPECT_EQ(base::debug_string(input("r", "1", "SECRET")),
            R"(GetRoleCredentialsInput { role_name: Some("r"), account_id: Some("1"), access_token: "*** Sensitive Data Redacted ***" })");
}

TEST(GetRoleCredentialsResponse, SuccessBodies) {
  auto ok = [](std::string_view body, nxr_trelk_runtime_api::http::HeaderFields h = {}) {
    return de_get_role_credentials_response(200, headers(std::move(h)), body);
  };
  auto full = ok(R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1.7e12,
                    "other":[{"x":1}]},"extra":{"a":[]}}  )",
                 {{"x-orvn-requestid", "rid"}});
  ASSERT_TRUE(full) << full.error().message();
  ASSERT_TRUE(full->role_credentials);
  EXPECT_EQ(full->role_credentials->access_key_id, "AK");
  EXPECT_EQ(full->role_credentials->secret_access_key, "SK");
  EXPECT_EQ(full->role_credentials->session_token, "ST");
  EXPECT_EQ(full->role_credentials->expiration, 1'700'000'000'000);
  EXPECT_EQ(full->request_id(), "rid");
  EXPECT_EQ(base::debug_string(*full), R"(GetRoleCredentialsOutput { role_credentials: "*** Sensitive Data Redacted ***", _request_id: Some("rid") })");

  auto empty = ok("", {{"x-orv-request-id", "r2"}});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->role_credentials);
  EXPECT_EQ(empty->request_id(), "r2");
  EXPECT_FALSE(ok(R"({"roleCredentials":null})")->role_credentials);
  EXPECT_EQ(ok(R"({"roleCredentials":{"accessKeyId":"a"}})")->role_credentials->expiration, 0);
  EXPECT_EQ(ok(R"({"roleCredentials":{"expiration":5,"expiration":null}})")->role_credentials->expiration, 0);
  EXPECT_EQ(ok(R"({"roleCredentials":{"expiration":-1}})")->role_credentials->expiration, -1);

  struct Bad {
    std::string body;
    std::string text;
  };
  const Bad bad[] = {
      {" \n", "expected StartObject"},
      {"[]", "expected StartObject"},
      {"{}{}", "found more JSON tokens after completing parsing"},
      {R"({"roleCredentials":[]})", "expected start object or null"},
      {R"({"roleCredentials":{"expiration":1.5}})", "invalid number"},
      {R"({"roleCredentials":{"expiration":"NaN"}})", "invalid number"},
      {R"({"roleCredentials":{"accessKeyId":1}})", "expected ValueString or ValueNull"},
  };
  for (const auto& c : bad) {
    auto r = ok(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().is_unhandled());
    EXPECT_EQ(r.error().message(), "unhandled error");
    EXPECT_NE(base::DisplayErrorContext(r.error()).find(c.text), std::string::npos) << c.body << ": " << base::DisplayErrorContext(r.error());
  }
}

TEST(GetRoleCredentialsResponse, ErrorDocuments) {
  namespace t = types::error;
  auto fail = [](std::string_view body, nxr_trelk_runtime_api::http::HeaderFields h = {}) {
    auto r = de_get_role_credentials_response(403, headers(std::move(h)), body);
    EXPECT_FALSE(r);
    return std::move(r).error();
  };
  // The header beats the body's code; the body's "message" fills the modelled error.
  auto header = fail(R"({"code":"InvalidRequestException","message":"token expired"})",
                     {{"x-orvn-errortype", "UnauthorizedException"}, {"x-orvn-requestid", "rid"}});
  ASSERT_NE(header.as<t::UnauthorizedException>(), nullptr);
  EXPECT_EQ(header.message(), "UnauthorizedException: token expired");
  EXPECT_EQ(header.meta().code(), "UnauthorizedException");
  EXPECT_EQ(header.meta().extra("nxr_request_id"), "rid");
  // "Message" is only the metadata's message: the fallback.
  auto fallback = fail(R"({"__type":"ns#InvalidRequestException:detail","Message":"bad"})");
  ASSERT_NE(fallback.as<t::InvalidRequestException>(), nullptr);
  EXPECT_EQ(fallback.message(), "InvalidRequestException: bad");
  EXPECT_EQ(fail("", {{"x-orvn-errortype", "ResourceNotFoundException"}}).message(), "ResourceNotFoundException");
  EXPECT_NE(fail(R"({"code":"TooManyRequestsException"})").as<t::TooManyRequestsException>(), nullptr);
  EXPECT_EQ(fail(R"({"code":"a:b"})").message(), "unhandled error (a)");
  EXPECT_EQ(fail(R"({"code":"Throttling"})").message(), "unhandled error (Throttling)");
  EXPECT_EQ(fail("").message(), "unhandled error");
  // Not JSON: unhandled whatever the header says.
  auto html = fail("<html>", {{"x-orvn-errortype", "UnauthorizedException"}});
  EXPECT_TRUE(html.is_unhandled());
  EXPECT_EQ(html.message(), "unhandled error");
  // A modelled error whose own body cannot be read.
  EXPECT_TRUE(fail(R"({"code":"UnauthorizedException","message":5})").is_unhandled());
  auto b = t::UnauthorizedException::builder();
  b.message("m");
  auto built = std::move(b).build();
  EXPECT_EQ(built.to_string(), "UnauthorizedException: m");
  EXPECT_EQ(base::debug_string(built), R"(UnauthorizedException { message: Some("m"), meta: ErrorMetadata { code: None, message: None, extras: None } })");
}

}  // namespace
}  // namespace nxr_sdk_sso::operation::get_role_credentials
