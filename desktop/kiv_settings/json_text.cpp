/*
 * Turns JSON values into text by a recursive walk that appends to one string, and turns text into
 * values or a JsonError. The public writers differ only in the indent they start the walk with: 2
 * gives the file form, while a negative one drops line breaks and the space after the colon.
 * write_value and write_object call each other for nested containers and hand strings, keys and
 * floating-point numbers to write_string and write_double. Parsing is left to the nlohmann
 * library, whose exceptions become error values here.
 */
#include "kiv_settings/json_text.hpp"
#include "kiv_settings/json_string.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kiv_settings::json_text {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs of characters that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and count as
    // below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b the quotation mark at i = 1 appends "a" and moves run to 2, so the append after the
    // loop writes "b".
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[u >> 4];
        out += hex[u & 0xf];
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to v. That is at most
  // 24 characters for a double, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  // Taking the sign off first leaves only digits and a point in the mantissa, and keeps negative
  // zero as -0.0.
  if (!s.empty() && s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  std::string_view mantissa = s.substr(0, epos);
  // atoi accepts the sign and leading zeros: "+16" gives 16, "-05" gives -5.
  int exp = std::atoi(std::string(s.substr(epos + 1)).c_str());
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // exp is the power of ten of the first digit, so a number in plain notation has exp + 1 digits
  // before the point.
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      auto int_len = static_cast<std::size_t>(exp) + 1;
      // 200.0 arrives as digits "2" with exp 2: int_len is 3, two zeros are added, and the result
      // is 200.0. 123456789.125 has int_len 9 and is split after the 9.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      // For 0.0001 exp is -4, so three zeros go between the point and the digit 1.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  // A single digit gets no point, as in 1e+16; the exponent alone then marks the number as
  // floating-point.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  out += ebuf;
}

namespace {

void newline(std::string& out, int indent, int level) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const Json& v, int indent, int level);

void write_object(std::string& out, const SettingsMap& obj, int indent, int level) {
  if (obj.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [k, val] : obj) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, level + 1);
    write_string(out, k);
    out += indent < 0 ? ":" : ": ";
    write_value(out, val, indent, level + 1);
  }
  // Back at the object's own level, so the closing brace lines up with the line that opened it.
  newline(out, indent, level);
  out += '}';
}

void write_value(std::string& out, const Json& v, int indent, int level) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      // Not produced by parsing; written as the array of its bytes.
      Json arr = Json::array();
      // Each byte becomes an unsigned number element. The array is then written at the same level,
      // as if it had stood there in the first place.
      for (auto b : v.get_binary()) arr.push_back(b);
      write_value(out, arr, indent, level);
      return;
    }
    case Json::value_t::object:
      write_object(out, v.get_ref<const SettingsMap&>(), indent, level);
      return;
    case Json::value_t::array: {
      const auto& arr = v.get_ref<const Json::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : arr) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        write_value(out, e, indent, level + 1);
      }
      newline(out, indent, level);
      out += ']';
      return;
    }
  }
}

// The position of a parse error from the library's text, "... at line L, column C: message".
JsonError from_parse_error(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message(what);
  auto at = what.find("parse error at line ");
  // Without this phrase in the library's text, line and column stay 0 and the message is cut after
  // the first ": " of the whole text, if there is one.
  if (at != std::string_view::npos) {
    unsigned long l = 0;
    unsigned long c = 0;
    if (std::sscanf(what.data() + at, "parse error at line %lu, column %lu", &l, &c) == 2) {
      line = l;
      column = c;
    }
  }
  auto colon = what.find(": ", at == std::string_view::npos ? 0 : at);
  if (colon != std::string_view::npos) message = std::string(what.substr(colon + 2));
  auto category = message.find("unexpected end of input") != std::string::npos ? JsonError::Category::Eof
                                                                               : JsonError::Category::Syntax;
  return JsonError(category, std::move(message), line, column);
}

std::string_view kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    // Integers, unsigned and floating-point numbers all land here.
    default:
      return "number";
  }
}

}  // namespace

std::string write_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string write_pretty(const SettingsMap& map) {
  std::string out;
  write_object(out, map, 2, 0);
  return out;
}

std::string write_compact(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string write_compact(const SettingsMap& map) {
  std::string out;
  write_object(out, map, -1, 0);
  return out;
}

std::expected<Json, JsonError> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(from_parse_error(e));
  } catch (const nlohmann::json::exception& e) {
    // Covers library errors other than syntax, such as a number too large for a double (1e999).
    // They are passed on without a line or column.
    return std::unexpected(JsonError(JsonError::Category::Data, e.what()));
  }
}

std::expected<SettingsMap, JsonError> parse_settings(std::string_view text) {
  auto value = KIV_TRY(parse(text));
  if (!value.is_object()) {
    // Point at the root value: the first byte that is not white space.
    std::size_t line = 1;
    std::size_t column = 1;
    for (char c : text) {
      if (c == '\n') {
        ++line;
        column = 1;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++column;
      } else {
        break;
      }
    }
    return std::unexpected(JsonError(JsonError::Category::Data,
                                     fmt::format("invalid type: {}, expected a JSON object", kind_name(value)),
                                     line, column));
  }
  // The object is moved out of the local value, which saves a copy of the whole map.
  return std::move(value.get_ref<SettingsMap&>());
}

}  // namespace kiv_settings::json_text
