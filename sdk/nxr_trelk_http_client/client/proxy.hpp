#pragma once
// Proxy settings of the HTTP client and the matcher built from them, which decides per
// destination whether a proxy applies and with which credentials.
//
//   auto config = ProxyConfig::from_env();             // or all/http/https(uri), or disabled()
//   Matcher m = config.into_proxy_matcher();
//   if (auto hit = m.intercept(destination)) ... hit->uri(), hit->basic_auth() ...
//
// Credentials never appear in debug output: ProxyAuth, ProxyConfig and Intercept redact them.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "base/url.hpp"

namespace nxr_trelk_http_client::client::proxy {

// A proxy's user name and password, from configuration.
class ProxyAuth {
 public:
  ProxyAuth(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // ProxyAuth { user: "u", password: "** redacted **" }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::string user_;
  std::string password_;
};

// A proxy URI that could not be read.
class ProxyError {
 public:
  ProxyError(std::string uri_redacted, base::UrlError error) : uri_(std::move(uri_redacted)), error_(error) {}
  // "invalid proxy URI `http://proxy:3128x`: invalid port number"
  std::string message() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::string uri_;
  base::UrlError error_;
};

// The hosts a proxy is never used for: a comma-separated list of host names, domain suffixes
// ("example.com" and ".example.com" both cover sub.example.com), IP addresses, IP networks
// ("10.0.0.0/8", "fd00::/8"), or "*" for every host.
class NoProxy {
 public:
  static NoProxy parse(std::string_view text);
  // `host` as a URL serialises it (lower case; IPv6 in brackets).
  bool contains(std::string_view host) const;
  bool is_empty() const { return !all_ && domains_.empty() && networks_.empty(); }

 private:
  struct Network {
    bool v6 = false;
    std::uint8_t bytes[16] = {};
    unsigned prefix = 0;
  };
  bool all_ = false;
  std::vector<std::string> domains_;
  std::vector<Network> networks_;
};

// What the matcher decided for one destination: the proxy's URI (without its credentials) and
// the Proxy-Authorization value made from them, when it has any.
class Intercept {
 public:
  Intercept(base::Url uri, std::optional<std::string> basic_auth)
      : uri_(std::move(uri)), basic_auth_(std::move(basic_auth)) {}
  const base::Url& uri() const { return uri_; }
  // "Basic " and the Base64 of "user:password"; a secret.
  const std::optional<std::string>& basic_auth() const { return basic_auth_; }
  // Intercept { uri: "http://proxy:3128/", basic_auth: Some("** redacted **") }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  base::Url uri_;
  std::optional<std::string> basic_auth_;
};

class Matcher {
 public:
  // Never intercepts.
  Matcher() = default;
  // Each proxy text is read as a URI ("http://" is assumed without a scheme); unreadable texts
  // give no proxy.
  Matcher(std::optional<std::string_view> http, std::optional<std::string_view> https,
          std::optional<std::string_view> all, std::string_view no_proxy);

  // The proxy for `destination` ("http" and "https" only), unless its host is in the
  // no-proxy list.
  std::optional<Intercept> intercept(const base::Url& destination) const;
  bool is_empty() const { return !http_ && !https_; }

 private:
  std::optional<Intercept> http_;
  std::optional<Intercept> https_;
  NoProxy no_proxy_;
};

// Reads one environment variable; nothing when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
std::optional<std::string> process_env(const std::string& name);

class ProxyConfig {
 public:
  enum class Kind { FromEnvironment, Http, Https, All, Disabled };

  static ProxyConfig from_env() { return ProxyConfig(Kind::FromEnvironment); }
  static ProxyConfig disabled() { return ProxyConfig(Kind::Disabled); }
  // The proxy for "http", "https" or both kinds of destination.
  static std::expected<ProxyConfig, ProxyError> http(std::string_view uri) { return with_uri(Kind::Http, uri); }
  static std::expected<ProxyConfig, ProxyError> https(std::string_view uri) { return with_uri(Kind::Https, uri); }
  static std::expected<ProxyConfig, ProxyError> all(std::string_view uri) { return with_uri(Kind::All, uri); }

  ProxyConfig with_basic_auth(std::string user, std::string password) &&;
  ProxyConfig no_proxy(std::string hosts) &&;

  Kind kind() const { return kind_; }
  bool is_disabled() const { return kind_ == Kind::Disabled; }
  const std::optional<base::Url>& uri() const { return uri_; }
  const std::optional<ProxyAuth>& auth() const { return auth_; }

  // The matcher of this setting; from the environment through `env`.
  Matcher into_proxy_matcher(const EnvLookup& env = process_env) const;

  // ProxyConfig { kind: All, uri: Some("http://proxy:3128/"), auth: Some(ProxyAuth { .. }),
  // no_proxy: None }; a password inside the URI is redacted too.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit ProxyConfig(Kind kind) : kind_(kind) {}
  static std::expected<ProxyConfig, ProxyError> with_uri(Kind kind, std::string_view uri);

  Kind kind_;
  std::optional<base::Url> uri_;
  std::optional<ProxyAuth> auth_;
  std::optional<std::string> no_proxy_;
};

// The proxy URL text with the credentials placed after "://", unless the URI holds its own.
// User and password are percent-encoded as URI user information, so that ':', '@', '/' or '%'
// in them cannot change where the URL points; the matcher decodes them again.
std::string build_proxy_url(const base::Url& uri, const std::optional<ProxyAuth>& auth);

// A URL text with the password of its user information replaced, for logs.
std::string redact_url_password(std::string_view url);

}  // namespace nxr_trelk_http_client::client::proxy
