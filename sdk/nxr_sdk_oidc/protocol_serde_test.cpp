/*
 * Checks the way from a failed response to the operation errors, the shape builders and the
 * service-wide error. The table flattens each error to one line with describe, so a row compares
 * variant, metadata, display text and cause chain together. The later tests look at decoded
 * members and reason variants, at the failures of a shape reader called directly, and at the
 * conversion to error_meta::Error. The tests share helpers but no state, so they can run in any
 * order.
 */
#include "nxr_sdk_oidc/protocol_serde.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "nxr_sdk_oidc/error_meta.hpp"

namespace nxr_sdk_oidc::protocol_serde {
namespace {

using operation::create_token::CreateTokenError;

// Lets rows for different operations share one table, although the three functions return
// unrelated error types.
enum class Op { CreateToken, RegisterClient, StartDeviceAuthorization };

// nullopt leaves a header out, while an empty string inserts it with an empty value. The table
// depends on the difference: without the error type header the body's code is used, but an empty
// header still wins and gives an empty code.
Headers headers_of(std::optional<std::string> error_type, std::optional<std::string> request_id = std::nullopt) {
  Headers h;
  if (error_type) (void)h.insert("x-orvn-errortype", *error_type);
  if (request_id) (void)h.insert("x-orvn-requestid", *request_id);
  return h;
}

// "<variant> | code=<code> | message=<metadata message> | <display> | <chain> | rid=<request id>"
template <class E>
std::string describe(const E& e) {
  // The debug text starts with the variant name and a parenthesis, as in
  // "SlowDownException(SlowDownException {", so cutting at the first one leaves the name.
  std::string debug = ::base::debug_string(e);
  // "-" marks an absent value, which keeps "code=-" (no code) apart from "code=" (an empty code).
  // error_message() is the metadata's message and message() the display text, and the two can
  // differ.
  return debug.substr(0, debug.find('(')) + " | code=" + std::string(e.code().value_or("-")) +
         " | message=" + std::string(e.error_message().value_or("-")) + " | " + e.message() + " | " +
         ::base::error_chain(::base::Error::from(e)) + " | rid=" +
         std::string(e.meta().extra("nxr_request_id").value_or("-"));
}

// The table relies on the default status. Only the closing comparison passes one, to show that 400
// and 500 give the same line.
std::string read(Op op, std::optional<std::string> error_type, std::string_view body,
                 std::optional<std::string> request_id = std::nullopt, std::uint16_t status = 400) {
  Headers h = headers_of(std::move(error_type), std::move(request_id));
  switch (op) {
    case Op::CreateToken: return describe(shape_create_token::de_create_token_http_error(status, h, body));
    case Op::RegisterClient: return describe(shape_register_client::de_register_client_http_error(status, h, body));
    case Op::StartDeviceAuthorization:
      return describe(shape_start_device_authorization::de_start_device_authorization_http_error(status, h, body));
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return {};
}

// Pins how the code is found. The header beats the body, and in the body "code" beats "__type" in
// either order. A code is cut at ':' before the part up to the first '#' is dropped: "a:b#c" gives
// "a" (the other order would give "c"), "a#b#c" gives "b#c" and "X#" gives an empty code. Matching
// is case-sensitive, so "slowdownexception" stays unhandled. A code that is not a string, such as
// 5, counts as none.
TEST(OidcOperationErrors, Table) {
  const Op CT = Op::CreateToken, RC = Op::RegisterClient, SDA = Op::StartDeviceAuthorization;
  const std::nullopt_t none = std::nullopt;
  struct Case {
    Op op;
    std::optional<std::string> header;
    std::string body;
    std::optional<std::string> request_id;
    std::string expected;
  } cases[] = {
      {CT, "SlowDownException", "", "r1",
       "SlowDownException | code=SlowDownException | message=- | SlowDownException | SlowDownException: SlowDownException | rid=r1"},
      {CT, none, R"({"__type":"x#InvalidGrantException","message":"m"})", none,
       "InvalidGrantException | code=InvalidGrantException | message=m | InvalidGrantException: m | "
       "InvalidGrantException: m: InvalidGrantException: m | rid=-"},
      {CT, none, R"({"code":"SlowDownException","__type":"ExpiredTokenException"})", none,
       "SlowDownException | code=SlowDownException | message=- | SlowDownException | SlowDownException: SlowDownException | rid=-"},
      {CT, none, R"({"__type":"ExpiredTokenException","code":"SlowDownException"})", none,
       "SlowDownException | code=SlowDownException | message=- | SlowDownException | SlowDownException: SlowDownException | rid=-"},
      {CT, "ExpiredTokenException", R"({"code":"SlowDownException"})", none,
       "ExpiredTokenException | code=ExpiredTokenException | message=- | ExpiredTokenException | "
       "ExpiredTokenException: ExpiredTokenException | rid=-"},
      {CT, "", R"({"code":"SlowDownException"})", "r2",
       "Unhandled | code= | message=- | unhandled error () | unhandled error (): Error { code: \"\", nxr_request_id: "
       "\"r2\" } | rid=r2"},
      {CT, "a:b#c", "{}", none, "Unhandled | code=a | message=- | unhandled error (a) | unhandled error (a): Error { code: \"a\" } | rid=-"},
      {CT, "a#b#c", "{}", none,
       "Unhandled | code=b#c | message=- | unhandled error (b#c) | unhandled error (b#c): Error { code: \"b#c\" } | rid=-"},
      {CT, "#AuthorizationPendingException", "{}", none,
       "AuthorizationPendingException | code=AuthorizationPendingException | message=- | AuthorizationPendingException | "
       "AuthorizationPendingException: AuthorizationPendingException | rid=-"},
      {CT, "X#", "{}", none, "Unhandled | code= | message=- | unhandled error () | unhandled error (): Error { code: \"\" } | rid=-"},
      // No code: the metadata, request id included, is the cause; the error's own metadata is empty.
      {CT, none, R"(["SlowDownException"])", "r3",
       "Unhandled | code=- | message=- | unhandled error | unhandled error: Error { nxr_request_id: \"r3\" } | rid=-"},
      {CT, none, R"("SlowDownException")", none, "Unhandled | code=- | message=- | unhandled error | unhandled error: Error | rid=-"},
      {CT, none, R"({"code":5,"message":"m","error":"invalid_grant"})", none,
       "Unhandled | code=- | message=- | unhandled error | unhandled error: Error { message: \"m\" } | rid=-"},
      {CT, "SlowDownException", "{} {}", none,
       "Unhandled | code=- | message=- | unhandled error | unhandled error: failed to parse JSON: found more JSON tokens "
       "after completing parsing | rid=-"},
      {CT, "SlowDownException", " \n ", none,
       "Unhandled | code=- | message=- | unhandled error | unhandled error: failed to parse JSON: expected StartObject | rid=-"},
      {CT, none, " \n ", none, "Unhandled | code=- | message=- | unhandled error | unhandled error: Error | rid=-"},
      {CT, "SlowDownException", R"({"\u0063ode":"InvalidGrantException","\u0065rror":"slow_down","Message":"wait"})", none,
       "SlowDownException | code=SlowDownException | message=wait | SlowDownException: wait | SlowDownException: wait: "
       "SlowDownException: wait | rid=-"},
      {CT, none, R"({"\u0063ode":"SlowDownException"})", none,
       "Unhandled | code=- | message=- | unhandled error | unhandled error: Error | rid=-"},
      {CT, "SlowDownException", R"({"Message":"first","message":"second"})", none,
       "SlowDownException | code=SlowDownException | message=second | SlowDownException: first | SlowDownException: first: "
       "SlowDownException: first | rid=-"},
      {CT, "slowdownexception", "{}", none,
       "Unhandled | code=slowdownexception | message=- | unhandled error (slowdownexception) | unhandled error "
       "(slowdownexception): Error { code: \"slowdownexception\" } | rid=-"},
      {RC, "AuthorizationPendingException", R"({"message":"pending"})", "r4",
       "Unhandled | code=AuthorizationPendingException | message=pending | unhandled error (AuthorizationPendingException) | "
       "unhandled error (AuthorizationPendingException): Error { code: \"AuthorizationPendingException\", message: "
       "\"pending\", nxr_request_id: \"r4\" } | rid=r4"},
      {SDA, "AuthorizationPendingException", "{}", none,
       "Unhandled | code=AuthorizationPendingException | message=- | unhandled error (AuthorizationPendingException) | "
       "unhandled error (AuthorizationPendingException): Error { code: \"AuthorizationPendingException\" } | rid=-"},
      {CT, "InvalidGrantException", R"({"error":5})", "r5",
       "Unhandled | code=- | message=- | unhandled error | unhandled error: failed to parse JSON: expected ValueString or "
       "ValueNull | rid=-"},
      {RC, "InvalidClientMetadataException", R"({"error":"invalid_client_metadata","message":"bad uri"})", "r6",
       "InvalidClientMetadataException | code=InvalidClientMetadataException | message=bad uri | "
       "InvalidClientMetadataException: bad uri | InvalidClientMetadataException: bad uri: InvalidClientMetadataException: "
       "bad uri | rid=r6"},
      {SDA, "UnauthorizedClientException", R"({"error":"x"})", none,
       "UnauthorizedClientException | code=UnauthorizedClientException | message=- | UnauthorizedClientException | "
       "UnauthorizedClientException: UnauthorizedClientException | rid=-"},
      {RC, "UnauthorizedClientException", "{}", none,
       "Unhandled | code=UnauthorizedClientException | message=- | unhandled error (UnauthorizedClientException) | "
       "unhandled error (UnauthorizedClientException): Error { code: \"UnauthorizedClientException\" } | rid=-"},
  };
  // The request id tells where metadata ends up. An unknown code keeps it on the error (r4). With
  // no code (r3) it shows only in the cause, and when the shape cannot be read (r5) it is in
  // neither.
  for (const auto& c : cases) EXPECT_EQ(read(c.op, c.header, c.body, c.request_id), c.expected) << c.body;

  // Not JSON: the tokenizer's error is the cause, even with a known code.
  std::string html = read(CT, "SlowDownException", "<html>503</html>");
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a match,
  // npos otherwise. The rest of the tokenizer's message is left open, and a failure prints the
  // whole line.
  EXPECT_EQ(html.rfind("Unhandled | code=- | message=- | unhandled error | unhandled error: Error at offset 0: unexpected token '<'", 0),
            0u)
      << html;
  // The status plays no part.
  EXPECT_EQ(read(CT, "SlowDownException", R"({"Message":"m"})", "r", 400),
            read(CT, "SlowDownException", R"({"Message":"m"})", "r", 500));
}

// Looks inside the typed shapes, which the table shows only through their messages, and checks the
// reason enums both through a response and by direct calls of from.
TEST(OidcOperationErrors, ShapeFieldsReasonsAndVariantTests) {
  Headers slow = headers_of("SlowDownException");
  // "error" comes three times and the last value wins, so the null in the middle does not stick.
  // The nested value of the unknown key "x" has to be skipped whole for the reader to reach the
  // end of the object.
  CreateTokenError e = shape_create_token::de_create_token_http_error(
      400, slow, R"({"error":"first","error":null,"error":"slow_down","error_description":"d\u00e9","x":[{}]})");
  // An ASSERT, because the pointer is dereferenced a few lines down and as() gives null for a
  // variant that does not match.
  ASSERT_NE(e.as<types::error::SlowDownException>(), nullptr);
  EXPECT_TRUE(e.is_slow_down_exception());
  EXPECT_FALSE(e.is_authorization_pending_exception());
  // Refers into e, so e has to stay alive and unchanged while shape is used.
  const auto& shape = *e.as<types::error::SlowDownException>();
  EXPECT_EQ(shape.get_error(), "slow_down");
  EXPECT_EQ(shape.get_error_description(), "d\xc3\xa9");
  // The code comes from the header and appears in the metadata only. extras is None because no
  // request id header was sent.
  EXPECT_EQ(::base::debug_string(shape),
            "SlowDownException { error: Some(\"slow_down\"), error_description: Some(\"d\xc3\xa9\"), message: None, meta: "
            "ErrorMetadata { code: Some(\"SlowDownException\"), message: None, extras: None } }");

  CreateTokenError pending =
      shape_create_token::de_create_token_http_error(400, headers_of("AuthorizationPendingException"), "{}");
  EXPECT_TRUE(pending.is_authorization_pending_exception());
  // Without a message the display text is the bare exception name, with no colon after it.
  EXPECT_EQ(pending.message(), "AuthorizationPendingException");

  using types::InvalidRequestExceptionReason;
  using types::AccessDeniedExceptionReason;
  // Gives the reason's debug text for the two shapes that have one and the display text for other
  // errors. A code that failed to become its shape would therefore show up as a message instead of
  // "Some(...)" or "None".
  auto reason_of = [](std::string_view code, std::string_view body) {
    auto err = shape_create_token::de_create_token_http_error(400, headers_of(std::string(code)), body);
    if (const auto* s = err.as<types::error::InvalidRequestException>()) return ::base::debug_string(s->get_reason());
    if (const auto* s = err.as<types::error::AccessDeniedException>()) return ::base::debug_string(s->get_reason());
    return err.message();
  };
  EXPECT_EQ(reason_of("InvalidRequestException", R"({"reason":"KEYSTORE_NotFoundException"})"), "Some(KeystoreKeyNotFound)");
  // The lookup is case-sensitive, and an unknown text is kept exactly as it was sent.
  EXPECT_EQ(reason_of("InvalidRequestException", R"({"reason":"keystore_notfoundexception"})"),
            "Some(Unknown(UnknownVariantValue(\"keystore_notfoundexception\")))");
  // Each reason enum has its own texts: this one is unknown to InvalidRequestException and known
  // to AccessDeniedException just below.
  EXPECT_EQ(reason_of("InvalidRequestException", R"({"reason":"KEYSTORE_AccessDeniedException"})"),
            "Some(Unknown(UnknownVariantValue(\"KEYSTORE_AccessDeniedException\")))");
  EXPECT_EQ(reason_of("AccessDeniedException", R"({"reason":"KEYSTORE_AccessDeniedException"})"), "Some(KeystoreAccessDenied)");
  // null means no reason at all, which differs from an unknown one.
  EXPECT_EQ(reason_of("AccessDeniedException", R"({"reason":null})"), "None");
  // A shape without a reason skips the member whatever its value.
  EXPECT_EQ(reason_of("SlowDownException", R"({"reason":5})"), "SlowDownException");

  // Pairs each known wire text with its variant. The empty text stands for the unknown case.
  struct Wire {
    std::string_view text;
    InvalidRequestExceptionReason::Kind kind;
  } wires[] = {
      {"KEYSTORE_DisabledException", InvalidRequestExceptionReason::Kind::KeystoreDisabledKey},
      {"KEYSTORE_InvalidKeyUsageException", InvalidRequestExceptionReason::Kind::KeystoreInvalidKeyUsage},
      {"KEYSTORE_InvalidStateException", InvalidRequestExceptionReason::Kind::KeystoreInvalidState},
      {"KEYSTORE_NotFoundException", InvalidRequestExceptionReason::Kind::KeystoreKeyNotFound},
      {"", InvalidRequestExceptionReason::Kind::Unknown},
  };
  // Checks both directions: from must pick the variant and as_str must return the text it was made
  // from, for the unknown variant too.
  for (const auto& w : wires) {
    auto r = InvalidRequestExceptionReason::from(w.text);
    EXPECT_EQ(r.kind(), w.kind) << w.text;
    EXPECT_EQ(r.as_str(), w.text);
  }
  EXPECT_EQ(AccessDeniedExceptionReason::from("KEYSTORE_AccessDeniedException").kind(),
            AccessDeniedExceptionReason::Kind::KeystoreAccessDenied);
}

// Calls one shape reader directly, so the DeserializeError is seen itself and not as the cause of
// an unhandled error. Only a body of length zero is read as "{}": a single blank already fails for
// want of an object. The key with the bad escape \q fails although it matches no member, because
// keys are unescaped before they are compared.
TEST(OidcOperationErrors, ShapeReaderFailures) {
  types::error::SlowDownExceptionBuilder builder;
  struct Case {
    std::string body, expected;
  } cases[] = {
      {"", "ok"},
      {" ", "failed to parse JSON: expected StartObject"},
      {"[]", "failed to parse JSON: expected StartObject"},
      {R"({"error":"a")", "failed to parse JSON: expected object key or end object, found: None"},
      {R"({"error":{}})", "failed to parse JSON: expected ValueString or ValueNull"},
      {R"({} {})", "failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"e\qrror":"a"})", "failed to unescape JSON string"},
  };
  for (const auto& c : cases) {
    // Each body gets a new builder, so no row sees values left by an earlier one.
    auto r = shape_slow_down_exception::de_slow_down_exception_json_err(c.body, types::error::SlowDownExceptionBuilder());
    // Compares the whole message, or the word "ok" for a result that holds a builder.
    EXPECT_EQ(r ? "ok" : r.error().message(), c.expected) << c.body;
  }
}

// Checks that the different operation errors convert to one error type, keeping the typed shape or
// the unhandled code.
TEST(OidcServiceError, ConvertsFromTheOperationErrors) {
  error_meta::Error modelled(shape_create_token::de_create_token_http_error(400, headers_of("SlowDownException"),
                                                                            R"({"Message":"wait"})"));
  EXPECT_EQ(modelled.message(), "SlowDownException: wait");
  // A modelled error has no source after conversion, so its chain is the message once. The chain
  // of the operation error itself repeats it, as the table shows.
  EXPECT_EQ(modelled.source(), nullptr);
  EXPECT_EQ(::base::error_chain(::base::Error::from(modelled)), "SlowDownException: wait");
  EXPECT_EQ(::base::debug_string(modelled).rfind("SlowDownException(SlowDownException { error: None", 0), 0u);
  EXPECT_TRUE(std::holds_alternative<types::error::SlowDownException>(modelled.kind()));

  // "Nope" is no known code, so the error stays unhandled, and the metadata holding the code
  // follows as the cause in the chain.
  error_meta::Error unhandled(shape_register_client::de_register_client_http_error(400, headers_of("Nope"), "{}"));
  EXPECT_EQ(unhandled.message(), "unhandled error (Nope)");
  EXPECT_EQ(unhandled.code(), "Nope");
  EXPECT_EQ(::base::error_chain(::base::Error::from(unhandled)), "unhandled error (Nope): Error { code: \"Nope\" }");

  // The third operation's error converts to the same type, so callers can test kind() without
  // knowing which call failed.
  error_meta::Error device(shape_start_device_authorization::de_start_device_authorization_http_error(
      400, headers_of("InvalidClientException"), "{}"));
  EXPECT_TRUE(std::holds_alternative<types::error::InvalidClientException>(device.kind()));

  // Built by hand, since none of the shape readers in the header produces this exception.
  types::error::InvalidRequestRegionException region(std::nullopt, std::nullopt, std::string("https://e.test"),
                                                     std::string("na-east-1"), std::string("wrong region"), {});
  error_meta::Error wide(error_meta::Error::Kind(std::move(region)));
  EXPECT_EQ(wide.message(), "InvalidRequestRegionException: wrong region");
  // Made from a cause alone, with no metadata given. Only the start of the debug text is compared,
  // so the metadata's fields stay open.
  auto source = CreateTokenError::unhandled(::base::BoxError::msg("cause"));
  EXPECT_EQ(::base::debug_string(source).rfind("Unhandled(Unhandled { source: Error(\"cause\"), meta: ErrorMetadata {", 0), 0u)
      << ::base::debug_string(source);
}

}  // namespace
}  // namespace nxr_sdk_oidc::protocol_serde
