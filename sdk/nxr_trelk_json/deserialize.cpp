/*
 * Reads JSON text as a stream of tokens, without building a document. next() skips whitespace and
 * step() decides, by the state on top of the nesting stack, whether a value, key, separator or
 * closing bracket may follow; read_value() and object_key() then produce the token. The readers
 * share the cursor index_, which each leaves just past what it consumed. A failure moves it to the
 * end of the input, so the error is reported once and the following calls return no token.
 */
#include "nxr_trelk_json/deserialize.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace nxr_trelk_json::deserialize {

using nxr_trelk_types::Number;
using K = DeserializeError;

namespace {

constexpr std::string_view kExpectedValue = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr std::string_view kExpectedAfterScalar = "<whitespace>, '}', ']', ','";
constexpr std::string_view kExpectedInArray = "']', ','";
constexpr std::string_view kExpectedInObject = "'}', ','";
constexpr std::string_view kExpectedKey = "'\"'";
constexpr std::string_view kExpectedColon = "':'";

constexpr bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of a run of decimal digits; nothing when empty, not all digits, or above u64.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps need the check. For 18446744073709551616 the last multiplication gives
    // 18446744073709551610, which still fits, and adding 6 overflows; with a final 5 the result is
    // the largest u64.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Goes through unsigned char so that a byte from 0x80 up is not sign-extended: 0xC3 becomes
// U+00C3, not 0xFFFFFFC3.
char32_t as_char(char c) { return static_cast<char32_t>(static_cast<unsigned char>(c)); }

TokenResult ok(Token t) { return TokenResult(std::move(t)); }

}  // namespace

// The offset counts too: the same value at two places in the input gives unequal tokens.
bool Token::operator==(const Token& o) const {
  return kind_ == o.kind_ && offset_ == o.offset_ && text_ == o.text_ && bool_ == o.bool_ && number_ == o.number_;
}

void Token::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumeration.
  static constexpr std::string_view kNames[] = {"StartArray",  "EndArray",  "ObjectKey",   "StartObject", "EndObject",
                                                "ValueBool",   "ValueNull", "ValueNumber", "ValueString"};
  auto s = f.debug_struct(kNames[static_cast<int>(kind_)]);
  s.field("offset", Offset{offset_});
  switch (kind_) {
    case Kind::ObjectKey: s.field("key", text_); break;
    case Kind::ValueString: s.field("value", text_); break;
    case Kind::ValueBool: s.field("value", bool_); break;
    case Kind::ValueNumber: s.field("value", number_); break;
    default: break;
  }
  s.finish();
}

// The current state lives in top_, and the stack holds only the enclosing ones. The first kInline
// go into the fixed array and the rest into overflow_: at depth_ == kInline it is resized to 1 and
// slot 0 is written. At the depth limit nothing changes and the caller reports the failure.
bool JsonTokenIterator::push(State s) {
  if (depth_ >= kMaxDepth) return false;
  if (depth_ < kInline) {
    inline_[depth_] = top_;
  } else {
    overflow_.resize(depth_ - kInline + 1);
    overflow_[depth_ - kInline] = top_;
  }
  ++depth_;
  top_ = s;
  return true;
}

// The failures, out of the way of the hot paths.
TokenResult JsonTokenIterator::fail_eos(std::size_t at) { return fail(DeserializeError(K::UnexpectedEos{}, at)); }
TokenResult JsonTokenIterator::fail_token(char c, std::string_view expected, std::size_t at) {
  return fail(DeserializeError(K::UnexpectedToken{as_char(c), expected}, at));
}
TokenResult JsonTokenIterator::fail_literal(std::string_view literal, std::size_t at) {
  return fail(DeserializeError(K::ExpectedLiteral{std::string(literal)}, at));
}
TokenResult JsonTokenIterator::fail_number(std::size_t at) { return fail(DeserializeError(K::InvalidNumber{}, at)); }
TokenResult JsonTokenIterator::fail_depth(std::size_t at) {
  return fail(DeserializeError::custom(fmt::format("nesting deeper than {} levels", kMaxDepth)).with_offset(at));
}
// Stores the error and returns false, so read_string() can fail in one statement. Its callers then
// move the error out of pending_ into fail().
bool JsonTokenIterator::pend(DeserializeError::Kind kind, std::size_t at) {
  pending_.emplace(std::move(kind), at);
  return false;
}

[[gnu::cold, gnu::noinline]] TokenResult JsonTokenIterator::fail(DeserializeError e) {
  index_ = input_.size();  // the stream is over after an error
  return TokenResult(std::unexpected(std::move(e)));
}

