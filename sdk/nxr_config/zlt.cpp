/*
 * Turns the container's environment variables into an HTTP credentials source and fetches
 * credentials from it. A call enters run, which first settles the authorization value, then lets
 * the once-cell in the shared Inner run make if it is still empty, and last acts on the stored
 * variant. make picks the relative or the full URI, passes it through build_full_uri or
 * validate_full_uri, and wraps the accepted endpoint in an HttpCredentialProvider. A refused URI
 * is stored like a working provider and so repeats on later calls, while a token failure ends just
 * the call that met it.
 */
#include "nxr_config/zlt.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "nxr_trelk_http/endpoint.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_runtime/client/dns.hpp"

namespace nxr_config::zlt {

namespace {

constexpr std::string_view log_target = "nxr_config::zlt";

// These apply to the connections of the credential requests. The name lookup in validate_full_uri
// happens earlier, outside them.
constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kReadTimeout = std::chrono::seconds(5);

// Making the provider cannot fail: every outcome is one of its variants.
struct MakeNeverFails {};

// An HTTP client whose every connection goes to `addresses`, whatever host it is asked for: the
// client of one endpoint whose host name resolved to them when it was checked, so nothing is
// looked up again between the check and the connection. It uses no proxy, which would resolve
// the name itself.
nxr_trelk_runtime_api::client::http::SharedHttpClient pinned_client(std::vector<IpAddr> addresses) {
  using namespace nxr_trelk_http_client::client;
  // The closure owns the addresses because it outlives this function, and it hands out a copy per
  // lookup. The host argument is ignored.
  tcp::LookupFn lookup = [addresses = std::move(addresses)](const std::string&)
      -> std::expected<std::vector<IpAddr>, base::IoError> { return addresses; };
  return nxr_trelk_http_client::client::Builder().build_with_connector_fn(
      [lookup](std::optional<HttpConnectorSettings> settings, const RuntimeComponents* components) {
        ConnectorBuilder b = ConnectorBuilder().tls_provider(tls::TlsContext{}).lookup(lookup);
        b.set_connector_settings(std::move(settings));
        // Both the components and their sleep implementation may be absent; the connector builder
        // then keeps what it has.
        if (components != nullptr) {
          if (auto sleep = components->sleep_impl()) b.set_sleep_impl(*sleep);
        }
        b.set_proxy_config(proxy::ProxyConfig::disabled());
        return b.build();
      });
}

// An IPv4 or IPv6 literal, as inet_pton reads them (no shortened or octal IPv4 forms, no zone).
std::optional<IpAddr> parse_ip_literal(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &v4, 4);
    return IpAddr(boost::asio::ip::address_v4(bytes));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &v6, 16);
    return IpAddr(boost::asio::ip::address_v6(bytes));
  }
  // No literal means the caller treats the text as a host name. "127.1" ends here, for example,
  // and goes to the resolver, whose answer is then checked.
  return std::nullopt;
}

std::string_view kind_name(InvalidFullUriErrorKind kind) {
  switch (kind) {
    case InvalidFullUriErrorKind::InvalidUri: return "InvalidUri";
    case InvalidFullUriErrorKind::NoDnsResolver: return "NoDnsResolver";
    case InvalidFullUriErrorKind::MissingHost: return "MissingHost";
    case InvalidFullUriErrorKind::DisallowedIP: return "DisallowedIP";
    case InvalidFullUriErrorKind::DnsLookupFailed: return "DnsLookupFailed";
  }
  return "";
}

// NotConfigured is the fallthrough, so a variant added to Provider would print as NotConfigured
// until it gets its own branch.
void debug_provider(base::DebugFormatter& f, const Provider& provider) {
  if (const auto* c = std::get_if<Configured>(&provider)) {
    f.debug_tuple("Configured").field(c->provider).finish();
  } else if (const auto* i = std::get_if<InvalidConfiguration>(&provider)) {
    f.debug_tuple("InvalidConfiguration").field(i->error).finish();
  } else {
    f.write("NotConfigured");
  }
}

// Adapts make to the once-cell's fallible initialiser. As there is no error path, a refused URI
// fills the cell too and is not tried again.
base::awaitable<std::expected<Provider, MakeNeverFails>> make_once(base::awaitable<Provider> making) {
  Provider made = co_await std::move(making);
  co_return made;
}

}  // namespace

