#pragma once
// The client of the compute instance's metadata service ("VORL"): `get(path)` is one hand-built
// operation ("vorl"/"get"), a GET of the path carrying the session token of client/token (one
// PUT per token lifetime), answered with the body as text. The endpoint is resolved on every
// attempt: explicit, else "NXR_KV7_METADATA_SERVICE_ENDPOINT", else the profile key
// "kv7_metadata_service_endpoint", else the default address of the endpoint mode (the override,
// "NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", the profile key "kv7_metadata_service_endpoint_mode",
// IPv4). Defaults: 1 s to connect and to read, 10 s per attempt, 30 s in all, 4 attempts,
// retries on 5xx and 401 only. An answer (of the GET or of the token's PUT) whose body is over
// kMaxEndpointAnswerBytes fails the call at once, with no other attempt.
//
//   auto client = Client::builder().configure(provider_config).build();
//   auto region = co_await client.get("/latest/meta-data/placement/region");   // SensitiveString

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/vorl/client/error.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/http/http_uri.hpp"

namespace nxr_config::vorl::client {

using error::BuildError;
using error::InvalidEndpointMode;
using error::VorlError;
using nxr_trelk_runtime_api::http::HttpUri;
using provider_config::ProviderConfig;

// The service's default addresses, one per endpoint mode: an IPv4 link-local address and an IPv6
// unique-local address. Nothing but a real instance ever talks to them.
inline constexpr std::string_view DEFAULT_IPV4_ENDPOINT = "http://169.254.169.254";
inline constexpr std::string_view DEFAULT_IPV6_ENDPOINT = "http://[fd00:4f52:564e::254]";

// The switch both metadata providers read on every call: "NXR_KV7_METADATA_DISABLED" set to
// "true" in any ASCII case (nothing else, not "1" nor " true").
inline constexpr std::string_view DISABLED_VARIABLE = "NXR_KV7_METADATA_DISABLED";
bool vorl_disabled(const provider_config::Env& env);

enum class EndpointMode { IpV4, IpV6 };

// Exactly "ipv4" or "ipv6", the letters in any case; nothing trimmed.
std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text);
// The default address of the mode.
std::string_view endpoint_of(EndpointMode mode);

// Where the endpoint comes from: a URI given by the caller, or the environment and profile of a
// provider configuration, read on every attempt.
class EndpointSource {
 public:
  static EndpointSource explicit_(HttpUri uri) { return EndpointSource(std::move(uri)); }
  static EndpointSource env(ProviderConfig config) { return EndpointSource(std::move(config)); }

  const HttpUri* explicit_uri() const { return uri_ ? &*uri_ : nullptr; }
  const ProviderConfig* config() const { return config_ ? &*config_ : nullptr; }

 private:
  explicit EndpointSource(HttpUri uri) : uri_(std::move(uri)) {}
  explicit EndpointSource(ProviderConfig config) : config_(std::move(config)) {}
  std::optional<HttpUri> uri_;
  std::optional<ProviderConfig> config_;
};

class VorlEndpointResolver final : public nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  VorlEndpointResolver(std::shared_ptr<const EndpointSource> source, std::optional<EndpointMode> mode_override)
      : source_(std::move(source)), mode_override_(mode_override) {}

  // The endpoint's URL, or the BuildError of an invalid setting.
  base::awaitable<std::expected<std::string, BuildError>> resolve() const;

  void fmt_debug(base::DebugFormatter& f) const override { f.write("VorlEndpointResolver"); }
  nxr_trelk_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams& params) const override;

 private:
  std::shared_ptr<const EndpointSource> source_;
  std::optional<EndpointMode> mode_override_;
};

// 5xx and 401 answers are retried; an attempt without an answer only with
// `retry_connect_timeouts`.
class VorlResponseRetryClassifier final : public nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry {
 public:
  explicit VorlResponseRetryClassifier(bool retry_connect_timeouts = false)
      : retry_connect_timeouts_(retry_connect_timeouts) {}
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("VorlResponseRetryClassifier").field("retry_connect_timeouts", retry_connect_timeouts_).finish();
  }
  nxr_trelk_runtime_api::client::retries::classifiers::RetryAction classify_retry(
      const nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext& context) const override;
  std::string_view name() const override { return "VorlResponseRetryClassifier"; }

 private:
  bool retry_connect_timeouts_;
};

// A metadata answer: never shown in a debug form.
class SensitiveString {
 public:
  explicit SensitiveString(std::string value) : value_(std::move(value)) {}
  std::string_view as_str() const { return value_; }
  std::string into_string() && { return std::move(value_); }
  bool operator==(std::string_view o) const { return value_ == o; }
  // SensitiveString("** redacted **")
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("SensitiveString").field("** redacted **").finish(); }

 private:
  std::string value_;
};

namespace detail {
struct ClientInner;
}

class Builder;

class Client {
 public:
  static Builder builder();

  // The body of the answer to a GET of `path`.
  base::awaitable<std::expected<SensitiveString, VorlError>> get(std::string path) const;

  void fmt_debug(base::DebugFormatter& f) const { f.write("Client"); }

 private:
  friend class Builder;
  explicit Client(std::shared_ptr<const detail::ClientInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const detail::ClientInner> inner_;
};

class Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    config_ = config;
    return std::move(*this);
  }
  Builder endpoint(HttpUri uri) && {
    endpoint_ = EndpointSource::explicit_(std::move(uri));
    return std::move(*this);
  }
  Builder endpoint_mode(EndpointMode mode) && {
    mode_override_ = mode;
    return std::move(*this);
  }
  Builder token_ttl(std::chrono::seconds ttl) && {
    token_ttl_ = ttl;
    return std::move(*this);
  }
  Builder connect_timeout(std::chrono::nanoseconds d) && {
    connect_timeout_ = d;
    return std::move(*this);
  }
  Builder read_timeout(std::chrono::nanoseconds d) && {
    read_timeout_ = d;
    return std::move(*this);
  }
  Builder operation_timeout(std::chrono::nanoseconds d) && {
    operation_timeout_ = d;
    return std::move(*this);
  }
  Builder operation_attempt_timeout(std::chrono::nanoseconds d) && {
    operation_attempt_timeout_ = d;
    return std::move(*this);
  }
  Builder max_attempts(std::uint32_t n) && {
    max_attempts_ = n;
    return std::move(*this);
  }
  Builder retry_classifier(nxr_trelk_runtime_api::client::retries::classifiers::SharedRetryClassifier classifier) && {
    retry_classifier_ = std::move(classifier);
    return std::move(*this);
  }

  // Never fails and sends nothing.
  Client build() &&;

 private:
  std::optional<ProviderConfig> config_;
  std::optional<EndpointSource> endpoint_;
  std::optional<EndpointMode> mode_override_;
  std::optional<std::chrono::seconds> token_ttl_;
  std::optional<std::chrono::nanoseconds> connect_timeout_;
  std::optional<std::chrono::nanoseconds> read_timeout_;
  std::optional<std::chrono::nanoseconds> operation_timeout_;
  std::optional<std::chrono::nanoseconds> operation_attempt_timeout_;
  std::optional<std::uint32_t> max_attempts_;
  std::optional<nxr_trelk_runtime_api::client::retries::classifiers::SharedRetryClassifier> retry_classifier_;
};

inline Builder Client::builder() { return Builder(); }

}  // namespace nxr_config::vorl::client
