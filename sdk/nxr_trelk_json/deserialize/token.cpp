/*
 * Turns results pulled from a JSON token stream into typed values or errors. A result has three
 * states: absent at the end of input, a reader error, or a token; one helper settles the first
 * two, so the expect functions only have to judge the token's kind. Those functions look at a
 * token already taken and do not advance the stream, whereas the skipping function pulls tokens
 * itself until a whole value is consumed. Where null is accepted it comes back as a successful
 * empty optional, so callers test the expected first and the optional second.
 */
#include "nxr_trelk_json/deserialize/token.hpp"

#include <cmath>
#include <limits>

namespace nxr_trelk_json::deserialize::token {

using nxr_trelk_types::Number;
using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::date_time::TimestampFormat;

namespace {

// The token, or the error to return: a reader error as it is, end of stream as `expected`.
std::expected<const Token*, DeserializeError> token_or(const TokenResult& r, std::string_view expected) {
  // This test has to come first, because the error can be looked at only when the optional holds
  // something. The error made here carries no offset.
  if (!r) return std::unexpected(DeserializeError::custom(std::string(expected)));
  if (!*r) return std::unexpected(r->error());
  // The pointer refers into the caller's result and is valid only as long as that result lives.
  return &**r;
}

// The float of a string that must hold a non-finite value.
std::expected<double, DeserializeError> must_not_be_finite(const Token& t) {
  // Unescaping comes first, so the names below are compared with the decoded text and not with its
  // spelling in the JSON.
  auto text = t.text().to_unescaped();
  if (!text) {
    return std::unexpected(DeserializeError::custom_source("expected a valid string, escape was invalid",
                                                           base::BoxError(std::move(text).error()))
                               .with_offset(t.offset().value));
  }
  std::string_view s = text->view();
  std::optional<double> v;
  if (s == "NaN") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else if (s == "Infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (s == "-Infinity") {
    v = -std::numeric_limits<double>::infinity();
  } else {
    // Other spellings get a chance here: "-inf" parses to negative infinity and is accepted.
    v = nxr_trelk_types::primitive::parse_decimal_f64(s);
  }
  // Unparsable text and finite values share one error: "1.5" parses well but is refused, since a
  // finite number must arrive as a number token.
  if (!v || std::isfinite(*v)) {
    return std::unexpected(
        t.error("only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `" + std::string(s) + "`"));
  }
  return *v;
}

}  // namespace

std::expected<void, DeserializeError> expect_start_object(const TokenResult& token) {
  auto found = token_or(token, "expected StartObject");
  if (!found) return std::unexpected(std::move(found).error());
  const Token* t = *found;
  if (t->kind() != Token::Kind::StartObject) return std::unexpected(DeserializeError::custom("expected StartObject"));
  return {};
}

std::expected<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(const TokenResult& token) {
  constexpr std::string_view kExpected = "expected ValueString or ValueNull";
  auto found = token_or(token, kExpected);
  if (!found) return std::unexpected(std::move(found).error());
  const Token* t = *found;
  if (t->kind() == Token::Kind::ValueNull) return std::optional<EscapedStr>();
  // The text is handed on still escaped; decoding it, and handling a bad escape, is left to the
  // caller.
  if (t->kind() == Token::Kind::ValueString) return std::optional<EscapedStr>(t->text());
  return std::unexpected(DeserializeError::custom(std::string(kExpected)));
}

std::expected<std::optional<bool>, DeserializeError> expect_bool_or_null(const TokenResult& token) {
  constexpr std::string_view kExpected = "expected ValueBool or ValueNull";
  auto found = token_or(token, kExpected);
  if (!found) return std::unexpected(std::move(found).error());
  const Token* t = *found;
  if (t->kind() == Token::Kind::ValueNull) return std::optional<bool>();
  if (t->kind() == Token::Kind::ValueBool) return std::optional<bool>(t->bool_value());
  return std::unexpected(DeserializeError::custom(std::string(kExpected)));
}

std::expected<std::optional<Number>, DeserializeError> expect_number_or_null(const TokenResult& token) {
  constexpr std::string_view kExpected = "expected ValueString, ValueNumber, or ValueNull";
  auto found = token_or(token, kExpected);
  if (!found) return std::unexpected(std::move(found).error());
  const Token* t = *found;
  switch (t->kind()) {
    case Token::Kind::ValueNull: return std::optional<Number>();
    case Token::Kind::ValueNumber: return std::optional<Number>(t->number());
    case Token::Kind::ValueString: {
      auto v = must_not_be_finite(*t);
      if (!v) return std::unexpected(std::move(v).error());
      return std::optional<Number>(Number::float_(*v));
    }
    default: return std::unexpected(DeserializeError::custom(std::string(kExpected)));
  }
}

std::expected<std::optional<DateTime>, DeserializeError> expect_timestamp_or_null(const TokenResult& token,
                                                                                    TimestampFormat format) {
  if (format == TimestampFormat::EpochSeconds) {
    // Strings such as "NaN" come through this call as numbers, which is why the two checks below
    // must run before the conversion. A token of the wrong kind is reported with the number
    // message, not the string one.
    auto n = expect_number_or_null(token);
    if (!n) return std::unexpected(std::move(n).error());
    if (!*n) return std::optional<DateTime>();
    // Integers pass through a double as well, so a count of seconds beyond 2^53 may be rounded.
    double v = (*n)->to_f64_lossy();
    if (std::isnan(v)) return std::unexpected(DeserializeError::custom("NaN is not a valid epoch"));
    if (std::isinf(v)) return std::unexpected(DeserializeError::custom("infinity is not a valid epoch"));
    return std::optional<DateTime>(DateTime::from_secs_f64(v));
  }
  constexpr std::string_view kExpected = "expected ValueString or ValueNull";
  auto found = token_or(token, kExpected);
  if (!found) return std::unexpected(std::move(found).error());
  const Token* t = *found;
  if (t->kind() == Token::Kind::ValueNull) return std::optional<DateTime>();
  if (t->kind() != Token::Kind::ValueString) return std::unexpected(DeserializeError::custom(std::string(kExpected)));
  auto parsed = DateTime::from_str(t->text().as_escaped_str(), format);
  if (!parsed) {
    return std::unexpected(DeserializeError::custom_source("failed to parse timestamp", base::BoxError(std::move(parsed).error())));
  }
  return std::optional<DateTime>(*parsed);
}

DeserializeError expected_key_or_end_found(const TokenResult& found) {
  std::optional<Token> token;
  // A reader error leaves `token` empty just as the end of input does, so both are described
  // alike.
  if (found && *found) token = **found;
  return DeserializeError::custom("expected object key or end object, found: " + ::base::debug_string(token));
}

std::expected<void, DeserializeError> skip_value(PeekableTokens& tokens) {
  // Counts the containers opened by this call and not yet closed. For [1, {"b": null}] it goes 1,
  // 2, 1, 0, and the call returns at the last bracket.
  std::size_t depth = 0;
  for (;;) {
    TokenResult r = tokens.next();
    // Running out of input is an error at any depth, so a truncated container such as "[1, [2" is
    // not taken for a complete value.
    if (!r) return std::unexpected(DeserializeError::custom("expected value"));
    if (!*r) return std::unexpected(std::move(r->error()));
    switch ((*r)->kind()) {
      case Token::Kind::StartObject:
      case Token::Kind::StartArray: ++depth; break;
      case Token::Kind::EndObject:
      case Token::Kind::EndArray:
        // An end token met before any opening one also finishes the call, which keeps the unsigned
        // depth from wrapping below zero.
        if (depth == 0) return {};
        if (--depth == 0) return {};
        break;
      // A key is not a value, so even at depth 0 the loop goes on to the value behind it.
      case Token::Kind::ObjectKey: break;
      default:
        if (depth == 0) return {};
        break;
    }
  }
}

}  // namespace nxr_trelk_json::deserialize::token