Platform Platform::default_() {
  // The first address appears twice: build_full_uri reads the text form and is_full_uri_ip_allowed
  // the parsed one, so the two must be changed together.
  return Platform{
      "http://169.254.171.2",
      boost::asio::ip::make_address_v4("169.254.171.2"),
      boost::asio::ip::make_address_v4("169.254.171.23"),
      boost::asio::ip::make_address_v6("fd00:5a4c:54::23"),
  };
}

void Platform::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Platform")
      .field("relative_host", relative_host)
      .field("credentials_v4", base::DebugRaw{credentials_v4.to_string()})
      .field("second_v4", base::DebugRaw{second_v4.to_string()})
      .field("unique_local_v6", base::DebugRaw{unique_local_v6.to_string()})
      .finish();
}

std::expected<HeaderValue, InvalidHeaderValue> auth_header_value(std::string_view bytes) {
  // The loop variable must be unsigned: as a signed char, bytes from 128 up would be negative,
  // count as below 32, and refuse non-ASCII UTF-8 text.
  for (unsigned char c : bytes) {
    // A line end is byte 10, so a token file that ends in one is refused here rather than trimmed.
    if (c != '\t' && (c < 32 || c == 127)) return std::unexpected(InvalidHeaderValue());
  }
  // Catches what the byte ranges let through: 255 is neither below 32 nor 127, yet it cannot occur
  // in UTF-8.
  auto value = HeaderValue::from_text(std::string(bytes));
  if (!value) return std::unexpected(InvalidHeaderValue());
  return std::move(*value);
}

std::string InvalidFullUriError::message() const {
  switch (kind_) {
    case InvalidFullUriErrorKind::InvalidUri: return "URI was invalid";
    case InvalidFullUriErrorKind::NoDnsResolver:
      return "no DNS resolver was provided to check the full URI's host: give one to the provider's builder with `dns`";
    case InvalidFullUriErrorKind::MissingHost: return "URI did not specify a host";
    case InvalidFullUriErrorKind::DisallowedIP: return "URI did not refer to an allowed IP address";
    case InvalidFullUriErrorKind::DnsLookupFailed: return "failed to perform DNS lookup while validating URI";
  }
  return "";
}

void InvalidFullUriError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind(kind_name(kind_));
  if (source_) kind += "(" + base::debug_string(*source_) + ")";
  f.debug_struct("InvalidFullUriError").field("kind", base::DebugRaw{kind}).finish();
}

std::string ZltConfigurationError::message() const {
  // The factories leave err_ unset for NotConfigured alone, and that case does not use the text.
  const std::string err = err_ ? (*err_)->message() : std::string();
  switch (kind_) {
    case Kind::InvalidRelativeUri: return "invalid relative URI for ZLT provider (" + err + "): " + text_;
    case Kind::InvalidFullUri: return "invalid full URI for ZLT provider (" + err + "): " + text_;
    // text_ holds the rejected token in this case, so it must stay out of the message. err adds
    // nothing of it, as InvalidHeaderValue has a fixed text.
    case Kind::InvalidAuthToken: return "`** redacted **` could not be used as a header value for the auth token. " + err;
    case Kind::NotConfigured: return "No environment variables were set to configure ZLT provider";
  }
  return "";
}

void ZltConfigurationError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri: f.debug_struct("InvalidRelativeUri").field("err", *err_).field("uri", text_).finish(); return;
    case Kind::InvalidFullUri: f.debug_struct("InvalidFullUri").field("err", *err_).field("uri", text_).finish(); return;
    case Kind::InvalidAuthToken:
      f.debug_struct("InvalidAuthToken").field("err", *err_).field("value", "** redacted **").finish();
      return;
    case Kind::NotConfigured: f.write("NotConfigured"); return;
  }
}

bool is_full_uri_ip_allowed(const IpAddr& addr, const Platform& platform) {
  if (addr.is_v4()) {
    const auto v4 = addr.to_v4();
    return v4.to_bytes()[0] == 127 || v4 == platform.credentials_v4 || v4 == platform.second_v4;
  }
  const auto bytes = addr.to_v6().to_bytes();
  // Comparing bytes leaves out the scope id, which address_v6's own equality would take in.
  return bytes == boost::asio::ip::address_v6::loopback().to_bytes() || bytes == platform.unique_local_v6.to_bytes();
}

