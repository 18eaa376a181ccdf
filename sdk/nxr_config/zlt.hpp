#pragma once
// Credentials from the container platform's credentials endpoint ("ZLT"), named by the
// environment: "NXR_CONTAINER_CREDENTIALS_RELATIVE_URI" (a path and query on the platform's
// fixed credentials host) or else "NXR_CONTAINER_CREDENTIALS_FULL_URI". An "http" full URI must
// name a loopback or platform address, or a host whose every address is one; its requests then
// go only to the addresses that were checked. The endpoint is worked out once, on the first
// call; the authorization value is read on every call, from the whole file named by
// "NXR_CONTAINER_AUTHORIZATION_TOKEN_FILE" (untrimmed) or else from
// "NXR_CONTAINER_AUTHORIZATION_TOKEN". The token never reaches a log or an error text.
//
//   auto provider = ZltCredentialsProvider::builder().configure(provider_config).build();
//   auto creds = co_await provider.provide_credentials().get();   // provider name "ZltContainer"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "nxr_config/http_credential_provider.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_trelk_runtime_api/client/dns.hpp"
#include "nxr_trelk_runtime_api/http/http_uri.hpp"

namespace nxr_config::zlt {

using http_credential_provider::HttpCredentialProvider;
using nxr_credential_types::provider::credentials::ProvideCredentials;
using nxr_credential_types::provider::error::CredentialsError;
using nxr_credential_types::provider::future::CredentialsResult;
using nxr_trelk_runtime_api::client::dns::IpAddr;
using nxr_trelk_runtime_api::client::dns::ResolveDnsError;
using nxr_trelk_runtime_api::client::dns::SharedDnsResolver;
using nxr_trelk_runtime_api::http::HeaderValue;
using nxr_trelk_runtime_api::http::HttpUri;
using nxr_trelk_runtime_api::http::UriError;
using provider_config::ProviderConfig;

inline constexpr std::string_view RELATIVE_URI_VARIABLE = "NXR_CONTAINER_CREDENTIALS_RELATIVE_URI";
inline constexpr std::string_view FULL_URI_VARIABLE = "NXR_CONTAINER_CREDENTIALS_FULL_URI";
inline constexpr std::string_view TOKEN_FILE_VARIABLE = "NXR_CONTAINER_AUTHORIZATION_TOKEN_FILE";
inline constexpr std::string_view TOKEN_VARIABLE = "NXR_CONTAINER_AUTHORIZATION_TOKEN";
inline constexpr std::string_view PROVIDER_NAME = "ZltContainer";

// The container platform's fixed addresses: the credentials host of the relative form (an
// "http" URL without port or path, on the platform's IPv4 link-local credentials address) and
// the three platform addresses an "http" full URI may name besides loopback. Nothing but a real
// container talks to them; tests point the relative form at a loopback fake.
struct Platform {
  std::string relative_host;
  boost::asio::ip::address_v4 credentials_v4;
  boost::asio::ip::address_v4 second_v4;
  boost::asio::ip::address_v6 unique_local_v6;

  static Platform default_();
  // Platform { relative_host: "..", credentials_v4: .., second_v4: .., unique_local_v6: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

// A value that cannot be a header value: "failed to parse header value".
class InvalidHeaderValue {
 public:
  std::string message() const { return "failed to parse header value"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write("InvalidHeaderValue"); }
};

// Every byte a horizontal tab or in 32 to 255 but 127, and (the SDK's header map carries text
// only) valid UTF-8.
std::expected<HeaderValue, InvalidHeaderValue> auth_header_value(std::string_view bytes);

enum class InvalidFullUriErrorKind { InvalidUri, NoDnsResolver, MissingHost, DisallowedIP, DnsLookupFailed };

// Why a full URI was refused: "URI was invalid" (source: the parse error), "URI did not specify
// a host", "URI did not refer to an allowed IP address", "failed to perform DNS lookup while
// validating URI" (source: the resolver's error), or the missing resolver.
class InvalidFullUriError {
 public:
  static InvalidFullUriError invalid_uri(UriError err) { return InvalidFullUriError(InvalidFullUriErrorKind::InvalidUri, base::BoxError(err)); }
  static InvalidFullUriError no_dns_resolver() { return InvalidFullUriError(InvalidFullUriErrorKind::NoDnsResolver, std::nullopt); }
  static InvalidFullUriError missing_host() { return InvalidFullUriError(InvalidFullUriErrorKind::MissingHost, std::nullopt); }
  static InvalidFullUriError disallowed_ip() { return InvalidFullUriError(InvalidFullUriErrorKind::DisallowedIP, std::nullopt); }
  static InvalidFullUriError dns_lookup_failed(ResolveDnsError err) {
    return InvalidFullUriError(InvalidFullUriErrorKind::DnsLookupFailed, base::BoxError(std::move(err)));
  }

  InvalidFullUriErrorKind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // InvalidFullUriError { kind: DisallowedIP } / InvalidFullUriError { kind: InvalidUri(..) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  InvalidFullUriError(InvalidFullUriErrorKind kind, std::optional<base::BoxError> source)
      : kind_(kind), source_(std::move(source)) {}
  InvalidFullUriErrorKind kind_;
  std::optional<base::BoxError> source_;
};

// Why the endpoint or the token cannot be used.
class ZltConfigurationError {
 public:
  enum class Kind { InvalidRelativeUri, InvalidFullUri, InvalidAuthToken, NotConfigured };

