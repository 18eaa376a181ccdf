#pragma once
// The corporate-auth cookie file ("~/.cardo/cookie", written by cardoinit) and the process-wide
// cookie jar and client through which corporate-authenticated requests are sent.
//
//   auto cookies = kiv_request::cardo::CardoCookies::load_default();
//   for (const auto& [url, cookie] : cookies->cookies) JAR()->add_cookie_str(cookie.to_string(), url);
//   auto response = co_await kiv_request::cardo::CLIENT().get(url);

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_request/cookie.hpp"
#include "kiv_request/http.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_util/directories.hpp"
#include "base/url.hpp"

namespace kiv_request::cardo {

class CardoError {
 public:
  enum class Kind {
    FailedToRead,
    HomeNotSet,
    CardoError,
    NoCookieFound,
    NoHostSet,
    ParseError,
    StreamingBodyUnsupported,
    Directories,
  };

  CardoError(base::IoError error) : kind_(Kind::FailedToRead), io_(std::move(error)) {}
  CardoError(kiv_util::directories::DirectoryError error) : kind_(Kind::Directories), dir_(error) {}
  static CardoError home_not_set() { return CardoError(Kind::HomeNotSet); }
  static CardoError cardo_error(std::string text) { return CardoError(Kind::CardoError, std::move(text)); }
  static CardoError no_cookie_found() { return CardoError(Kind::NoCookieFound); }
  static CardoError no_host_set() { return CardoError(Kind::NoHostSet); }
  static CardoError parse_error(std::string text) { return CardoError(Kind::ParseError, std::move(text)); }
  static CardoError streaming_body_unsupported() { return CardoError(Kind::StreamingBodyUnsupported); }

  Kind kind() const { return kind_; }
  // The text of `CardoError` and `ParseError`.
  const std::string& text() const { return text_; }
  const std::optional<base::IoError>& io_error() const { return io_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  std::optional<base::Error> source() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit CardoError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<base::IoError> io_;
  std::optional<kiv_util::directories::DirectoryError> dir_;
};

// The parsed cookie file: (URL, cookie) pairs in file order. The URL is "https://" + the
// cookie's domain + its path and names the site the cookie belongs to.
struct CardoCookies {
  std::vector<std::pair<base::Url, Cookie>> cookies;

  // Reads "~/.cardo/cookie" (synchronously, from the real file system).
  static std::expected<CardoCookies, CardoError> load_default();
  // The same for a file at `path`.
  static std::expected<CardoCookies, CardoError> load(const std::filesystem::path& path);
  // Parses the text of a cookie file. Records whose expiry is not later than `now` are dropped.
  static std::expected<CardoCookies, CardoError> parse(std::string_view text, std::chrono::sys_seconds now);
};

// The two hosts `CLIENT` follows redirects to.
struct CardoHosts {
  std::string auth;     // the corporate authentication service
  std::string signing;  // the corporate signing service
};
const CardoHosts& default_hosts();

// The options `CLIENT` is built with, for a jar and a pair of hosts.
ClientOptions client_options(std::shared_ptr<CookieJar> jar, const CardoHosts& hosts);

// The process-wide cookie jar, empty when created; it only grows.
std::shared_ptr<CookieJar> JAR();
// The process-wide corporate-auth client: its cookie store is `JAR`; it follows redirects only
// over https to one of `default_hosts()`, at most 10.
const Client& CLIENT();

}  // namespace kiv_request::cardo

BASE_FMT_DISPLAY(kiv_request::cardo::CardoError);
