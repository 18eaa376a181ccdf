/*
 * Converts numbers between their JSON, integer and text forms, and hands back refused conversions
 * as expected or optional results. Number's integer getters range-check the integer alternatives
 * directly and send floats through float_to_int. For output, Encoder picks the value out of a
 * Number and append_float lays out floats from their shortest digits. For input, the typed parsers
 * wrap parse_decimal_integer and parse_decimal_f64 and turn an empty optional into a
 * PrimitiveParseError naming the type.
 */
#include "nxr_trelk_types/primitive.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/overload.hpp"

namespace nxr_trelk_types {

namespace {

// Float to integer: toward zero, saturating, NaN as 0; exact only when it converts back.
template <class I>
std::expected<I, TryFromNumberError> float_to_int(double v) {
  I out = 0;
  // NaN compares false with both bounds, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) {
    out = 0;
  } else if (v >= static_cast<double>(std::numeric_limits<I>::max())) {
    out = std::numeric_limits<I>::max();
  } else if (v <= static_cast<double>(std::numeric_limits<I>::min())) {
    out = std::numeric_limits<I>::min();
  } else {
    out = static_cast<I>(v);
  }
  // Converting back exposes any loss: 3600.5 was cut to 3600 and is refused, as are NaN (0 == NaN
  // is false) and a saturated 1e300.
  if (static_cast<double>(out) == v) return out;
  return std::unexpected(TryFromNumberError(TryFromNumberError::FloatToIntegerLossyConversion{v}));
}

TryFromNumberError outside_range() { return TryFromNumberError(TryFromNumberError::OutsideIntegerRange{}); }

}  // namespace

TryFromNumberError::TryFromNumberError(Kind kind) : kind_(kind) {}

const base::DynError* TryFromNumberError::source() const {
  // The returned pointer refers to one static shared by all calls, so it stays valid after this
  // error is gone and must not be freed.
  if (!std::holds_alternative<OutsideIntegerRange>(kind_)) return nullptr;
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& kRange = *new const base::BoxError(base::BoxError::msg("out of range integral type conversion attempted"));
  return kRange.get();
}

std::string TryFromNumberError::message() const {
  // Each alternative has its own handler and there is no catch-all, so a new Kind does not compile
  // until it gets a text here.
  return std::visit(
      base::Overload{
          [](const OutsideIntegerRange&) -> std::string { return "integer too large"; },
          [](const U64ToFloatLossyConversion& k) {
            return fmt::format("cannot convert {}u64 into a floating point type without precision loss", k.value);
          },
          [](const I64ToFloatLossyConversion& k) {
            return fmt::format("cannot convert {}i64 into a floating point type without precision loss", k.value);
          },
          [](const F64ToF32LossyConversion& k) {
            return fmt::format("will not attempt to convert {}f64 into a f32", base::display_float(k.value));
          },
          [](const FloatToIntegerLossyConversion& k) {
            return fmt::format("cannot convert floating point number {} into an integer", base::display_float(k.value));
          },
          [](const NegativeToUnsignedLossyConversion& k) {
            return fmt::format("cannot convert negative integer {} into an unsigned integer type", k.value);
          },
      },
      kind_);
}

void TryFromNumberError::fmt_debug(base::DebugFormatter& f) const {
  // The kind is rendered into its own string first, with the same alternate flag, then inserted as
  // a ready-made field.
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const OutsideIntegerRange&) {
                   kf.debug_tuple("OutsideIntegerRange").field_raw("TryFromIntError(())").finish();
                 },
                 [&](const U64ToFloatLossyConversion& k) { kf.debug_tuple("U64ToFloatLossyConversion").field(k.value).finish(); },
                 [&](const I64ToFloatLossyConversion& k) { kf.debug_tuple("I64ToFloatLossyConversion").field(k.value).finish(); },
                 [&](const F64ToF32LossyConversion& k) { kf.debug_tuple("F64ToF32LossyConversion").field(k.value).finish(); },
                 [&](const FloatToIntegerLossyConversion& k) {
                   kf.debug_tuple("FloatToIntegerLossyConversion").field(k.value).finish();
                 },
                 [&](const NegativeToUnsignedLossyConversion& k) {
                   kf.debug_tuple("NegativeToUnsignedLossyConversion").field(k.value).finish();
                 },
             },
             kind_);
  f.debug_struct("TryFromNumberError").field_raw("kind", kind).finish();
}

double Number::to_f64_lossy() const {
  return std::visit([](const auto& v) { return static_cast<double>(v.value); }, value_);
}

