#pragma once
// The single sign-on token cache: one small JSON file per SSO session (or per start URL) under
// "~/.nxr/sso/cache", named by the SHA-1 of the session name. The program never creates the
// first token of a session; it reads the file and rewrites it after a refresh.
//
//   auto token = co_await load_cached_token(env, fs, "my-session");   // CachedSsoToken or error
//   co_await save_cached_token(env, fs, "my-session", *token);
//
// A rewrite goes to a new file beside the old one, which then replaces it, so a reader never
// sees half a file; the cache directory is never created.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/zeroizing_string.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_config::sso::cache {

using SystemTime = std::chrono::system_clock::time_point;
using nxr_types::os_shim_internal::Env;
using nxr_types::os_shim_internal::Fs;

// One cached token. The three secrets are wiped when released or replaced.
struct CachedSsoToken {
  base::ZeroizingString access_token;
  std::optional<std::string> client_id;
  std::optional<base::ZeroizingString> client_secret;
  SystemTime expires_at;
  std::optional<base::ZeroizingString> refresh_token;
  std::optional<std::string> region;
  std::optional<SystemTime> registration_expires_at;
  std::optional<std::string> start_url;

  // Client id, client secret, refresh token and registration expiry are all there.
  bool refreshable() const {
    return client_id && client_secret && refresh_token && registration_expires_at;
  }
  bool operator==(const CachedSsoToken&) const = default;
  // CachedSsoToken { access_token: "** redacted **", client_id: .., client_secret: "** redacted **",
  // expires_at: .., refresh_token: "** redacted **", region: .., registration_expires_at: ..,
  // start_url: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

class CachedSsoTokenError {
 public:
  enum class Kind { FailedToFormatDateTime, InvalidField, IoError, JsonError, MissingField, NoHomeDirectory, Other };

  // "failed to format date time"
  static CachedSsoTokenError failed_to_format_date_time(base::BoxError source);
  // "invalid value for the `FIELD` field in the cached SSO token file"; `field` is a constant.
  static CachedSsoTokenError invalid_field(std::string_view field, base::BoxError source);
  // "failed to WHAT `PATH`"; `what` is "read" or "write".
  static CachedSsoTokenError io_error(std::string_view what, std::string path, base::IoError source);
  // "invalid JSON in cached SSO token file"
  static CachedSsoTokenError json_error(base::BoxError source);
  // "missing field `FIELD` in cached SSO token file"
  static CachedSsoTokenError missing_field(std::string_view field);
  // "couldn't resolve a home directory"
  static CachedSsoTokenError no_home_directory() { return CachedSsoTokenError(Kind::NoHomeDirectory); }
  // The text itself.
  static CachedSsoTokenError other(std::string text);

  CachedSsoTokenError(CachedSsoTokenError&&) noexcept = default;
  CachedSsoTokenError& operator=(CachedSsoTokenError&&) noexcept = default;

  Kind kind() const { return kind_; }
  std::string_view field() const { return field_; }
  const std::string& path() const { return text_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // The variant's name; records by field (`source`; `field`, `source`; `what`, `path`,
  // `source`), the single value of JsonError, MissingField and Other, NoHomeDirectory bare.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit CachedSsoTokenError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string_view field_;  // also the verb of IoError
  std::string text_;        // the path of IoError, the text of Other
  std::optional<base::BoxError> source_;
};

// HOME/.nxr/sso/cache/<lower-case SHA-1 hex of the identifier>.json ("/" added after a home
// that does not end in one).
std::string cached_token_path(std::string_view identifier, std::string_view home);

std::expected<CachedSsoToken, CachedSsoTokenError> parse_cached_token(std::string_view content);

// The token of `identifier` (a session name or a start URL). The file's bytes are wiped once read.
boost::asio::awaitable<std::expected<CachedSsoToken, CachedSsoTokenError>> load_cached_token(Env env, Fs fs,
                                                                                                std::string identifier);

// Writes `token` as one compact JSON object: accessToken, expiresAt, then those of refreshToken,
// clientId, clientSecret, registrationExpiresAt, region and startUrl that are present. A new
// file is readable by its owner only; a replaced one keeps its mode.
boost::asio::awaitable<std::expected<void, CachedSsoTokenError>> save_cached_token(Env env, Fs fs,
                                                                                     std::string identifier,
                                                                                     CachedSsoToken token);

}  // namespace nxr_config::sso::cache

BASE_FMT_DISPLAY(nxr_config::sso::cache::CachedSsoTokenError);
