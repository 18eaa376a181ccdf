/*
 * Checks the token functions against short JSON literals, mostly by handing over the first token
 * of a snippet. Refusals are largely compared by their full message, so a change of wording, or of
 * the prefix added by the error type, shows up here. The skip tests drive a peekable stream by
 * hand and look at the token that follows, to prove that exactly one value was consumed.
 */
#include "nxr_trelk_json/deserialize/token.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nxr_trelk_json::deserialize::token {
namespace {

using nxr_trelk_types::Number;
using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::date_time::TimestampFormat;

// The iterator is gone when this returns, but the token's text refers to `input`, so the
// characters passed in must outlive the result. The string literals used below do.
TokenResult first(std::string_view input) { return json_token_iter(input).next(); }

TEST(TokenFunctions, AcceptTheirTokensAndNameTheRest) {
  EXPECT_TRUE(expect_start_object(first("{}")));
  EXPECT_EQ(expect_start_object(first("[]")).error().message(), "failed to parse JSON: expected StartObject");
  // An empty result stands for the end of input and gives the same message as a token of the wrong
  // kind.
  EXPECT_EQ(expect_start_object(std::nullopt).error().message(), "failed to parse JSON: expected StartObject");
  // A reader error passes through unchanged.
  EXPECT_EQ(expect_start_object(first("x")).error().offset(), 0u);

  // The JSON holds a backslash followed by n, and the text comes back with that escape undecoded.
  EXPECT_EQ(expect_string_or_null(first("\"a\\nb\""))->value().as_escaped_str(), "a\\nb");
  // Null is a success: the expected holds a value, and that value is an empty optional.
  EXPECT_EQ(*expect_string_or_null(first("null")), std::nullopt);
  EXPECT_EQ(expect_string_or_null(first("1")).error().message(), "failed to parse JSON: expected ValueString or ValueNull");
  EXPECT_EQ(*expect_bool_or_null(first("true")), std::optional<bool>(true));
  EXPECT_EQ(expect_bool_or_null(first("\"t\"")).error().message(), "failed to parse JSON: expected ValueBool or ValueNull");
  EXPECT_EQ(*expect_number_or_null(first("-3")), std::optional<Number>(Number::neg_int(-3)));
  EXPECT_EQ(expect_number_or_null(first("{")).error().message(),
            "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  EXPECT_EQ(expect_number_or_null(std::nullopt).error().offset(), std::nullopt);
}

TEST(TokenFunctions, NonFiniteFloatsAsStrings) {
  auto nan = expect_number_or_null(first("\"NaN\""));
  ASSERT_TRUE(nan && *nan);
  EXPECT_TRUE(std::isnan((*nan)->to_f64_lossy()));
  EXPECT_EQ((*expect_number_or_null(first("\"Infinity\"")))->to_f64_lossy(), INFINITY);
  EXPECT_EQ((*expect_number_or_null(first("\"-Infinity\"")))->to_f64_lossy(), -INFINITY);
  // This spelling is not among the three named in the error message; it is accepted by way of the
  // decimal parser.
  EXPECT_EQ((*expect_number_or_null(first("\"-inf\"")))->to_f64_lossy(), -INFINITY);
  // The leading space moves the token to offset 1, which proves that the message reports the
  // token's own position.
  auto finite = expect_number_or_null(first(" \"1.5\""));
  ASSERT_FALSE(finite);
  EXPECT_EQ(finite.error().message(),
            "Error at offset 1: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
            "string but found `1.5`");
  // The reader lets an unknown escape through, so the failure appears only on unescaping, and its
  // cause is kept as the source.
  auto bad_escape = expect_number_or_null(first("\"\\q\""));
  ASSERT_FALSE(bad_escape);
  EXPECT_EQ(bad_escape.error().message(), "Error at offset 0: failed to parse JSON: expected a valid string, escape was invalid");
  ASSERT_NE(bad_escape.error().source(), nullptr);
}

TEST(TokenFunctions, Timestamps) {
  auto epoch = expect_timestamp_or_null(first("1.5"), TimestampFormat::EpochSeconds);
  ASSERT_TRUE(epoch && *epoch);
  EXPECT_EQ(**epoch, DateTime::from_secs_and_nanos(1, 500'000'000));
  EXPECT_EQ(**expect_timestamp_or_null(first("-1"), TimestampFormat::EpochSeconds), DateTime::from_secs(-1));
  // The string passes as a number first and is refused only as an epoch, hence a message of its
  // own.
  EXPECT_EQ(expect_timestamp_or_null(first("\"NaN\""), TimestampFormat::EpochSeconds).error().message(),
            "failed to parse JSON: NaN is not a valid epoch");
  EXPECT_EQ(expect_timestamp_or_null(first("\"Infinity\""), TimestampFormat::EpochSeconds).error().message(),
            "failed to parse JSON: infinity is not a valid epoch");
  EXPECT_EQ(*expect_timestamp_or_null(first("null"), TimestampFormat::EpochSeconds), std::nullopt);
  // The fraction .52 becomes 520,000,000 nanoseconds beside the whole seconds.
  EXPECT_EQ(**expect_timestamp_or_null(first("\"1985-04-12T23:20:50.52Z\""), TimestampFormat::DateTime),
            DateTime::from_secs_and_nanos(482196050, 520'000'000));
  auto bad = expect_timestamp_or_null(first("\"1985-04-12\""), TimestampFormat::DateTime);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to parse JSON: failed to parse timestamp");
  EXPECT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(expect_timestamp_or_null(first("5"), TimestampFormat::HttpDate).error().message(),
            "failed to parse JSON: expected ValueString or ValueNull");
}

TEST(SkipValue, SkipsOneValueWholeAndStopsBeforeTheNext) {
  PeekableTokens t(json_token_iter(R"({"skip": {"a": [1, {"b": null}], "c": "d"}, "next": 2})"));
  ASSERT_TRUE(expect_start_object(t.next()));
  EXPECT_EQ(t.next().value()->kind(), Token::Kind::ObjectKey);
  // The depth climbs to 3 inside the object that holds "b" and falls back to 0 at the brace before
  // "next".
  ASSERT_TRUE(skip_value(t));
  auto key = t.next();
  ASSERT_EQ(key.value()->kind(), Token::Kind::ObjectKey);
  EXPECT_EQ(key.value()->text().as_escaped_str(), "next");
  ASSERT_TRUE(skip_value(t));  // a scalar
  EXPECT_EQ(t.next().value()->kind(), Token::Kind::EndObject);
  // The closing brace was the last token, so there is no value left to skip.
  EXPECT_EQ(skip_value(t).error().message(), "failed to parse JSON: expected value");

  // The look-ahead token counts as the first one skipped.
  PeekableTokens peeked(json_token_iter("[[1, 2], 3]"));
  // Takes the outer bracket, so that the peek below buffers the inner array's start.
  ASSERT_TRUE(peeked.next());
  ASSERT_EQ(peeked.peek().value()->kind(), Token::Kind::StartArray);
  ASSERT_TRUE(skip_value(peeked));
  EXPECT_EQ(peeked.next().value()->number(), Number::pos_int(3));

  // Truncated bodies fail inside the container instead of passing as complete.
  for (std::string_view truncated : {"[1, [2", "{\"a\": {\"b\": 1", "[1 "}) {
    PeekableTokens cut(json_token_iter(truncated));
    EXPECT_FALSE(skip_value(cut)) << truncated;
  }
  // A string that is not UTF-8 after a backslash fails the skip with the reader's error.
  for (std::string_view bad : {"{\"a\": [\"x\\\xc0\"]}", "{\"a\\\xff\": 1}"}) {
    PeekableTokens b(json_token_iter(bad));
    auto skipped = skip_value(b);
    ASSERT_FALSE(skipped) << bad;
    EXPECT_TRUE(std::holds_alternative<DeserializeError::InvalidUtf8>(skipped.error().kind())) << skipped.error().message();
    // After a reader error the stream counts as ended.
    EXPECT_FALSE(b.next().has_value());
  }
  // Deep nesting is skipped without recursion.
  std::string deep = std::string(500, '[') + std::string(500, ']');
  // 500 levels stay under the reader's own cap of 512, so the skip is what gets tested and not the
  // cap.
  PeekableTokens d(json_token_iter(deep));
  EXPECT_TRUE(skip_value(d));
  EXPECT_FALSE(d.next().has_value());
}

}  // namespace
}  // namespace nxr_trelk_json::deserialize::token
