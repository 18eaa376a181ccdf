#pragma once
// URL parsing after the WHATWG URL Standard (the parser browsers and web views use), so that a
// URL means here what it means to the pages: schemes are lower-cased, "special" schemes (http,
// https, ws, wss, ftp, file) get host parsing (lower-casing, IPv4/IPv6 forms, default ports
// dropped) and dot-segment removal, other schemes keep their host as written (an opaque host).
//
// Not covered: the Unicode IDNA mapping of internationalised domain names (a non-ASCII label is
// lower-cased and Punycode-encoded without the UTS 46 mapping table), and the setters' state
// overrides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"

namespace base {

class UrlError {
 public:
  enum class Kind {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    Overflow,
  };
  explicit UrlError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "empty host", "invalid port number", "relative URL without a base", ...
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(DebugFormatter& f) const;
  bool operator==(const UrlError&) const = default;

 private:
  Kind kind_;
};

class Url {
 public:
  // Parses `input`, resolved against `base` when given.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  // "https", without the colon.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("example.com", "127.0.0.1", "[::1]", or an opaque host as written),
  // or nullopt when the URL has none. An empty host ("file:///x") is an empty string.
  const std::optional<std::string>& host() const { return host_; }
  // The port, absent when none was given or it is the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port, or the scheme's default port.
  std::optional<uint16_t> port_or_known_default() const;
  // The serialised path: "/a/b", "" for a non-special URL without path, or the opaque path.
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // Without the leading "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole URL, serialised.
  std::string href() const;

  // The URL with its path replaced, as the URL Standard's pathname setter does: the new path is
  // parsed as a path of this URL (percent-encoding what must be, "." and ".." segments removed,
  // a missing leading "/" added); a URL with an opaque path is returned unchanged.
  Url with_path(std::string_view path) const;
  // "scheme://host[:port]" for special schemes other than file; "null" otherwise.
  std::string origin() const;

  std::string to_string() const { return href(); }
  void fmt_debug(DebugFormatter& f) const { f.write_quoted(href()); }
  bool operator==(const Url& o) const { return href() == o.href(); }

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<uint16_t> url_default_port(std::string_view scheme);

// Percent-decodes bytes ("%41" -> "A"); malformed escapes are kept as they stand.
std::string percent_decode(std::string_view input);

}  // namespace base

BASE_FMT_DISPLAY(base::Url);
BASE_FMT_DISPLAY(base::UrlError);
