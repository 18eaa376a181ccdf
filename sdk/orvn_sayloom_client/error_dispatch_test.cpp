// The error dispatch of both completion-service clients over one table of failed responses: the
// three operations give equal results for equal responses.

#include <gtest/gtest.h>

#include "orvn_brenvic_client/protocol_serde.hpp"
#include "orvn_sayloom_client/protocol_serde.hpp"

namespace {

using nxr_trelk_runtime_api::http::Headers;
using nxr_trelk_types::retry::ErrorKind;

struct Seen {
  std::string variant;  // the debug form's name
  std::string display;
  std::optional<std::string> code;
  std::optional<std::string> message;     // the metadata's
  std::optional<std::string> request_id;  // extras "nxr_request_id"
  std::string source;                     // the source's debug name (a metadata copy shows as ErrorMetadata)
  std::optional<ErrorKind> kind;
  std::string detail;  // the modelled shape's message and reason
  bool operator==(const Seen&) const = default;
};

std::string name_of(const std::string& debug) { return debug.substr(0, debug.find_first_of(" ({")); }

template <class E>
Seen seen(const E& e) {
  Seen s;
  s.variant = name_of(::base::debug_string(e));
  s.display = e.to_string();
  if (auto c = e.code()) s.code = std::string(*c);
  if (auto m = e.error_message()) s.message = std::string(*m);
  if (auto r = e.meta().extra("nxr_request_id")) s.request_id = std::string(*r);
  s.source = e.source() != nullptr ? name_of(::base::debug_string(*e.source())) : "none";
  s.kind = e.retryable_error_kind();
  const auto shape = ::base::debug_string(e);
  if (auto at = shape.find("message: "); !e.is_unhandled() && at != std::string::npos) {
    s.detail = shape.substr(at, shape.find(", meta:") - at);
  }
  return s;
}

struct Case {
  const char* what;
  std::uint16_t status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Seen expected;
};

const std::string kEmptyMeta = "ErrorMetadata";

TEST(ErrorDispatch, BothClientsTurnFailedResponsesIntoTheSameErrors) {
  const std::pair<std::string, std::string> throttling_header{"x-orvn-errortype", "ThrottlingException"};
  const Case cases[] = {
      {"empty body, the error-type header", 400, {throttling_header, {"x-orvn-requestid", "rid-1"}}, "",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: ", "ThrottlingException", std::nullopt, "rid-1",
        "ThrottlingError", ErrorKind::ThrottlingError, "message: \"\", reason: None"}},
      {"white space and the header: the shape cannot be read", 400, {throttling_header}, "  \n",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "DeserializeError", std::nullopt, ""}},
      {"a namespace before the code", 400, {}, R"({"__type": "ns#AccessDeniedException", "message": "no"})",
       {"AccessDeniedError", "AccessDeniedError [AccessDeniedException]: no", "AccessDeniedException", "no", std::nullopt,
        "AccessDeniedError", std::nullopt, "message: \"no\", reason: None"}},
      {"namespace and detail", 400, {},
       R"({"__type": "ns#ValidationException:detail", "reason": "INVALID_CONVERSATION_ID"})",
       {"ValidationError", "ValidationError [ValidationException]: ", "ValidationException", std::nullopt, std::nullopt,
        "ValidationError", std::nullopt, "message: \"\", reason: Some(InvalidConversationId)"}},
      {"a code that begins with ':'", 400, {}, R"({"code": ":x"})",
       {"Unhandled", "unhandled error ()", "", std::nullopt, std::nullopt, "ErrorMetadata", std::nullopt, ""}},
      {"\"Code\" is not a code", 400, {{"x-orvn-requestid", "rid-2"}}, R"({"Code": "ThrottlingException"})",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "ErrorMetadata", std::nullopt, ""}},
      {"\"Message\" only: the struct's message stays empty", 400, {throttling_header}, R"({"Message": "m"})",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: ", "ThrottlingException", "m", std::nullopt,
        "ThrottlingError", ErrorKind::ThrottlingError, "message: \"\", reason: None"}},
      {"\"message\" then \"errorMessage\"", 400, {},
       R"({"__type": "ThrottlingException", "message": "a", "errorMessage": "b", "reason": "monthly_request_count"})",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: a", "ThrottlingException", "b", std::nullopt,
        "ThrottlingError", ErrorKind::ThrottlingError,
        "message: \"a\", reason: Some(Unknown(UnknownVariantValue(\"monthly_request_count\")))"}},
      {"a later null message", 400, {}, R"({"__type": "ThrottlingException", "message": "t", "message": null, "reason": "MONTHLY_REQUEST_COUNT"})",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: ", "ThrottlingException", "t", std::nullopt,
        "ThrottlingError", ErrorKind::ThrottlingError, "message: \"\", reason: Some(MonthlyRequestCount)"}},
      {"an HTML page", 503, {}, "<html><body>busy</body></html>",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "DeserializeError", std::nullopt, ""}},
      {"an HTML page with the header", 503, {throttling_header}, "<html>",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "DeserializeError", std::nullopt, ""}},
      {"a reason that is a number", 400, {}, R"({"__type": "ThrottlingException", "reason": 5})",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "DeserializeError", std::nullopt, ""}},
      {"both request-id headers", 500, {{"x-orv-request-id", "second"}, {"x-orvn-requestid", "first"}},
       R"({"__type": "InternalServerException", "reason": "MODEL_TEMPORARILY_UNAVAILABLE"})",
       {"InternalServerError", "InternalServerError [InternalServerException]: ", "InternalServerException", std::nullopt,
        "first", "InternalServerError", ErrorKind::ServerError, "message: \"\", reason: Some(ModelTemporarilyUnavailable)"}},
      {"another code", 503, {{"x-orvn-requestid", "rid-3"}}, R"({"__type": "ServiceUnavailableException", "message": "later"})",
       {"Unhandled", "unhandled error (ServiceUnavailableException)", "ServiceUnavailableException", "later", "rid-3",
        "ErrorMetadata", std::nullopt, ""}},
      {"the code in lower case", 400, {}, R"({"code": "throttlingexception"})",
       {"Unhandled", "unhandled error (throttlingexception)", "throttlingexception", std::nullopt, std::nullopt,
        "ErrorMetadata", std::nullopt, ""}},
      {"a key's escapes are not resolved", 400, {}, R"({"\u0063ode": "ThrottlingException"})",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "ErrorMetadata", std::nullopt, ""}},
      {"a skipped value does not eat the next key", 400, {},
       R"({"a": {"code": "x"}, "b": [{"code": "y"}], "code": "ThrottlingException"})",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: ", "ThrottlingException", std::nullopt, std::nullopt,
        "ThrottlingError", ErrorKind::ThrottlingError, "message: \"\", reason: None"}},
      {"the header beats the body's code", 400, {throttling_header}, R"({"code": "ValidationException", "reason": ""})",
       {"ThrottlingError", "ThrottlingError [ThrottlingException]: ", "ThrottlingException", std::nullopt, std::nullopt,
        "ThrottlingError", ErrorKind::ThrottlingError, "message: \"\", reason: Some(Unknown(UnknownVariantValue(\"\")))"}},
      {"an array body gives no code", 400, {}, "[1, 2]",
       {"Unhandled", "unhandled error", std::nullopt, std::nullopt, std::nullopt, "ErrorMetadata", std::nullopt, ""}},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& [name, value] : c.headers) (void)headers.append(name, value);
    const Seen profiles = seen(orvn_sayloom_client::protocol_serde::de_list_available_profiles_http_error(c.status, headers, c.body));
    EXPECT_EQ(profiles, c.expected) << c.what << "\n  display " << profiles.display << "\n  source " << profiles.source
                                    << "\n  detail " << profiles.detail;
    EXPECT_EQ(seen(orvn_sayloom_client::protocol_serde::de_list_available_customizations_http_error(c.status, headers, c.body)),
              profiles)
        << c.what;
    EXPECT_EQ(seen(orvn_brenvic_client::protocol_serde::de_list_customizations_http_error(c.status, headers, c.body)), profiles)
        << c.what;
  }
}