// Expects index_ on the opening quote. Success leaves it after the closing quote and hands out the
// text between them, still escaped; on failure index_ and out are untouched and pending_ holds the
// error.
[[gnu::always_inline]] inline bool JsonTokenIterator::read_string(EscapedStr& out) {
  const std::size_t open = index_;
  const char* p = input_.data();
  const std::size_t n = input_.size();
  std::size_t i = open + 1;
  bool non_ascii = false;
  for (;;) {
    // Sixteen bytes at a time up to the first that ends the string, escapes or is a control byte.
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // SSE2 has no unsigned byte comparison, and a signed one would take bytes from 0x80 up for
      // control bytes. The minimum with 0x1F equals the byte only when it is at most 0x1F: 0x1F
      // matches, 0x20 does not.
      __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                  _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (stops != 0) {
        unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
        // Counts only bytes before the stop, since those after it may lie outside the string. With
        // the stop at position 3 the mask is 7, which covers positions 0 to 2.
        non_ascii |= (high & ((1u << at) - 1)) != 0;
        i += at;
        break;
      }
      non_ascii |= high != 0;
      i += 16;
    }
#endif
    // Fewer than sixteen remaining bytes are handled here one at a time, as is the byte that
    // stopped the block scan.
    if (i >= n) return pend(K::UnexpectedEos{}, n);
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') break;
    if (c == '\\') {
      i += 2;  // the escaped byte, whatever it is; the unescape judges the escape
      // A backslash as the last byte has nothing to escape: for a quote and a backslash alone, n
      // is 2 and i goes from 1 to 3. When i equals n, the check above reports the end in the next
      // round.
      if (i > n) return pend(K::UnexpectedEos{}, n);
      non_ascii |= static_cast<unsigned char>(p[i - 1]) >= 0x80;  // but the text must still be UTF-8
      continue;
    }
    if (c < 0x20) return pend(K::UnexpectedControlCharacter{c}, i);
    non_ascii |= c >= 0x80;
    ++i;
  }
  std::string_view text(p + open + 1, i - open - 1);
  // Pure ASCII is valid UTF-8, so the full check is paid for only when a high byte was seen. The
  // error carries the offset of the closing quote, not of the bad byte.
  if (non_ascii && !base::utf8::is_valid(text)) return pend(K::InvalidUtf8{}, i);
  index_ = i + 1;
  out = EscapedStr(text);
  return true;
}

// Every path returns its result as a prvalue, so the token is built in the caller's slot once.
TokenResult JsonTokenIterator::next() {
  if (index_ == input_.size()) return std::nullopt;
  skip_whitespace();
  return step();
}

TokenResult JsonTokenIterator::step() {
  State state = top();
  bool at_end = index_ == input_.size();
  // This state is not replaced after a value, so "1 2" yields two number tokens. A caller that
  // wants a single value has to check that no token follows.
  if (state == State::TopLevel) {
    if (at_end) return std::nullopt;
    return read_value();
  }
  if (at_end) return fail_eos(input_.size());
  char c = input_[index_];
  switch (state) {
    case State::ArrayFirstValueOrEnd:
      if (c == ']') {
        pop();
        return ok(Token::end_array(index_++));
      }
      // Must come before read_value(): if the value opens a container, push() saves the current
      // state for the return. In [[1],2] the outer array would otherwise resume in its first-value
      // state and refuse the comma.
      replace_state(State::ArrayNextValueOrEnd);
      return read_value();
    case State::ArrayNextValueOrEnd:
      if (c == ',') {
        ++index_;
        // A value is required after a comma, so [1,] fails on the closing bracket.
        return read_value();
      }
      if (c == ']') {
        pop();
        return ok(Token::end_array(index_++));
      }
      return fail_token(c, kExpectedInArray, index_);
    case State::ObjectFirstKeyOrEnd:
      if (c == '}') {
        pop();
        return ok(Token::end_object(index_++));
      }
      return object_key();
    case State::ObjectNextKeyOrEnd:
      if (c == ',') {
        ++index_;
        skip_whitespace();
        // Goes straight to the key, so a closing brace after a comma is refused, as in {"a":1,}.
        return object_key();
      }
      if (c == '}') {
        pop();
        return ok(Token::end_object(index_++));
      }
      return fail_token(c, kExpectedInObject, index_);
    case State::ObjectFieldValue:
      if (c == ':') {
        ++index_;
        // Replaced before the value is read for the same reason as in arrays: a nested container
        // must return to the state that expects a comma or the closing brace.
        replace_state(State::ObjectNextKeyOrEnd);
        return read_value();
      }
      return fail_token(c, kExpectedColon, index_);
    case State::TopLevel: break;
  }
  return std::nullopt;
}

TokenResult JsonTokenIterator::object_key() {
  if (index_ == input_.size()) return fail_eos(index_);
  if (input_[index_] != '"') return fail_token(input_[index_], kExpectedKey, index_);
  // The colon is not consumed here; the following step() demands it in this state and then reads
  // the value.
  replace_state(State::ObjectFieldValue);
  std::size_t start = index_;
  EscapedStr key;
  if (!read_string(key)) return fail(std::move(*pending_));
  return ok(Token::object_key(start, key));
}

