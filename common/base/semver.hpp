#pragma once
// Semantic versions (Semantic Versioning 2.0.0): strict parsing, display and a total order.
//
//   auto v = base::semver::Version::parse("1.20.0-beta.1+b7");
//   if (v && *v > current) offer(*v);
//
// The order is precedence (major, minor, patch, then pre-release, a release above its
// pre-releases), and for versions of equal precedence the build metadata: identifier by
// identifier, numeric identifiers below the others and compared by value (equal values: the
// shorter text first), others by their ASCII text, a prefix below the longer list, and no
// build metadata lowest. So the order is total and agrees with equality of the text.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace base::semver {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // "unexpected character 'v' while parsing major version number", ...
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  void fmt_debug(DebugFormatter& f) const { f.debug_tuple("Error").field(message_).finish(); }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

class Version {
 public:
  Version() = default;
  Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) : major(major), minor(minor), patch(patch) {}

  // The whole text must be a version: no leading "v", no blanks, no missing parts, no leading
  // zeros in numbers or numeric pre-release identifiers.
  static std::expected<Version, Error> parse(std::string_view text);

  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+", empty when absent.
  std::string pre;
  std::string build;

  // Compares precedence only (the build metadata is ignored).
  std::strong_ordering cmp_precedence(const Version& o) const;

  std::strong_ordering operator<=>(const Version& o) const;
  bool operator==(const Version& o) const = default;

  // "1.2.3-rc.1+build.5".
  std::string to_string() const;
  void fmt_debug(DebugFormatter& f) const { f.write_quoted(to_string()); }
};

}  // namespace base::semver

BASE_FMT_DISPLAY(base::semver::Version);
BASE_FMT_DISPLAY(base::semver::Error);