std::expected<std::int32_t, TryFromNumberError> Number::to_i32() const {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  if (const auto* p = std::get_if<PosInt>(&value_)) {
    // The range is tested before the cast; a cast first could wrap 4294967296 to 0 and let it
    // pass.
    if (p->value > static_cast<std::uint64_t>(kMax)) return std::unexpected(outside_range());
    return static_cast<std::int32_t>(p->value);
  }
  if (const auto* n = std::get_if<NegInt>(&value_)) {
    // neg_int() does not check the sign, so a NegInt can hold any int64 and both ends are tested.
    if (n->value > kMax || n->value < kMin) return std::unexpected(outside_range());
    return static_cast<std::int32_t>(n->value);
  }
  return float_to_int<std::int32_t>(std::get<Float>(value_).value);
}

std::expected<std::int64_t, TryFromNumberError> Number::to_i64() const {
  if (const auto* p = std::get_if<PosInt>(&value_)) {
    if (p->value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(outside_range());
    }
    return static_cast<std::int64_t>(p->value);
  }
  if (const auto* n = std::get_if<NegInt>(&value_)) return n->value;
  return float_to_int<std::int64_t>(std::get<Float>(value_).value);
}

bool Number::operator==(const Number& o) const {
  // PosInt 1 and Float 1.0 are unequal, because the alternatives must match first. That match also
  // makes the std::get below valid. A NaN Float is not equal to itself.
  if (value_.index() != o.value_.index()) return false;
  return std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        return v.value == std::get<V>(o.value_).value;
      },
      value_);
}

void Number::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const PosInt& v) { f.debug_tuple("PosInt").field(v.value).finish(); },
                 [&](const NegInt& v) { f.debug_tuple("NegInt").field(v.value).finish(); },
                 [&](const Float& v) { f.debug_tuple("Float").field(v.value).finish(); },
             },
             value_);
}

void Document::fmt_debug(base::DebugFormatter& f) const {
  // Objects and arrays lead back here for each nested Document, so the recursion goes as deep as
  // the tree.
  std::visit(base::Overload{
                 [&](const Object& o) { f.debug_tuple("Object").field(o).finish(); },
                 [&](const Array& a) { f.debug_tuple("Array").field(a).finish(); },
                 [&](const Number& n) { f.debug_tuple("Number").field(n).finish(); },
                 [&](const std::string& s) { f.debug_tuple("String").field(s).finish(); },
                 [&](bool b) { f.debug_tuple("Bool").field(b).finish(); },
                 [&](const Null&) { f.write("Null"); },
             },
             value_);
}

namespace primitive {

namespace {

// The wire layout of a finite, non-zero float from its shortest digits: N is the largest
// decimal-point position written without an exponent, M the bound below which small numbers
// take one.
template <class F>
void append_float_impl(std::string& out, F v, int max_point, int min_point) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same F. A float
  // must therefore not be widened to double first, or 0.1f would print extra digits.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a leading '-' but not '+', so the '+' of "e+03" is dropped first.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  char digits[32];
  int len = 0;
  for (char c : mantissa) {
    if (c != '.') digits[len++] = c;
  }
  std::string_view d(digits, static_cast<std::size_t>(len));
  // The digits without their dot are read as an integer. For 12.5, "1.25e+01" gives d = "125", len
  // = 3, e = 1 - 2 = -1 and n = 2, so the point goes after "12".
  int e = exponent - (len - 1);  // value = d x 10^e
  int n = len + e;               // position of the decimal point
  // For 1500, d = "15", e = 2 and n = 4: two zeros and ".0" are appended, giving "1500.0".
  if (e >= 0 && n <= max_point) {
    out += d;
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (n > 0 && n <= max_point) {
    out += d.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += d.substr(static_cast<std::size_t>(n));
  } else if (n > min_point && n <= 0) {
    // As a double, 0.00001 has n = -4, above the bound of -5, and becomes "0." plus four zeros
    // plus "1". 0.000001 has n = -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += d;
  } else {
    out += d[0];
    if (len > 1) {
      out += '.';
      out += d.substr(1);
    }
    // One digit stands before the point, hence n - 1: 1e16 has n = 17 and ends in "e16".
    out += fmt::format("e{}", n - 1);
  }
}

}  // namespace

void append_float(std::string& out, double v) { append_float_impl(out, v, 16, -5); }
void append_float(std::string& out, float v) { append_float_impl(out, v, 13, -6); }

Encoder::Encoder(const Number& n)
    : value_(std::visit(base::Overload{
                            [](const Number::PosInt& v) { return Value(v.value); },
                            [](const Number::NegInt& v) { return Value(v.value); },
                            [](const Number::Float& v) { return Value(v.value); },
                        },
                        n.value())) {}

// For numbers the view points into buffer_, so it is valid until the next encode() or the end of
// the encoder; bools return literals.
std::string_view Encoder::encode() {
  return std::visit(
      [this](auto v) -> std::string_view {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_floating_point_v<V>) {
          std::string text;
          append_float(text, v);
          std::size_t n = text.copy(buffer_, sizeof buffer_);
          return {buffer_, n};
        } else {
          auto [end, ec] = std::to_chars(buffer_, buffer_ + sizeof buffer_, v);
          (void)ec;
          return {buffer_, static_cast<std::size_t>(end - buffer_)};
        }
      },
      value_);
}

