/*
 * Pins the exact texts that the error types and the endpoint builder produce, so a change in
 * wording, escaping or field order shows up here. Metadata is checked in its display and debug
 * forms. A date-time failure is then wrapped in SerializationError and BuildError and followed
 * through the chain to the one-line context text, with the expected strings built from the date
 * error's own message. The endpoint test covers a repeated property and a build without a URL.
 */
#include "nxr_trelk_types/error/operation.hpp"

#include <gtest/gtest.h>

#include "nxr_trelk_types/endpoint.hpp"
#include "nxr_trelk_types/error/display.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_trelk_types::error {
namespace {

using metadata::ErrorMetadata;
using operation::BuildError;
using operation::SerializationError;

TEST(ErrorMetadata, DisplayAndDebug) {
  EXPECT_EQ(ErrorMetadata().to_string(), "Error");
  EXPECT_EQ(ErrorMetadata::builder().code("Throttling").build().to_string(), "Error { code: \"Throttling\" }");
  // The code and nxr_request_id are each set twice to show that the later value replaces the
  // earlier one. The newline and quotes in the message come out escaped, which keeps the text on
  // one line.
  auto full = ErrorMetadata::builder()
                  .code("a")
                  .code("Invalid")
                  .message("line\none \"quoted\"")
                  .custom("nxr_request_id", "r1")
                  .custom("nxr_request_id", "r2")
                  .build();
  EXPECT_EQ(full.to_string(), "Error { code: \"Invalid\", message: \"line\\none \\\"quoted\\\"\", nxr_request_id: \"r2\" }");
  EXPECT_EQ(full.code(), "Invalid");
  EXPECT_EQ(full.extra("nxr_request_id"), "r2");
  EXPECT_EQ(full.extra("other"), std::nullopt);
  // The debug form spells unset parts as None, whereas to_string() leaves them out.
  EXPECT_EQ(base::debug_string(ErrorMetadata::builder().message("m").build()),
            "ErrorMetadata { code: None, message: Some(\"m\"), extras: None }");

  // Supplies just meta(); the inherited code() has to find "NotFound" through it.
  struct ServiceError : metadata::ProvideErrorMetadata {
    ErrorMetadata m = ErrorMetadata::builder().code("NotFound").build();
    const ErrorMetadata& meta() const override { return m; }
  };
  EXPECT_EQ(ServiceError().code(), "NotFound");
}

TEST(BuildError, TextsSourcesAndTheFourPartLine) {
  auto missing = BuildError::missing_field("role_arn", "role_arn was not specified but it is required when building X");
  EXPECT_EQ(missing.message(), "role_arn was missing: role_arn was not specified but it is required when building X");
  EXPECT_EQ(missing.source(), nullptr);
  auto invalid = BuildError::invalid_field("app", "bad char");
  EXPECT_EQ(invalid.message(), "invalid field in input: app (details: bad char)");
  EXPECT_EQ(base::debug_string(invalid), "BuildError { kind: InvalidField { field: \"app\", details: \"bad char\" } }");
  // The cause's text stays out of message() and is reached through source().
  auto other = BuildError::other(base::BoxError::msg("boom"));
  EXPECT_EQ(other.message(), "error during request construction");
  EXPECT_EQ(other.source()->message(), "boom");

  auto unknown = SerializationError::unknown_variant("Shape");
  EXPECT_EQ(unknown.message(),
            "Cannot serialize `Shape::Unknown`. Unknown union variants cannot be serialized. This can occur when "
            "round-tripping a response from the server that was not recognized by the SDK. Consider upgrading to the "
            "latest version of the SDK.");
  EXPECT_EQ(base::debug_string(unknown), "SerializationError { kind: CannotSerializeUnknownVariant { union: \"Shape\" } }");

  auto date_error = date_time::DateTime::from_secs(253402300800).fmt(date_time::TimestampFormat::DateTime).error();
  // The date error is wrapped twice: explicitly in SerializationError, then by implicit conversion
  // in BuildError.
  BuildError chain = SerializationError(date_error);
  // Every link keeps its type.
  base::BoxError boxed{BuildError(SerializationError(date_error))};
  // The lookup goes by type through the boxed error. ASSERT_NE ends the test on null before the
  // next check dereferences the same result.
  ASSERT_NE(base::find_in_chain<date_time::DateTimeFormatError>(boxed), nullptr);
  EXPECT_EQ(base::find_in_chain<date_time::DateTimeFormatError>(boxed)->kind(),
            date_time::DateTimeFormatError::Kind::OutOfRange);
  ASSERT_NE(base::find_in_chain<SerializationError>(boxed), nullptr);
  std::string line = display::DisplayErrorContext(chain);
  // The messages are joined by ": " from the outermost error inwards; the debug form of the
  // outermost error follows in parentheses.
  std::string expected_chain = "failed to serialize input: failed to serialize timestamp: " + date_error.message();
  EXPECT_EQ(line, expected_chain + " (" + base::debug_string(chain) + ")");
  // OutOfRange shows just the cause, so the fixed prefix of the message is cut off before
  // comparing.
  EXPECT_EQ(base::debug_string(chain),
            "BuildError { kind: SerializationError(SerializationError { kind: DateTimeFormatError { cause: "
            "DateTimeFormatError { kind: OutOfRange(\"" +
                date_error.message().substr(std::string("date-time cannot be formatted since it is out of range: ").size()) +
                "\") } } }) }");
  EXPECT_EQ(display::DisplayErrorContext(missing), missing.message() + " (" + base::debug_string(missing) + ")");
}

TEST(Endpoint, BuilderAndEmptyUrl) {
  using endpoint::Endpoint;
  auto e = Endpoint::builder()
               .url("https://service.example")
               .property("authSchemes", Document(Document::Array{}))
               .property("authSchemes", Document("second"))
               .build();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url(), "https://service.example");
  // as_string() gives null for an Array, so this dereference relies on "second" having replaced
  // the first value.
  EXPECT_EQ(*e->property("authSchemes")->as_string(), "second");
  EXPECT_EQ(e->property("other"), nullptr);
  EXPECT_TRUE(e->headers().empty());
  EXPECT_EQ(base::debug_string(*e),
            "Endpoint { url: \"https://service.example\", headers: {}, properties: {\"authSchemes\": String(\"second\")} }");
  auto empty = Endpoint::builder().build();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "URL was unset");
}

}  // namespace
}  // namespace nxr_trelk_types::error