std::expected<HttpUri, ZltConfigurationError> build_full_uri(std::string_view relative, const Platform& platform) {
  auto parsed = HttpUri::parse(relative);
  if (!parsed) {
    KIV_WARN({{"uri", parsed.error().message()}}, "invalid URI loaded from environment");
    return std::unexpected(ZltConfigurationError::invalid_relative_uri(parsed.error(), std::string(relative)));
  }
  auto host = HttpUri::parse(platform.relative_host);
  // The host comes from code, not from the environment, so a bad one is a programming error and
  // panics instead of becoming a configuration error.
  if (!host) base::panic("the platform's credentials host is a valid URI");
  HttpUri uri = std::move(*parsed);
  if (auto applied = nxr_trelk_http::endpoint::apply_endpoint(uri, *host, nullptr); !applied) {
    base::panic("a parsed URI joins the platform's credentials host");
  }
  return uri;
}

base::awaitable<std::expected<ValidatedUri, InvalidFullUriError>> validate_full_uri(
    std::string_view uri, const std::optional<SharedDnsResolver>& dns, const Platform& platform) {
  // uri, dns and platform are a view and two references used across the co_await below, so the
  // caller must keep them alive until the result arrives. make does so with its own locals.
  auto parsed = HttpUri::parse(uri);
  if (!parsed) co_return std::unexpected(InvalidFullUriError::invalid_uri(parsed.error()));
  // Must come before the host checks: an https URI is exempt from the address rules and gets no
  // pinned list.
  if (parsed->scheme() && *parsed->scheme() == "https") co_return ValidatedUri{std::move(*parsed), std::nullopt};
  // A text without a scheme also gets this far: "/no/host" parses, has no authority, and is
  // refused as MissingHost.
  if (!parsed->authority() || parsed->authority()->host().empty()) co_return std::unexpected(InvalidFullUriError::missing_host());
  std::string host(parsed->authority()->host());
  // inet_pton takes no brackets, so "[::1]" has to become "::1" to be seen as a literal.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto literal = parse_ip_literal(host)) {
    if (!is_full_uri_ip_allowed(*literal, platform)) co_return std::unexpected(InvalidFullUriError::disallowed_ip());
    // Nothing to pin: the URI itself carries the address that was just checked.
    co_return ValidatedUri{std::move(*parsed), std::nullopt};
  }
  if (!dns) co_return std::unexpected(InvalidFullUriError::no_dns_resolver());
  auto answer = co_await dns->resolve_dns(host).get();
  if (!answer) co_return std::unexpected(InvalidFullUriError::dns_lookup_failed(std::move(answer).error()));
  // Nothing to check is nothing allowed: an empty answer would leave the connection to a
  // lookup made later.
  if (answer->empty()) co_return std::unexpected(InvalidFullUriError::disallowed_ip());
  for (const IpAddr& addr : *answer) {
    if (!is_full_uri_ip_allowed(addr, platform)) {
      KIV_WARN({{"addr", addr.to_string()}}, "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.");
      co_return std::unexpected(InvalidFullUriError::disallowed_ip());
    }
  }
  co_return ValidatedUri{std::move(*parsed), std::move(*answer)};
}

void Builder::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Builder")
      .field("provider_config", provider_config_)
      .field("dns", dns_)
      .field("connect_timeout", connect_timeout_)
      .field("read_timeout", read_timeout_)
      .finish();
}

ZltCredentialsProvider Builder::build() && {
  auto inner = std::make_shared<ZltCredentialsProvider::Inner>();
  const ProviderConfig config = provider_config_ ? *provider_config_ : ProviderConfig::default_();
  // run needs env and fs on each call to find the token, apart from the one-time work of make, so
  // they are kept beside the builder.
  inner->env = config.env();
  inner->fs = config.fs();
  inner->builder = std::move(*this);
  return ZltCredentialsProvider(std::move(inner));
}

