#pragma once
// The general HTTP URI of the SDK: a request target as HTTP sends it, in one of four forms
//
//   absolute    "https://host:443/path?query"   scheme, authority, path and query
//   origin      "/path?query"                   path and query only
//   authority   "host:443"                      authority only
//   asterisk    "*"
//
// Paths are kept exactly as written (no dot-segment removal, no case folding, no
// percent-decoding), unlike base::Url, which follows the WHATWG rules of the web views. A
// fragment is dropped. Only visible ASCII is accepted in the path and query; callers
// percent-encode everything else first (base/percent_encoding.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::http {

// Why a URI or one of its parts was refused.
class UriError {
 public:
  enum class Kind {
    InvalidUriChar,
    InvalidScheme,
    InvalidAuthority,
    InvalidPort,
    InvalidFormat,
    SchemeMissing,
    AuthorityMissing,
    PathAndQueryMissing,
    TooLong,
    Empty,
    SchemeTooLong,
  };
  explicit UriError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "invalid uri character", "invalid authority", ...
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const UriError&) const = default;

 private:
  Kind kind_;
};

// userinfo@host:port, checked: host not empty, brackets balanced, the port (when given) a
// number up to 65535.
class Authority {
 public:
  static std::expected<Authority, UriError> parse(std::string_view text);

  const std::string& as_str() const { return text_; }
  // Without userinfo and port; an IPv6 literal keeps its brackets.
  std::string_view host() const;
  std::optional<std::uint16_t> port() const;

 private:
  std::string text_;
  std::size_t host_begin_ = 0;
  std::size_t host_end_ = 0;
  std::optional<std::uint16_t> port_;
};

class HttpUri {
 public:
  static constexpr std::size_t kMaxLength = 65534;

  // "/" (origin form).
  HttpUri() : path_and_query_("/") {}

  static std::expected<HttpUri, UriError> parse(std::string_view text);
  // Assembles a URI from parts. A scheme needs an authority and a path and query; an
  // authority with a path and query needs a scheme.
  static std::expected<HttpUri, UriError> from_parts(std::optional<std::string_view> scheme,
                                                     std::optional<std::string_view> authority,
                                                     std::optional<std::string_view> path_and_query);

  // This URI's scheme and authority (taken as they are, already checked) with another path
  // and query, checked as `from_parts` checks it.
  std::expected<HttpUri, UriError> with_path_and_query(std::string_view path_and_query) &&;

  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<Authority>& authority() const { return authority_; }
  // The path and query as written; in an absolute URI never empty ("/" at least). Absent in
  // the authority form.
  const std::optional<std::string>& path_and_query() const { return path_and_query_; }
  // The path: "" in the authority form.
  std::string_view path() const;
  // The text after "?", or nothing when there is no "?".
  std::optional<std::string_view> query() const;

  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const { f.write_quoted(to_string()); }
  bool operator==(const HttpUri& o) const { return to_string() == o.to_string(); }

 private:
  // The path and query checks of `from_parts`, over this URI's scheme and authority.
  std::expected<HttpUri, UriError> with_path_and_query_or_none(std::optional<std::string_view> path_and_query) &&;

  std::optional<std::string> scheme_;
  std::optional<Authority> authority_;
  std::optional<std::string> path_and_query_;
};

}  // namespace nxr_trelk_runtime_api::http

BASE_FMT_DISPLAY(nxr_trelk_runtime_api::http::UriError);
BASE_FMT_DISPLAY(nxr_trelk_runtime_api::http::HttpUri);