  static ZltConfigurationError invalid_relative_uri(UriError err, std::string uri) {
    return ZltConfigurationError(Kind::InvalidRelativeUri, base::BoxError(err), std::move(uri));
  }
  static ZltConfigurationError invalid_full_uri(InvalidFullUriError err, std::string uri) {
    return ZltConfigurationError(Kind::InvalidFullUri, base::BoxError(std::move(err)), std::move(uri));
  }
  // `value` is the rejected token as text; it is never shown.
  static ZltConfigurationError invalid_auth_token(InvalidHeaderValue err, std::string value) {
    return ZltConfigurationError(Kind::InvalidAuthToken, base::BoxError(err), std::move(value));
  }
  static ZltConfigurationError not_configured() { return ZltConfigurationError(Kind::NotConfigured, std::nullopt, {}); }

  Kind kind() const { return kind_; }
  // "invalid relative URI for ZLT provider (ERR): URI", "invalid full URI for ZLT provider
  // (ERR): URI", "`** redacted **` could not be used as a header value for the auth token. ERR",
  // "No environment variables were set to configure ZLT provider".
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return err_ ? err_->get() : nullptr; }
  // InvalidRelativeUri { err: .., uri: ".." }, InvalidAuthToken { err: .., value: "** redacted **" },
  // NotConfigured
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  ZltConfigurationError(Kind kind, std::optional<base::BoxError> err, std::string text)
      : kind_(kind), err_(std::move(err)), text_(std::move(text)) {}
  Kind kind_;
  std::optional<base::BoxError> err_;
  std::string text_;  // the URI, or the rejected token
};

// IPv4: first octet 127, or one of the platform's two IPv4 addresses; IPv6: exactly ::1 or the
// platform's unique-local address (an IPv4-mapped IPv6 address is IPv6, and refused).
bool is_full_uri_ip_allowed(const IpAddr& addr, const Platform& platform);

// The relative form on the platform's credentials host; a text that does not parse is
// InvalidRelativeUri, after the warning "invalid URI loaded from environment".
std::expected<HttpUri, ZltConfigurationError> build_full_uri(std::string_view relative, const Platform& platform);

// An accepted full URI, with the addresses its host name resolved to when they were checked
// (the requests go only to them); none for "https" and IP literals.
struct ValidatedUri {
  HttpUri uri;
  std::optional<std::vector<IpAddr>> pinned;
};

// "https" is accepted as it is; any other scheme needs a host, an IP literal (parsed strictly,
// brackets removed) that is allowed, or a name whose every address is allowed (an empty answer
// is refused). The port plays no part.
base::awaitable<std::expected<ValidatedUri, InvalidFullUriError>> validate_full_uri(
    std::string_view uri, const std::optional<SharedDnsResolver>& dns, const Platform& platform);

class ZltCredentialsProvider;

class Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    provider_config_ = config;
    return std::move(*this);
  }
  // The resolver of an "http" full URI's host name; the runtime's resolver when not given.
  Builder dns(SharedDnsResolver resolver) && {
    dns_ = std::move(resolver);
    return std::move(*this);
  }
  // Kept, but the requests always use 2 s to connect and 5 s to read.
  Builder connect_timeout(std::chrono::nanoseconds d) && {
    connect_timeout_ = d;
    return std::move(*this);
  }
  Builder read_timeout(std::chrono::nanoseconds d) && {
    read_timeout_ = d;
    return std::move(*this);
  }
  // The platform's addresses (tests only: the relative form pointed at a loopback fake).
  Builder platform(Platform platform) && {
    platform_ = std::move(platform);
    return std::move(*this);
  }

  // Never fails and reads no variable.
  ZltCredentialsProvider build() &&;

  // Builder { provider_config: .., dns: .., connect_timeout: .., read_timeout: .. }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class ZltCredentialsProvider;
  std::optional<ProviderConfig> provider_config_;
  std::optional<SharedDnsResolver> dns_;
  std::optional<std::chrono::nanoseconds> connect_timeout_;
  std::optional<std::chrono::nanoseconds> read_timeout_;
  std::optional<Platform> platform_;
};

// What the first call made of the environment.
struct Configured {
  HttpCredentialProvider provider;
};
struct NotConfigured {};
struct InvalidConfiguration {
  ZltConfigurationError error;
};
using Provider = std::variant<Configured, NotConfigured, InvalidConfiguration>;

class ZltCredentialsProvider final : public ProvideCredentials {
 public:
  static Builder builder() { return Builder(); }

  nxr_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  base::awaitable<CredentialsResult> credentials() const;
  // ZltCredentialsProvider { inner: .., env: .., fs: .., builder: .. }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  friend class Builder;
  struct Inner {
    base::AsyncOnceCell<Provider> inner;
    provider_config::Env env;
    provider_config::Fs fs;
    Builder builder;
  };
  explicit ZltCredentialsProvider(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  static base::awaitable<CredentialsResult> run(std::shared_ptr<Inner> inner);
  static base::awaitable<Provider> make(Builder builder);
  std::shared_ptr<Inner> inner_;
};

}  // namespace nxr_config::zlt

BASE_FMT_DISPLAY(nxr_config::zlt::InvalidFullUriError);
BASE_FMT_DISPLAY(nxr_config::zlt::ZltConfigurationError);