TEST(ErrorDispatch, ShapesSourcesAndBuilders) {
  using namespace orvn_sayloom_client::types::error;
  const auto e = orvn_sayloom_client::protocol_serde::de_list_available_profiles_http_error(
      429, Headers(), R"({"__type": "ThrottlingException", "message": "slow"})");
  ASSERT_NE(e.as<ThrottlingError>(), nullptr);
  // The source of a modelled variant is the shape itself, which has no source of its own.
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->to_string(), "ThrottlingError [ThrottlingException]: slow");
  EXPECT_EQ(e.source()->source(), nullptr);
  EXPECT_EQ(::base::debug_string(e),
            "ThrottlingError(ThrottlingError { message: \"slow\", reason: None, meta: ErrorMetadata { code: "
            "Some(\"ThrottlingException\"), message: Some(\"slow\"), extras: None } })");
  const auto unhandled = orvn_sayloom_client::operation::list_available_profiles::ListAvailableProfilesError::unhandled(
      ::base::BoxError::msg("boom"));
  EXPECT_TRUE(::base::debug_string(unhandled).starts_with("Unhandled(Unhandled { source: ")) << ::base::debug_string(unhandled);
  for (const auto& [built, text] : std::vector<std::pair<bool, std::string>>{
           {AccessDeniedError::builder().build().has_value(), "AccessDeniedError"},
           {InternalServerError::builder().build().has_value(), "InternalServerError"},
           {ThrottlingError::builder().build().has_value(), "ThrottlingError"}}) {
    EXPECT_FALSE(built) << text;
  }
  auto missing = ThrottlingError::builder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<nxr_trelk_types::error::operation::BuildError::MissingField>(missing.error().kind()).details,
            "message was not specified but it is required when building ThrottlingError");
  auto corrected = std::move(throttling_exception_correct_errors(ThrottlingError::builder())).build();
  ASSERT_TRUE(corrected);
  EXPECT_EQ(corrected->get_message(), "");
  EXPECT_EQ(corrected->meta(), nxr_trelk_types::error::metadata::ErrorMetadata());
  // The readers of the shapes follow the shared reading rules.
  auto read = orvn_sayloom_client::protocol_serde::de_validation_exception_json_err(
      R"({"reason": "CONTENT_LENGTH_EXCEEDS_THRESHOLD", "x": {"message": "no"}, "message": "long"})", ValidationError::builder());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get_message(), "long");
  EXPECT_EQ(read->get_reason()->kind(), orvn_sayloom_client::types::ValidationExceptionReason::Kind::ContentLengthExceedsThreshold);
  auto bad = orvn_sayloom_client::protocol_serde::de_access_denied_exception_json_err("{} {}", AccessDeniedError::builder());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "failed to parse JSON: found more JSON tokens after completing parsing");
}

}  // namespace
