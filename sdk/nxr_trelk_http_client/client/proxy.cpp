#include "nxr_trelk_http_client/client/proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/base64.hpp"
#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"

namespace nxr_trelk_http_client::client::proxy {

namespace {

constexpr std::string_view kRedacted = "** redacted **";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An IP address (IPv6 with or without brackets) into 4 or 16 bytes.
bool parse_ip(std::string_view text, bool& v6, std::uint8_t out[16]) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), out) == 1) {
    v6 = false;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) {
    v6 = true;
    return true;
  }
  return false;
}

// A proxy text as a URL; "http://" is assumed when it names no scheme.
std::expected<base::Url, base::UrlError> parse_proxy_uri(std::string_view text) {
  text = trim(text);
  if (text.find("://") == std::string_view::npos) {
    std::string with_scheme = "http://" + std::string(text);
    return base::Url::parse(with_scheme);
  }
  return base::Url::parse(text);
}

// The proxy of one slot: its URI without credentials, and the Basic value made from them.
std::optional<Intercept> proxy_of(std::optional<std::string_view> text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  auto url = parse_proxy_uri(*text);
  if (!url || !url->host() || url->host()->empty()) return std::nullopt;
  std::optional<std::string> basic;
  if (!url->username().empty() || !url->password().empty()) {
    basic = "Basic " + base::base64::encode(base::percent_decode(url->username()) + ":" +
                                            base::percent_decode(url->password()));
  }
  std::string bare = url->scheme() + "://" + *url->host();
  if (url->port()) bare += ":" + std::to_string(*url->port());
  auto stripped = base::Url::parse(bare);
  if (!stripped) return std::nullopt;
  return Intercept(std::move(*stripped), std::move(basic));
}

}  // namespace

void ProxyAuth::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProxyAuth").field("user", user_).field_raw("password", std::string("\"") + std::string(kRedacted) + "\"").finish();
}

std::string ProxyError::message() const { return "invalid proxy URI `" + uri_ + "`: " + error_.message(); }

void ProxyError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProxyError").field("uri", uri_).field("error", error_).finish();
}

// ---- NoProxy ------------------------------------------------------------------------------------

NoProxy NoProxy::parse(std::string_view text) {
  NoProxy np;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      np.all_ = true;
      continue;
    }
    Network net;
    auto slash = entry.find('/');
    std::string_view addr = entry.substr(0, slash);
    if (parse_ip(addr, net.v6, net.bytes)) {
      unsigned max = net.v6 ? 128 : 32;
      net.prefix = max;
      if (slash != std::string_view::npos) {
        std::string_view bits = entry.substr(slash + 1);
        unsigned n = 0;
        bool ok = !bits.empty() && bits.size() <= 3;
        for (char c : bits) {
          if (c < '0' || c > '9') ok = false;
          n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || n > max) continue;  // not a network: ignored
        net.prefix = n;
      }
      np.networks_.push_back(net);
      continue;
    }
    std::string domain = lower(entry);
    if (domain.front() == '.') domain.erase(0, 1);
    if (!domain.empty()) np.domains_.push_back(std::move(domain));
  }
  return np;
}

