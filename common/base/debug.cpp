/*
 * Renders values as debug text: escaped strings, durations, floats and nested structures. Strings
 * are decoded one code point at a time, and each is then copied, escaped or, if its byte is
 * invalid, shown in hex. The structure builders write to a shared DebugFormatter, so call order is
 * output order: the constructor writes the name or opening bracket, fields follow, and a finish
 * call closes the text.
 */
#include "base/debug.hpp"

#include "base/utf8.hpp"

#include <charconv>
#include <cmath>

namespace base {

namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point and advances, or -1 for an invalid
// byte (advancing by one).
int32_t decode_utf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  int32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end of the text gives up only its first byte, so the bytes after it
  // are examined on their own: E2 82 at the end comes out as \x{e2}\x{82}.
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Reject overlong forms, surrogates and values past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    // Here too only the lead byte is consumed, although the whole sequence was read; its
    // continuation bytes are then reported as invalid one by one.
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

// Code points that are written as \u{...}: controls, format characters, combining marks that
// would attach to the quote, separators and private use.
bool needs_unicode_escape(int32_t cp) {
  struct Range {
    int32_t lo, hi;
  };
  // Must stay sorted and free of overlaps, with both ends inclusive: the search stops at the first
  // range that starts above the code point. For 'A' (0x41) it passes the first range and stops at
  // 0x7F.
  static constexpr Range kRanges[] = {
      {0x00, 0x1F},       {0x7F, 0x9F},       {0xAD, 0xAD},       {0x300, 0x36F},
      {0x483, 0x489},     {0x591, 0x5BD},     {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x115F, 0x1160},   {0x17B4, 0x17B5},
      {0x180B, 0x180F},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x206F},   {0x20D0, 0x20FF},   {0x3164, 0x3164},
      {0xD800, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const auto& r : kRanges) {
    if (cp < r.lo) return false;
    if (cp <= r.hi) return true;
  }
  return false;
}


}  // namespace

// Appends to whatever the output already holds and adds no surrounding quotes. Only the given
// quote character gets a backslash, so an apostrophe inside double quotes stays as it is.
void append_escaped_debug(std::string& out, std::string_view text, char quote) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding moves the index on even when it fails, so the start is kept to print the offending
    // byte.
    auto start = i;
    int32_t cp = decode_utf8(text, i);
    if (cp < 0) {
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[start]));
      continue;
    }
    switch (cp) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (cp == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += quote;
    } else if (needs_unicode_escape(cp)) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      utf8::append(out, static_cast<char32_t>(cp));
    }
  }
}

void DebugFormatter::write_quoted(std::string_view s) {
  out_->push_back('"');
  append_escaped_debug(*out_, s, '"');
  out_->push_back('"');
}

std::string debug_duration(std::chrono::nanoseconds d) {
  std::string prefix;
  uint64_t total;
  if (d.count() < 0) {
    prefix = "-";
    // Adding 1 before negating keeps the most negative count from overflowing, since its magnitude
    // does not fit the signed type. For -5: -(-4) + 1 = 5.
    total = static_cast<uint64_t>(-(d.count() + 1)) + 1;
  } else {
    total = static_cast<uint64_t>(d.count());
  }
  uint64_t secs = total / 1'000'000'000ULL;
  uint64_t nanos = total % 1'000'000'000ULL;

  // The divisor is the weight of the first digit after the point. Leading zeros are kept and
  // trailing ones never written: 1'050'000'000 ns leaves a fraction of 50'000'000, which gives 0,
  // then 5, then stops, for "1.05s".
  auto decimal = [&](uint64_t integer, uint64_t fraction, uint64_t divisor, std::string_view unit) {
    std::string out = prefix + fmt::to_string(integer);
    if (fraction > 0) {
      out += '.';
      while (fraction > 0 && divisor > 0) {
        out += static_cast<char>('0' + fraction / divisor);
        fraction %= divisor;
        divisor /= 10;
      }
    }
    out += unit;
    return out;
  };
  if (secs > 0) return decimal(secs, nanos, 100'000'000ULL, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000ULL, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100ULL, "\u00b5s");
  return decimal(nanos, 0, 1, "ns");
}

