/*
 * Turns Set-Cookie text into Cookie values and back, and puts cookies into a libcurl share that
 * several transfers can use at once. add_cookie_str parses the text, then add_cookie checks the
 * cookie against the URL's host and passes it as one cookie-file line to the writer handle, which
 * sits on that share. Two sets of locks are in play: locks_ guards the share through libcurl's
 * callbacks, while writer_mutex_ guards the writer handle itself.
 */
#include "kiv_request/cookie.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/log.hpp"
#include "kiv_request/text.hpp"

namespace kiv_request {

namespace {

using detail::iequals;
using detail::trim;

constexpr std::string_view log_target = "kiv_request::cookie";

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts at Sunday because weekday::c_encoding counts Sunday as 0. Months count from 1, so users
// of kMonths shift by one.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// True only when the whole text is one number that fits T: "60s", an empty text and an overflowing
// number all fail. On failure from_chars leaves out as it was.
template <class T>
bool parse_digits(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The default path of a URL: its path up to, not including, the last "/".
std::string default_path(std::string_view url_path) {
  // Examples: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/", since its only slash is the
  // first character.
  if (url_path.empty() || url_path.front() != '/') return "/";
  auto last = url_path.rfind('/');
  if (last == 0) return "/";
  return std::string(url_path.substr(0, last));
}

}  // namespace

std::string http_date(sys_seconds t) {
  // floor rounds towards the past even before 1970, so t - day stays within 0 and 24 hours; a
  // truncating cast would give negative times there.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<seconds> hms(t - day);
  weekday wd(day);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

// Offers each token to the fields still unset, in the order time, day, month, year, and the first
// that fits takes it. For "Sunday, 06-Nov-94 08:49:37 GMT", "Sunday" fits nothing, "06" is the
// day, "Nov" the month, "94" the year because the day is taken, and "08:49:37" the time. Unmatched
// tokens are ignored.
std::optional<sys_seconds> parse_cookie_date(std::string_view text) {
  // Tokens are runs of non-delimiters; delimiters are %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E.
  auto delimiter = [](unsigned char c) {
    // The ranges leave out 0x3A, the colon, so that a time such as 08:49:37 stays one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  };
  std::optional<int> hour, minute, second, day_of_month, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    // Counts the whole run of leading digits before checking its length, so "1994" is refused as a
    // day (four digits, at most two) and left for the year. Text after the digits is ignored.
    auto leading_digits = [&](std::size_t min, std::size_t max) -> std::optional<int> {
      std::size_t n = 0;
      while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
      if (n < min || n > max) return std::nullopt;
      int v = 0;
      parse_digits(token.substr(0, n), v);
      return v;
    };
    if (!hour) {
      // time: 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, anything after
      int parts[3];
      std::size_t pos = 0;
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        std::size_t n = 0;
        while (pos + n < token.size() && std::isdigit(static_cast<unsigned char>(token[pos + n]))) ++n;
        ok = n >= 1 && n <= 2 && parse_digits(token.substr(pos, n), parts[k]);
        pos += n;
        // A colon must follow the first two parts only. The bounds check comes first, so a token
        // that ends early, such as "08:49", fails without reading past its end.
        if (ok && k < 2) ok = pos < token.size() && token[pos++] == ':';
      }
      if (ok) {
        hour = parts[0];
        minute = parts[1];
        second = parts[2];
        continue;
      }
    }
    if (!day_of_month) {
      if (auto v = leading_digits(1, 2)) {
        day_of_month = v;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      // Only the first three letters count, in either case, so "november" also gives 11.
      auto it = std::find_if(kMonths.begin(), kMonths.end(), [&](std::string_view m) { return iequals(m, token.substr(0, 3)); });
      if (it != kMonths.end()) {
        month = static_cast<int>(it - kMonths.begin()) + 1;
        continue;
      }
    }
    if (!year) {
      if (auto v = leading_digits(2, 4)) {
        year = v;
        continue;
      }
    }
  }
  // Minute and second need no check of their own because they are set together with the hour.
  if (!hour || !day_of_month || !month || !year) return std::nullopt;
  // Two-digit years: 94 becomes 1994 and 30 becomes 2030. A year raised here is out of range for
  // the next test, so it is not shifted twice.
  if (*year >= 70 && *year <= 99) *year += 1900;
  if (*year >= 0 && *year <= 69) *year += 2000;
  if (*day_of_month < 1 || *day_of_month > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day_of_month))};
  // Catches days the month does not have, such as 31 February, which pass the range check above.
  if (!ymd.ok()) return std::nullopt;
  return sys_seconds(sys_days(ymd)) + hours(*hour) + minutes(*minute) + seconds(*second);
}

// Writes name and value without escaping. parse ends the pair at the first ";", so a value gets
// through the round trip only when it holds none.
std::string Cookie::to_string() const {
  std::string out = name + "=" + value;
  if (http_only) out += "; HttpOnly";
  if (secure) out += "; Secure";
  if (path) out += "; Path=" + *path;
  if (domain) out += "; Domain=" + *domain;
  if (expires) out += "; Expires=" + http_date(*expires);
  return out;
}

std::optional<Cookie> Cookie::parse(std::string_view text, sys_seconds now) {
  auto semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  // Splits at the first "=", so "sid=a=b" has the value "a=b".
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.name = std::string(trim(pair.substr(0, eq)));
  c.value = std::string(trim(pair.substr(eq + 1)));
  if (c.name.empty()) return std::nullopt;
  // Kept apart until the loop ends, because Max-Age must win over Expires whichever comes first.
  std::optional<sys_seconds> expires_attr;
  std::optional<sys_seconds> max_age_attr;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  // Unknown attributes and unusable values are skipped rather than failing the cookie. When an
  // attribute is repeated, the last usable value stands.
  while (!rest.empty()) {
    auto next = rest.find(';');
    std::string_view av = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    auto aeq = av.find('=');
    std::string_view key = trim(av.substr(0, aeq));
    std::string_view val = aeq == std::string_view::npos ? std::string_view() : trim(av.substr(aeq + 1));
    if (iequals(key, "Secure")) {
      c.secure = true;
    } else if (iequals(key, "HttpOnly")) {
      c.http_only = true;
    } else if (iequals(key, "Path")) {
      if (!val.empty() && val.front() == '/') c.path = std::string(val);
    } else if (iequals(key, "Domain")) {
      while (!val.empty() && val.front() == '.') val.remove_prefix(1);
      // Lower case, without leading dots, so ".Example.COM" is stored as "example.com".
      if (!val.empty()) c.domain = lower(val);
    } else if (iequals(key, "Expires")) {
      if (auto t = parse_cookie_date(val)) expires_attr = t;
    } else if (iequals(key, "Max-Age")) {
      long long secs = 0;
      std::string_view digits = val;
      bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      if (!digits.empty() && parse_digits(digits, secs)) {
        // Zero or a negative age becomes one second after the epoch, a date long past. It is not
        // 0, since add_cookie writes 0 for a session cookie.
        max_age_attr = negative || secs <= 0 ? sys_seconds(seconds(1)) : now + seconds(secs);
      }
    }
  }
  c.expires = max_age_attr ? max_age_attr : expires_attr;
  return c;
}

void Cookie::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Cookie")
      .field("name", name)
      .field("value", value)
      .field("domain", domain)
      .field("path", path)
      .field("secure", secure)
      .field("http_only", http_only)
      .field("expires", expires ? std::optional<long long>(expires->time_since_epoch().count()) : std::nullopt)
      .finish();
}