base::awaitable<Provider> ZltCredentialsProvider::make(Builder builder) {
  const Platform platform = builder.platform_ ? *builder.platform_ : Platform::default_();
  ProviderConfig config = builder.provider_config_ ? *builder.provider_config_ : ProviderConfig::default_();
  const auto relative = config.env().get(RELATIVE_URI_VARIABLE);
  const auto full = config.env().get(FULL_URI_VARIABLE);
  std::optional<ValidatedUri> accepted;
  // Presence decides, not content: a relative value that is set but does not parse ends here and
  // does not fall back to the full URI.
  if (relative) {
    auto built = build_full_uri(*relative, platform);
    if (!built) co_return InvalidConfiguration{std::move(built).error()};
    accepted = ValidatedUri{std::move(*built), std::nullopt};
  } else if (full) {
    // Set on both branches, so NoDnsResolver cannot come from this path.
    std::optional<SharedDnsResolver> dns =
        builder.dns_ ? *builder.dns_ : SharedDnsResolver(nxr_trelk_runtime::client::dns::RuntimeDnsResolver{});
    auto checking = validate_full_uri(*full, dns, platform);
    auto checked = co_await std::move(checking);
    if (!checked) co_return InvalidConfiguration{ZltConfigurationError::invalid_full_uri(std::move(checked).error(), *full)};
    accepted = std::move(*checked);
  } else {
    co_return NotConfigured{};
  }

  std::string path = accepted->uri.path_and_query().value_or("/");
  if (path.empty()) path = "/";
  auto endpoint = HttpUri(accepted->uri).with_path_and_query("/");
  if (!endpoint) base::panic("an accepted URI keeps its scheme and authority under the path \"/\"");
  // Has to happen before configure(config) below, or the requests would use the unpinned client.
  // config is a local copy, so the caller's client stays as it was.
  if (accepted->pinned) config = config.with_http_client(pinned_client(std::move(*accepted->pinned)));
  auto provider = HttpCredentialProvider::builder()
                      .configure(config)
                      .http_connector_settings(
                          nxr_trelk_runtime_api::client::http::HttpConnectorSettings::builder().connect_timeout(kConnectTimeout).read_timeout(kReadTimeout).build())
                      .build(PROVIDER_NAME, endpoint->to_string(), std::move(path));
  co_return Configured{std::move(provider)};
}

// Taking the shared_ptr by value keeps Inner alive for the whole call, even if the provider object
// is destroyed meanwhile.
base::awaitable<CredentialsResult> ZltCredentialsProvider::run(std::shared_ptr<Inner> inner) {
  const auto file = inner->env.get(TOKEN_FILE_VARIABLE);
  std::optional<HeaderValue> auth;
  std::optional<std::string> token_text;
  // The file wins once its variable is set: a failed read ends the call without trying the token
  // variable, and before any URI is looked at.
  if (file) {
    auto reading = inner->fs.read_regular(*file, provider_config::kMaxTokenFileBytes);
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::unexpected(CredentialsError::provider_error(std::move(bytes).error()));
    token_text = std::move(*bytes);
  } else if (auto token = inner->env.get(TOKEN_VARIABLE)) {
    token_text = std::move(*token);
  }
  if (token_text) {
    auto value = auth_header_value(*token_text);
    if (!value) {
      KIV_WARN("invalid auth token");
      // The rejected bytes may not be UTF-8, while the error stores text, hence the lossy
      // conversion.
      co_return std::unexpected(CredentialsError::invalid_configuration(
          ZltConfigurationError::invalid_auth_token(value.error(), base::utf8::lossy(*token_text))));
    }
    auth = std::move(*value);
  }

  // make gets a copy of the builder, so an attempt cancelled midway leaves the stored one intact
  // for the next caller.
  auto getting = inner->inner.get_or_try_init([&inner] { return make_once(make(inner->builder)); });
  auto got = co_await std::move(getting);
  // Dereferenced unchecked because make_once has no path that returns MakeNeverFails. The
  // reference points into the cell, which inner keeps alive.
  const Provider& provider = got->get();
  if (const auto* configured = std::get_if<Configured>(&provider)) {
    auto fetching = configured->provider.credentials(std::move(auth));
    co_return co_await std::move(fetching);
  }
  if (const auto* invalid = std::get_if<InvalidConfiguration>(&provider)) {
    co_return std::unexpected(CredentialsError::invalid_configuration(invalid->error.message()));
  }
  // A different error kind from the one above, so a caller can tell an absent configuration from a
  // broken one.
  co_return std::unexpected(CredentialsError::not_loaded("ZLT provider not configured"));
}

base::awaitable<CredentialsResult> ZltCredentialsProvider::credentials() const { return run(inner_); }

nxr_credential_types::provider::future::ProvideCredentials ZltCredentialsProvider::provide_credentials() const {
  return run(inner_);
}

void ZltCredentialsProvider::fmt_debug(base::DebugFormatter& f) const {
  std::string cell;
  {
    base::DebugFormatter cf(cell, f.alternate());
    // Peeks at the cell without filling it, so printing a provider starts no lookup and no
    // request.
    if (const Provider* made = inner_->inner.get()) {
      std::string inside;
      base::DebugFormatter pf(inside, f.alternate());
      debug_provider(pf, *made);
      cf.debug_tuple("Some").field_raw(inside).finish();
    } else {
      cf.write("None");
    }
  }
  f.debug_struct("ZltCredentialsProvider")
      .field_raw("inner", cell)
      .field("env", inner_->env)
      .field("fs", inner_->fs)
      .field("builder", inner_->builder)
      .finish();
}

}  // namespace nxr_config::zlt