namespace {

template <class F>
std::string float_shortest(F v, std::chars_format format) {
  // Room for the longest fixed form: 1.7976931348623157e308 has 309 integer digits, 5e-324
  // 324 zeros after the point.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, format);
  return std::string(buf, res.ptr);
}

// Stays in the type it was given, because the shortest digits depend on it: 0.1f prints as "0.1",
// but widened to double it would print as "0.10000000149011612".
template <class F>
std::string debug_float_impl(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  F a = std::fabs(v);
  // Zero is excluded from the small values so that it prints as "0.0" and not in exponent form.
  if ((a != 0 && a < static_cast<F>(1e-4)) || a >= static_cast<F>(1e16)) {
    // "1.5e-05" / "1e+16" -> "1.5e-5" / "1e16"
    std::string s = float_shortest(v, std::chars_format::scientific);
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
  }
  std::string s = float_shortest(v, std::chars_format::fixed);
  // A whole number comes back without a point; the suffix keeps it recognizable as a float, as in
  // "1.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string debug_float(double v) { return debug_float_impl(v); }
std::string debug_float(float v) { return debug_float_impl(v); }

// Unlike debug_float, this never uses an exponent and leaves whole numbers without ".0".
std::string display_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (std::fabs(v) >= 1e17) {
    // The fixed form would spell out the exact binary value ("350000000000000001565567..."):
    // the shortest digits padded with zeros instead.
    std::string s = float_shortest(v, std::chars_format::scientific);
    auto e = s.find('e');
    int exponent = std::stoi(s.substr(e + 1));
    std::string out;
    for (char c : std::string_view(s).substr(0, e)) {
      if (c != '.') out += c;
    }
    std::size_t digits = out.size() - (out[0] == '-' ? 1 : 0);
    // An exponent of n means n + 1 integer digits. 3.5e+20 leaves the digits "35", so 21 - 2 = 19
    // zeros follow. The subtraction cannot wrap: a double needs at most 17 shortest digits, and at
    // least 18 places are due here.
    out.append(static_cast<std::size_t>(exponent + 1) - digits, '0');
    return out;
  }
  return float_shortest(v, std::chars_format::fixed);
}

namespace detail {

// Indents every line of the nested text, not just the first, so the indentation of deeper levels
// adds up.
void DebugBuilder::indent_into(std::string& out, std::string_view nested) {
  out += "    ";
  for (char c : nested) {
    out += c;
    if (c == '\n') out += "    ";
  }
}

}  // namespace detail

// Only the name is written now. The opening brace is stored, so a struct that ends without fields
// prints as its bare name.
DebugStruct::DebugStruct(DebugFormatter& f, std::string_view name) : DebugBuilder(f) {
  f.write(name);
  open_compact_ = " { ";
  open_pretty_ = " {\n";
}

// The text goes in as it stands, with no quoting or escaping, so it must already be in debug form.
DebugStruct& DebugStruct::field_raw(std::string_view name, std::string_view rendered) {
  std::string prefix(name);
  prefix += ": ";
  entry(prefix, [&](DebugFormatter& nf) { nf.write(rendered); });
  return *this;
}

void DebugStruct::finish() {
  if (has_fields_) f_->write(f_->alternate() ? "}" : " }");
}

void DebugStruct::finish_non_exhaustive() {
  // Without fields no brace has been opened yet, so both braces are written here.
  if (!has_fields_) {
    f_->write(" { .. }");
  } else if (f_->alternate()) {
    f_->write("    ..\n}");
  } else {
    f_->write(", .. }");
  }
}

DebugTuple::DebugTuple(DebugFormatter& f, std::string_view name) : DebugBuilder(f), empty_name_(name.empty()) {
  f.write(name);
  open_compact_ = "(";
  open_pretty_ = "(\n";
}

DebugTuple& DebugTuple::field_raw(std::string_view rendered) {
  entry("", [&](DebugFormatter& nf) { nf.write(rendered); });
  ++count_;
  return *this;
}

void DebugTuple::finish() {
  if (has_fields_) {
    // The comma marks an unnamed tuple of one value, "(1,)", which would otherwise look like a
    // value in parentheses. A named one needs no such mark.
    if (empty_name_ && count_ == 1 && !f_->alternate()) f_->write(",");
    f_->write(")");
  } else if (empty_name_) {
    f_->write("()");
  }
}

// The bracket is written at once, unlike the struct's brace, so an empty list still prints as "[]"
// and finish can close it unconditionally. Sets and maps work the same way with braces.
DebugList::DebugList(DebugFormatter& f) : DebugBuilder(f) {
  f.write("[");
  open_compact_ = "";
  open_pretty_ = "\n";
}

void DebugList::finish() { f_->write("]"); }

DebugSet::DebugSet(DebugFormatter& f) : DebugBuilder(f) {
  f.write("{");
  open_compact_ = "";
  open_pretty_ = "\n";
}

void DebugSet::finish() { f_->write("}"); }

DebugMap::DebugMap(DebugFormatter& f) : DebugBuilder(f) {
  f.write("{");
  open_compact_ = "";
  open_pretty_ = "\n";
}

void DebugMap::finish() { f_->write("}"); }

}  // namespace base