bool NoProxy::contains(std::string_view host) const {
  if (all_) return true;
  Network ip;
  if (parse_ip(host, ip.v6, ip.bytes)) {
    for (const Network& n : networks_) {
      if (n.v6 != ip.v6) continue;
      unsigned full = n.prefix / 8, rest = n.prefix % 8;
      if (std::memcmp(n.bytes, ip.bytes, full) != 0) continue;
      if (rest != 0) {
        auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
        if ((n.bytes[full] & mask) != (ip.bytes[full] & mask)) continue;
      }
      return true;
    }
    return false;
  }
  std::string h = lower(host);
  for (const std::string& d : domains_) {
    if (h == d) return true;
    if (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

// ---- Matcher ------------------------------------------------------------------------------------

void Intercept::fmt_debug(base::DebugFormatter& f) const {
  std::optional<std::string_view> auth;
  if (basic_auth_) auth = kRedacted;
  f.debug_struct("Intercept").field("uri", uri_.href()).field("basic_auth", auth).finish();
}

Matcher::Matcher(std::optional<std::string_view> http, std::optional<std::string_view> https,
                 std::optional<std::string_view> all, std::string_view no_proxy)
    : http_(proxy_of(http)), https_(proxy_of(https)), no_proxy_(NoProxy::parse(no_proxy)) {
  if (!http_) http_ = proxy_of(all);
  if (!https_) https_ = proxy_of(all);
}

std::optional<Intercept> Matcher::intercept(const base::Url& destination) const {
  const std::optional<Intercept>* slot = nullptr;
  if (destination.scheme() == "http") slot = &http_;
  if (destination.scheme() == "https") slot = &https_;
  if (slot == nullptr || !*slot) return std::nullopt;
  if (destination.host() && no_proxy_.contains(*destination.host())) return std::nullopt;
  return **slot;
}

std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || !base::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

// ---- ProxyConfig --------------------------------------------------------------------------------

std::expected<ProxyConfig, ProxyError> ProxyConfig::with_uri(Kind kind, std::string_view uri) {
  auto url = base::Url::parse(uri);
  if (!url) return std::unexpected(ProxyError(redact_url_password(uri), url.error()));
  ProxyConfig c(kind);
  c.uri_ = std::move(*url);
  return c;
}

ProxyConfig ProxyConfig::with_basic_auth(std::string user, std::string password) && {
  auth_ = ProxyAuth(std::move(user), std::move(password));
  return std::move(*this);
}

ProxyConfig ProxyConfig::no_proxy(std::string hosts) && {
  no_proxy_ = std::move(hosts);
  return std::move(*this);
}

Matcher ProxyConfig::into_proxy_matcher(const EnvLookup& env) const {
  switch (kind_) {
    case Kind::Disabled:
      return Matcher();
    case Kind::FromEnvironment: {
      // Upper case first; lower case when the upper-case one is unset or not UTF-8.
      auto read = [&env](const char* upper, const char* lower_name) {
        auto v = env(upper);
        return v ? v : env(lower_name);
      };
      if (env("REQUEST_METHOD")) return Matcher();  // a CGI environment: no proxy at all
      auto all = read("ALL_PROXY", "all_proxy");
      auto http = read("HTTP_PROXY", "http_proxy");
      auto https = read("HTTPS_PROXY", "https_proxy");
      auto no = read("NO_PROXY", "no_proxy");
      auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
      };
      return Matcher(view(http), view(https), view(all), no ? std::string_view(*no) : std::string_view());
    }
    case Kind::Http:
    case Kind::Https:
    case Kind::All: {
      std::string url = build_proxy_url(*uri_, auth_);
      std::string_view no = no_proxy_ ? std::string_view(*no_proxy_) : std::string_view();
      if (kind_ == Kind::Http) return Matcher(url, std::nullopt, std::nullopt, no);
      if (kind_ == Kind::Https) return Matcher(std::nullopt, url, std::nullopt, no);
      return Matcher(std::nullopt, std::nullopt, url, no);
    }
  }
  return Matcher();
}

void ProxyConfig::fmt_debug(base::DebugFormatter& f) const {
  static constexpr std::string_view kNames[] = {"FromEnvironment", "Http", "Https", "All", "Disabled"};
  std::optional<std::string> uri;
  if (uri_) uri = redact_url_password(uri_->href());
  f.debug_struct("ProxyConfig")
      .field_raw("kind", std::string(kNames[static_cast<int>(kind_)]))
      .field("uri", uri)
      .field("auth", auth_)
      .field("no_proxy", no_proxy_)
      .finish();
}

std::string build_proxy_url(const base::Url& uri, const std::optional<ProxyAuth>& auth) {
  std::string text = uri.href();
  if (!auth) return text;
  auto sep = text.find("://");
  if (sep == std::string::npos) return text;
  if (text.find('@', sep + 3) != std::string::npos) return text;  // the URI's own credentials win
  std::string userinfo;
  base::append_percent_encoded(userinfo, auth->user());
  userinfo += ':';
  base::append_percent_encoded(userinfo, auth->password());
  userinfo += '@';
  text.insert(sep + 3, userinfo);
  return text;
}

std::string redact_url_password(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::size_t start = sep + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.size() - start : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += kRedacted;
  out += url.substr(start + at);
  return out;
}

}  // namespace nxr_trelk_http_client::client::proxy
