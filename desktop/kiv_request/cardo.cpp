#include "kiv_request/cardo.hpp"
#include "kiv_request/cardo_request.hpp"

#include <sys/stat.h>

#include <charconv>

#include "base/utf8.hpp"
#include "kiv_request/client.hpp"
#include "kiv_request/read_file.hpp"

namespace kiv_request::cardo {

using namespace std::chrono;

std::string CardoError::message() const {
  switch (kind_) {
    case Kind::FailedToRead:
      return "failed to read the Cardo cookie (at ~/.cardo/cookie): " + io_->message();
    case Kind::HomeNotSet:
      return "the HOME environment variable was not set. Can't locate the Cardo cookie.";
    case Kind::CardoError:
      return text_;
    case Kind::NoCookieFound:
      return "no Cardo cookie found: run `cardoinit -s` to refresh the cookie";
    case Kind::NoHostSet:
      return "no Host header set for request. This is a bug in the Orvane service SDK's request runtime.";
    case Kind::ParseError:
      return "parse error (in ~/.cardo/cookie): " + text_;
    case Kind::StreamingBodyUnsupported:
      return "Cardo HTTP connector does not support streaming request bodies";
    case Kind::Directories:
      return dir_->message();
  }
  return {};
}

std::optional<base::Error> CardoError::source() const {
  if (kind_ == Kind::FailedToRead) return base::Error::from(*io_);
  return std::nullopt;
}

void CardoError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::FailedToRead: f.debug_tuple("FailedToRead").field(*io_).finish(); return;
    case Kind::HomeNotSet: f.write("HomeNotSet"); return;
    case Kind::CardoError: f.debug_tuple("CardoError").field(text_).finish(); return;
    case Kind::NoCookieFound: f.write("NoCookieFound"); return;
    case Kind::NoHostSet: f.write("NoHostSet"); return;
    case Kind::ParseError: f.debug_tuple("ParseError").field(text_).finish(); return;
    case Kind::StreamingBodyUnsupported: f.write("StreamingBodyUnsupported"); return;
    case Kind::Directories: f.debug_tuple("Directories").field_raw("NoHomeDirectory").finish(); return;
  }
}

namespace {


// A decimal 64-bit integer with an optional sign, as the whole text.
std::optional<int64_t> parse_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::string_view text = s.front() == '-' ? s : digits;
  int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

// The instants from the start of year -9999 to the end of year 9999.
bool representable(int64_t secs) {
  static const int64_t lo = sys_seconds(sys_days(year(-9999) / January / 1)).time_since_epoch().count();
  static const int64_t hi = sys_seconds(sys_days(year(9999) / December / 31)).time_since_epoch().count() + 86399;
  return secs >= lo && secs <= hi;
}

std::optional<bool> parse_flag(std::string_view s) {
  if (s == "TRUE") return true;
  if (s == "FALSE") return false;
  return std::nullopt;
}

// One record; none for a record that is dropped as expired.
std::expected<std::optional<std::pair<base::Url, Cookie>>, CardoError> parse_record(std::string_view line, bool http_only,
                                                                              sys_seconds now) {
  auto fail = [](const char* text) { return std::unexpected(CardoError::parse_error(text)); };
  // The fields one after the other, each present or not.
  auto next = [&line, done = false]() mutable -> std::optional<std::string_view> {
    if (done) return std::nullopt;
    auto tab = line.find('\t');
    std::string_view field = line.substr(0, tab);
    if (tab == std::string_view::npos) {
      done = true;
    } else {
      line.remove_prefix(tab + 1);
    }
    return field;
  };

  std::string_view domain = *next();
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  auto subdomains_field = next();
  if (!subdomains_field) return fail("cookie domain not set");
  auto include_subdomains = parse_flag(*subdomains_field);
  if (!include_subdomains) return fail("include subdomains field in cardo cookie not TRUE or FALSE");
  auto path = next();
  if (!path) return fail("https only not set");
  auto https_field = next();
  if (!https_field) return fail("cardo cookie HTTPS only field not set");
  auto https_only = parse_flag(*https_field);
  if (!https_only) return fail("HTTPS only field in cardo cookie not TRUE or FALSE");
  auto expiry_field = next();
  if (!expiry_field) return fail("expiry was not set");
  auto expiry = parse_i64(*expiry_field);
  if (!expiry) return fail("expiry was not a number");
  auto name = next();
  if (!name) return fail("cookie name not set");
  auto value = next();
  if (!value) return fail("cookie value not set");

  Cookie cookie;
  cookie.name = std::string(*name);
  cookie.value = std::string(*value);
  cookie.path = std::string(*path);
  if (*include_subdomains) cookie.domain = std::string(domain);
  cookie.secure = *https_only;
  cookie.http_only = http_only;
  if (*expiry != 0) {
    if (!representable(*expiry)) return fail("expiry was not a valid Unix timestamp");
    cookie.expires = sys_seconds(seconds(*expiry));
  }

  auto url = base::Url::parse(fmt::format("https://{}{}", domain, *path));
  if (!url) {
    return std::unexpected(
        CardoError::parse_error("failed to construct URL for cookie domain: " + url.error().message()));
  }
  if (cookie.expires && *cookie.expires <= now) return std::optional<std::pair<base::Url, Cookie>>{};
  return std::optional<std::pair<base::Url, Cookie>>{std::pair{std::move(*url), std::move(cookie)}};
}

}  // namespace

