#pragma once
// The line grammar of the shared config and credentials files: one file's text becomes its raw
// sections (header text -> property name -> value), or one error naming the file and the line.
// What the sections mean, and which are allowed where, is decided later (normalize).
//
//   [profile dev]
//   retry_mode = standard   # a comment after white space
//   limits =
//     max_items = 20        <- a sub-property block: limits = "\nmax_items = 20"
//   ; a comment line
//   Output=json             <- names are lower-cased (ASCII only), values kept
//
// One linear pass, no recursion, no size limit; the parser never logs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/debug.hpp"

namespace nxr_runtime::env_config::source {
struct File;
}

namespace nxr_runtime::env_config::parse {

// Property name -> value, for one section.
using RawProperties = std::unordered_map<std::string, std::string>;
// Header text (exactly as between the brackets) -> its properties.
using RawSections = std::unordered_map<std::string, RawProperties>;

struct Location {
  std::uint64_t line_number = 0;
  // The file's path, or empty for contents given in memory.
  std::string path;

  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const Location&) const = default;
};

class EnvConfigParseError {
 public:
  EnvConfigParseError(Location location, std::string message)
      : location_(std::move(location)), message_(std::move(message)) {}

  const Location& location() const { return location_; }
  // What was wrong with the line, e.g. "Expected a profile definition".
  const std::string& error_message() const { return message_; }

  // "error parsing {path} on line {n}:\n  {message}"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const EnvConfigParseError&) const = default;

 private:
  Location location_;
  std::string message_;
};

// Parses one loaded file.
std::expected<RawSections, EnvConfigParseError> parse_profile_file(const source::File& file);
// The same for a text and the path used in errors.
std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text, std::string_view path);

// Without spaces and tabs at either end (the only blanks of the grammar).
std::string_view trim_blanks(std::string_view s);

// A..Z to a..z; every other byte unchanged.
std::string to_ascii_lowercase(std::string_view s);

}  // namespace nxr_runtime::env_config::parse
