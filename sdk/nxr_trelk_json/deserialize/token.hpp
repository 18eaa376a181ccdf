#pragma once
// The token functions of the generated parsers: each takes the result just taken from the
// token stream and accepts the tokens it names; a reader error passes through unchanged.

#include <expected>
#include <optional>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_json::deserialize::token {

std::expected<void, DeserializeError> expect_start_object(const TokenResult& token);
std::expected<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(const TokenResult& token);
std::expected<std::optional<bool>, DeserializeError> expect_bool_or_null(const TokenResult& token);
// ValueNumber, ValueNull, and a string holding "NaN", "Infinity" or "-Infinity".
std::expected<std::optional<nxr_trelk_types::Number>, DeserializeError> expect_number_or_null(const TokenResult& token);
// Epoch seconds from a number; the string formats from a string's raw text.
std::expected<std::optional<nxr_trelk_types::date_time::DateTime>, DeserializeError> expect_timestamp_or_null(
    const TokenResult& token, nxr_trelk_types::date_time::TimestampFormat format);
// "expected object key or end object, found: " and the debug form of what was found where a
// member or the end of an object belongs: Some(<token>) or None at the end of the input.
DeserializeError expected_key_or_end_found(const TokenResult& found);
// Skips one value, the look-ahead token first; iterative, so nesting costs no stack.
std::expected<void, DeserializeError> skip_value(PeekableTokens& tokens);

}  // namespace nxr_trelk_json::deserialize::token
