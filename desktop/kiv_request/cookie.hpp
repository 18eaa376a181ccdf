#pragma once
// Cookies and the in-memory cookie store shared by a client's transfers.

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/url.hpp"

namespace kiv_request {

struct Cookie {
  std::string name;
  std::string value;
  // The Domain attribute: the cookie is also sent to subdomains. None: the setting host only.
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  bool http_only = false;
  // None: a session cookie.
  std::optional<std::chrono::sys_seconds> expires;

  // The Set-Cookie text: "name=value; HttpOnly; Secure; Path=/; Domain=d; Expires=<IMF date>".
  std::string to_string() const;
  // Parses a Set-Cookie text. Max-Age counts from `now`. None when there is no "name=value".
  static std::optional<Cookie> parse(std::string_view text,
                                     std::chrono::sys_seconds now = std::chrono::time_point_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now()));

  bool operator==(const Cookie&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::sys_seconds t);
// The cookie-date algorithm of HTTP state management: accepts the usual date forms of
// Expires attributes. None when no valid date is found.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

// A cookie store held in memory for the life of the process, safe for concurrent use. Clients
// given the same jar send and store cookies through it; nothing is written to disk.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores a cookie given as Set-Cookie text as if a response from `url` had set it. False when
  // the text holds no cookie or the cookie may not be set from `url` (a Domain that does not
  // cover the host).
  bool add_cookie_str(std::string_view cookie, const base::Url& url);
  bool add_cookie(const Cookie& cookie, const base::Url& url);

  // The libcurl share handle (a CURLSH*) the transfers use.
  void* share_handle() const { return share_; }

 private:
  static constexpr std::size_t kLockCount = 8;
  std::array<std::mutex, kLockCount> locks_;
  std::mutex writer_mutex_;
  void* share_ = nullptr;
  void* writer_ = nullptr;  // an easy handle on the share, for adding cookies
};

}  // namespace kiv_request