std::string PrimitiveParseError::message() const { return fmt::format("failed to parse input as {}", type_); }

template <class T>
std::optional<T> parse_decimal_integer(std::string_view text) {
  // from_chars does not accept '+', so one is dropped here. The next test refuses a second one,
  // and a lone "+" whose rest is empty.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+' || (std::is_unsigned_v<T> && text[0] == '-')) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // ec catches overflow, such as "300" for uint8_t; the pointer test refuses trailing text, such
  // as "12a".
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// The template body is in this source file, so other files can link only against the types
// instantiated here.
template std::optional<std::uint8_t> parse_decimal_integer<std::uint8_t>(std::string_view);
template std::optional<std::uint32_t> parse_decimal_integer<std::uint32_t>(std::string_view);
template std::optional<std::int32_t> parse_decimal_integer<std::int32_t>(std::string_view);
template std::optional<std::int64_t> parse_decimal_integer<std::int64_t>(std::string_view);
template std::optional<std::uint64_t> parse_decimal_integer<std::uint64_t>(std::string_view);

std::optional<double> parse_decimal_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars would take a '-' itself, so "+-1" has to be refused here.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // Tested before ec, so trailing text fails even after an out-of-range number, as in "1e400x".
  if (p != body.data() + body.size()) return std::nullopt;
  // from_chars reports overflow and underflow with the same code, so the text itself has to decide
  // between them.
  if (ec == std::errc::result_out_of_range) {
    // Out of range: the order of magnitude (position of the first significant digit plus the
    // exponent) tells an overflow from an underflow.
    long long point = 0;
    bool seen_point = false;
    bool significant = false;
    std::size_t i = 0;
    // "12.5e400" gives point = 2. "0.001e-400" gives -2, since each zero between the dot and the
    // first significant digit lowers it.
    for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
      char c = body[i];
      if (c == '.') {
        seen_point = true;
      } else if (!significant && c == '0') {
        if (seen_point) --point;
      } else {
        if (!significant) significant = true;
        if (!seen_point) ++point;
      }
    }
    long long exponent = 0;
    if (i < body.size()) {
      std::string_view exp = body.substr(i + 1);
      bool exp_negative = !exp.empty() && exp[0] == '-';
      if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
      // The cap keeps a long run of exponent digits from overflowing long long.
      for (char c : exp) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (exp_negative) exponent = -exponent;
    }
    // "1e400" gives 1 + 400 > 0, an infinity; "1e-400" gives 1 - 400, a zero.
    v = point + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-1e-400" becomes -0.0.
  return negative ? -v : v;
}

template <>
std::expected<std::int32_t, PrimitiveParseError> parse_trelk_primitive<std::int32_t>(std::string_view text) {
  auto v = parse_decimal_integer<std::int32_t>(text);
  // The error keeps the type name as a string_view, so it needs text that outlives it, such as
  // this literal.
  if (!v) return std::unexpected(PrimitiveParseError("i32"));
  return *v;
}

namespace float_ {

std::expected<double, PrimitiveParseError> parse_f64(std::string_view text) {
  // These three names are matched in exact case; other text, "inf" included, goes on to the
  // decimal parser.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  auto v = parse_decimal_f64(text);
  if (!v) return std::unexpected(PrimitiveParseError("f64"));
  return *v;
}

}  // namespace float_

template <>
std::expected<double, PrimitiveParseError> parse_trelk_primitive<double>(std::string_view text) {
  // Out-of-range text is not an error here either: "1e400" gives an infinity.
  return float_::parse_f64(text);
}

}  // namespace primitive

}  // namespace nxr_trelk_types