std::expected<CardoCookies, CardoError> CardoCookies::parse(std::string_view text, sys_seconds now) {
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  CardoCookies out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = base::utf8::trim_start_white_space(line);
    if (line.empty()) continue;
    bool http_only = line.starts_with(kHttpOnly);
    if (http_only) {
      line.remove_prefix(kHttpOnly.size());
    } else if (line.front() == '#') {
      continue;
    }
    auto record = parse_record(line, http_only, now);
    if (!record) return std::unexpected(std::move(record.error()));
    if (*record) out.cookies.push_back(std::move(**record));
  }
  return out;
}

std::expected<CardoCookies, CardoError> CardoCookies::load(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(CardoError::no_cookie_found());
  auto read = detail::read_file(path);
  if (!read) return std::unexpected(CardoError(std::move(read.error().error)));
  std::string text = std::move(*read);
  if (!base::utf8::is_valid(text)) {
    return std::unexpected(
        CardoError(base::IoError::custom(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  return parse(text, time_point_cast<seconds>(system_clock::now()));
}

std::expected<CardoCookies, CardoError> CardoCookies::load_default() {
  auto path = kiv_util::directories::cardo_cookie_path();
  if (!path) return std::unexpected(CardoError(path.error()));
  return load(*path);
}

const CardoHosts& default_hosts() {
  // Deployment configuration: the corporate authentication and signing services.
  // The signing host follows "TAVI_CARDO_SIGNING_URL" when that is set, so redirects to it are
  // followed.
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& hosts = *new const CardoHosts([] {
    CardoHosts h{"cardo.orvane.com", "cardo-sign.orvane.com"};
    if (auto origin = configured_signing_origin(configured_signing_url())) h.signing = *origin->host();
    return h;
  }());
  return hosts;
}

ClientOptions client_options(std::shared_ptr<CookieJar> jar, const CardoHosts& hosts) {
  ClientOptions o;
  o.tls = CLIENT_CONFIG_NATIVE_CERTS();
  o.cookie_store = std::move(jar);
  o.redirect = RedirectPolicy::allowed_hosts({hosts.auth, hosts.signing}, 10);
  return o;
}

std::shared_ptr<CookieJar> JAR() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& jar = *new const std::shared_ptr<CookieJar>(std::make_shared<CookieJar>());
  return jar;
}

const Client& CLIENT() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& client = *new const Client(client_options(JAR(), default_hosts()));
  return client;
}

}  // namespace kiv_request::cardo