namespace {
// libcurl calls this before it touches shared data; userp is locks_.data(). Shared and exclusive
// access take the same plain mutex, and share_unlock must pick the same index.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<std::mutex*>(userp)[static_cast<std::size_t>(data) % 8].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<std::mutex*>(userp)[static_cast<std::size_t>(data) % 8].unlock();
}
}  // namespace

CookieJar::CookieJar() {
  // Gives each kind of shared data a mutex of its own. If two kinds fell on one, a thread holding
  // the first would deadlock on taking the second.
  static_assert(CURL_LOCK_DATA_LAST <= kLockCount);
  // Needed here too, as a jar may be made before any Client has initialised libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &share_lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(locks_.data()));
  // Only cookies are shared; connections and DNS results stay outside this share.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  share_ = share;
  CURL* writer = curl_easy_init();
  // Ties the writer to the share, so that a cookie added through it is seen by each transfer on
  // the same share.
  curl_easy_setopt(writer, CURLOPT_SHARE, share);
  curl_easy_setopt(writer, CURLOPT_COOKIEFILE, "");
  writer_ = writer;
}

CookieJar::~CookieJar() {
  // The writer goes first, because libcurl refuses to clean up a share that a handle still uses.
  curl_easy_cleanup(static_cast<CURL*>(writer_));
  if (curl_share_cleanup(static_cast<CURLSH*>(share_)) != CURLSHE_OK) {
    KIV_ERROR("Cookie store destroyed while a transfer still used it");
  }
}

bool CookieJar::add_cookie_str(std::string_view cookie, const base::Url& url) {
  auto parsed = Cookie::parse(cookie);
  return parsed && add_cookie(*parsed, url);
}

bool CookieJar::add_cookie(const Cookie& cookie, const base::Url& url) {
  // The cookie goes out as one tab-separated line, where a tab or line break in these fields would
  // shift or end the fields.
  if (cookie.name.empty() || has_control(cookie.name) || has_control(cookie.value) ||
      (cookie.path && has_control(*cookie.path))) {
    return false;
  }
  std::string host = lower(url.host().value_or(""));
  if (host.empty()) return false;
  std::string domain = host;
  bool include_subdomains = false;
  if (cookie.domain) {
    std::string d = lower(*cookie.domain);
    while (!d.empty() && d.front() == '.') d.erase(0, 1);
    bool covers = host == d || (detail::host_is_domain(url) && host.size() > d.size() &&
                                host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                                host[host.size() - d.size() - 1] == '.');
    if (d.empty() || !covers) return false;
    domain = d;
    include_subdomains = detail::host_is_domain(url);
  }
  std::string path = cookie.path ? *cookie.path : default_path(url.path());
  long long expiry = 0;  // session cookie
  // Dates at or before the epoch are raised to 1; as 0 they would turn an expired cookie into a
  // session cookie.
  if (cookie.expires) expiry = std::max<long long>(1, cookie.expires->time_since_epoch().count());
  // One line of the Netscape cookie-file layout, which libcurl takes as it stands.
  std::string line = fmt::format("{}{}\t{}\t{}\t{}\t{}\t{}\t{}", cookie.http_only ? "#HttpOnly_" : "", domain,
                                 include_subdomains ? "TRUE" : "FALSE", path, cookie.secure ? "TRUE" : "FALSE",
                                 expiry, cookie.name, cookie.value);
  // An easy handle may not be used by two threads at once, and the share's own locks do not cover
  // that.
  std::lock_guard lock(writer_mutex_);
  return curl_easy_setopt(static_cast<CURL*>(writer_), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

}  // namespace kiv_request
