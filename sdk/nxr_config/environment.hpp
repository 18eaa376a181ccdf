#pragma once
// Validators of setting values read from the environment or a profile. Nothing is trimmed.
//
//   parse_bool("True")            // true
//   parse_uint("+7")              // 7
//   parse_url("http://localhost") // the text itself, when it is an absolute URL

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_config::environment {

class InvalidBooleanValue {
 public:
  explicit InvalidBooleanValue(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  // "{value} is not a valid boolean"
  std::string message() const { return value_ + " is not a valid boolean"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("InvalidBooleanValue").field("value", value_).finish(); }

 private:
  std::string value_;
};

class InvalidUintValue {
 public:
  explicit InvalidUintValue(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  // "{value} is not a valid u32"
  std::string message() const { return value_ + " is not a valid u32"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("InvalidUintValue").field("value", value_).finish(); }

 private:
  std::string value_;
};

class InvalidUrlValue {
 public:
  explicit InvalidUrlValue(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  // "{value} is not a valid URL", with the user-info of the text shown as "** redacted **".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::string value_;
};

// "true" or "false", ASCII case ignored.
std::expected<bool, InvalidBooleanValue> parse_bool(std::string_view value);
// An optional "+" and decimal digits, at most 4294967295.
std::expected<std::uint32_t, InvalidUintValue> parse_uint(std::string_view value);
// The text unchanged when it parses as an absolute URL under the WHATWG URL Standard. The base
// kit's parser has no IDNA (UTS 46) mapping table: host names that need it (non-ASCII names beyond
// lower-casing) are checked without it, and labels in the "xn--" form are not decoded, so a
// malformed one ("http://xn--a/") is accepted where a full implementation rejects it. Other ASCII
// input is judged exactly.
std::expected<std::string, InvalidUrlValue> parse_url(std::string_view value);

}  // namespace nxr_config::environment
