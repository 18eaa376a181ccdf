#include "nxr_trelk_json/deserialize/shape.hpp"

#include <cmath>
#include <limits>

namespace nxr_trelk_json::deserialize::shape {

using nxr_trelk_types::Number;
using nxr_trelk_types::date_time::DateTime;

Read<std::string> read_string(PeekableTokens& tokens) {
  TokenResult t = tokens.next();
  auto text = token::expect_string_or_null(t);
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) return std::optional<std::string>();
  auto unescaped = (*text)->to_unescaped();
  if (!unescaped) return std::unexpected(DeserializeError::unescape_failed(std::move(unescaped).error()));
  return std::optional<std::string>(std::string(unescaped->view()));
}

Read<bool> read_bool(PeekableTokens& tokens) {
  TokenResult t = tokens.next();
  return token::expect_bool_or_null(t);
}

Read<std::int64_t> read_i64(PeekableTokens& tokens) {
  TokenResult t = tokens.next();
  auto number = token::expect_number_or_null(t);
  if (!number) return std::unexpected(std::move(number).error());
  if (!*number) return std::optional<std::int64_t>();
  const auto invalid = [&] {
    return DeserializeError(DeserializeError::InvalidNumber{}, std::nullopt).with_offset(t && *t ? (**t).offset().value : 0);
  };
  if (const auto* f = std::get_if<Number::Float>(&(*number)->value())) {
    // The conversion saturates at the ends of the range and reads NaN as 0; the float is taken
    // only when it is exactly that integer. 2^63 saturates to 2^63 - 1, which converts back to
    // 2^63 as a double, so the top of the range is compared before converting.
    const double v = f->value;
    if (!(v < 9223372036854775808.0)) return std::unexpected(invalid());
  }
  auto value = (*number)->to_i64();
  if (!value) return std::unexpected(invalid());
  return std::optional<std::int64_t>(*value);
}

Read<std::int32_t> read_i32(PeekableTokens& tokens) {
  TokenResult t = tokens.next();
  auto number = token::expect_number_or_null(t);
  if (!number) return std::unexpected(std::move(number).error());
  if (!*number) return std::optional<std::int32_t>();
  // Every 32-bit integer is exact as a double, so the conversion's range check is exact too.
  auto value = (*number)->to_i32();
  if (!value) {
    return std::unexpected(
        DeserializeError(DeserializeError::InvalidNumber{}, std::nullopt).with_offset(t && *t ? (**t).offset().value : 0));
  }
  return std::optional<std::int32_t>(*value);
}

Read<DateTime> read_epoch_seconds(PeekableTokens& tokens) {
  TokenResult t = tokens.next();
  if (t && *t && (**t).kind() == Token::Kind::ValueNumber) {
    // Beyond 64-bit seconds the conversion would saturate to another time.
    const double v = (**t).number().to_f64_lossy();
    if (std::isfinite(v) && (v >= 9223372036854775808.0 || v < -9223372036854775808.0)) {
      return std::unexpected(DeserializeError::custom("epoch seconds out of the range of a timestamp"));
    }
  }
  return token::expect_timestamp_or_null(t, nxr_trelk_types::date_time::TimestampFormat::EpochSeconds);
}

std::expected<base::CowStr, DeserializeError> unescape_key(const Token& key) {
  auto text = key.text().to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text).error()));
  return std::move(*text);
}

DeserializeError invalid_response(nxr_trelk_types::error::operation::BuildError error) {
  return DeserializeError::custom_source("Response was invalid", base::BoxError(std::move(error)));
}

}  // namespace nxr_trelk_json::deserialize::shape