TokenResult JsonTokenIterator::read_value() {
  skip_whitespace();
  if (index_ == input_.size()) return fail_eos(input_.size());
  std::size_t start = index_;
  char c = input_[index_];
  switch (c) {
    case '{':
      if (!push(State::ObjectFirstKeyOrEnd)) return fail_depth(start);
      ++index_;
      return ok(Token::start_object(start));
    case '[':
      if (!push(State::ArrayFirstValueOrEnd)) return fail_depth(start);
      ++index_;
      return ok(Token::start_array(start));
    case '"': {
      EscapedStr value;
      if (!read_string(value)) return fail(std::move(*pending_));
      return ok(Token::value_string(start, value));
    }
    case 't': return read_literal("true", start);
    case 'f': return read_literal("false", start);
    case 'n': return read_literal("null", start);
    default:
      if (c == '-' || is_digit(c)) return read_number();
      return fail_token(c, kExpectedValue, start);
  }
}

// Keeps literals and numbers from running into other text, such as truex. It does not look at the
// state: in [1} the number passes, and the next step() refuses the brace.
bool JsonTokenIterator::scalar_ends_well() const {
  if (index_ >= input_.size()) return true;
  char c = input_[index_];
  return is_whitespace(c) || c == ',' || c == '}' || c == ']';
}

TokenResult JsonTokenIterator::read_literal(std::string_view literal, std::size_t start) {
  // Comes before the comparison, so when too few bytes remain the error is an unexpected end, even
  // if the letters already differ: nux gives that, while nuxx gives the expected literal.
  if (input_.size() - index_ < literal.size()) return fail_eos(input_.size());
  if (input_.substr(index_, literal.size()) != literal) {
    return fail_literal(literal, start);
  }
  index_ += literal.size();
  if (!scalar_ends_well()) return fail_token(input_[index_], kExpectedAfterScalar, index_);
  if (literal[0] == 'n') return ok(Token::value_null(start));
  return ok(Token::value_bool(start, literal[0] == 't'));
}

// Gathers the characters loosely and leaves the verdict to the conversion. For 1.2.3 the whole
// text is taken, from_chars stops after 1.2, and the number is invalid. A fraction or exponent
// makes the value a float, even 1e2.
TokenResult JsonTokenIterator::read_number() {
  const std::size_t start = index_;
  const std::size_t n = input_.size();
  bool negative = false;
  bool floating = false;
  if (input_[index_] == '-') {
    negative = true;
    ++index_;
  }
  auto skip_digits = [&] {
    while (index_ < n && is_digit(input_[index_])) ++index_;
  };
  auto skip_exponent = [&] {
    ++index_;  // 'e' or 'E'
    if (index_ < n && (input_[index_] == '+' || input_[index_] == '-')) ++index_;
    skip_digits();
    floating = true;
  };
  while (index_ < n) {
    char c = input_[index_];
    if (is_digit(c)) {
      ++index_;
    } else if (c == '.') {
      ++index_;
      floating = true;
      skip_digits();
      while (index_ < n && (input_[index_] == 'e' || input_[index_] == 'E')) skip_exponent();
    } else if (c == 'e' || c == 'E') {
      skip_exponent();
    } else {
      break;
    }
  }
  std::string_view text = input_.substr(start, index_ - start);
  auto invalid = [&] { return fail_number(start); };
  Number value = Number::pos_int(0);
  if (floating) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (p != text.data() + text.size()) return invalid();
    // from_chars reports overflow and underflow with the same code and leaves v unchanged, so a
    // second parse has to tell them apart.
    if (ec == std::errc::result_out_of_range) {
      // Past the range (1e400) is refused; below it (1e-400) reads as zero.
      auto parsed = nxr_trelk_types::primitive::parse_decimal_f64(text);
      if (!parsed || !std::isfinite(*parsed)) return invalid();
      v = *parsed;
    } else if (ec != std::errc() || !std::isfinite(v)) {
      return invalid();
    }
    value = Number::float_(v);
  } else if (negative) {
    // Without its sign a lone minus leaves an empty text, which parse_u64() refuses.
    auto parsed = parse_u64(text.substr(1));
    if (!parsed) return invalid();
    std::uint64_t magnitude = *parsed;
    // The limit is 2^63, the magnitude of the smallest int64. It has no positive int64 counterpart
    // to negate, hence the direct constant. Larger magnitudes that still fit u64 become floats and
    // may lose precision: -9223372036854775809 reads as -9223372036854775808.0.
    if (magnitude <= 9223372036854775808ULL) {
      value = Number::neg_int(magnitude == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min()
                                                                  : -static_cast<std::int64_t>(magnitude));
    } else {
      value = Number::float_(-static_cast<double>(magnitude));
    }
  } else {
    // An integer above the u64 range is refused here, not turned into a float.
    auto v = parse_u64(text);
    if (!v) return invalid();
    value = Number::pos_int(*v);
  }
  // Checked last, so a malformed number is reported at its start, but 12x at the x.
  if (!scalar_ends_well()) return fail_token(input_[index_], kExpectedAfterScalar, index_);
  return ok(Token::value_number(start, value));
}

}  // namespace nxr_trelk_json::deserialize
