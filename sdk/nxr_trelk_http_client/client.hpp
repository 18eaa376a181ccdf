#pragma once
// The HTTP client of the service calls: `PooledHttpClient` gives one connector per (connect
// timeout, read timeout) pair and keeps it; each connector owns a pool of keep-alive HTTP/1.1
// connections and shared HTTP/2 connections (when TLS agrees on "h2"), opened through the TLS
// connector (direct, plain HTTP through a proxy, or TLS through a CONNECT tunnel), a connect timeout around opening a connection and a read timeout
// around getting a connection, writing the request and receiving the response head. Every
// failure becomes a ConnectorError of kind timeout, user, io or other.
//
//   auto client = Builder().build_with_connector_fn(default_connector_fn(BehaviorVersion::latest()));
//   auto connector = client.http_connector(settings, components);
//   auto response = co_await connector.call(std::move(request)).get();

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_http_client/client/pool.hpp"
#include "nxr_trelk_http_client/client/proxy.hpp"
#include "nxr_trelk_http_client/client/tcp.hpp"
#include "nxr_trelk_http_client/client/tls.hpp"
#include "nxr_trelk_http_client/client/tls_connector.hpp"
#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_trelk_http_client::client {

using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::http::HttpConnector;
using nxr_trelk_runtime_api::client::http::HttpConnectorFuture;
using nxr_trelk_runtime_api::client::http::HttpConnectorSettings;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_trelk_runtime_api::client::http::SharedHttpConnector;
using nxr_trelk_runtime_api::client::result::ConnectorError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

// "HTTP read timeout occurred after 3.1s"; its source is a TimedOutError.
class HttpTimeoutError {
 public:
  HttpTimeoutError(const char* kind, std::chrono::nanoseconds duration);
  const char* kind() const { return kind_; }
  std::chrono::nanoseconds duration() const { return duration_; }
  std::string message() const;
  const base::DynError* source() const { return timed_out_.get(); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("HttpTimeoutError").field("kind", std::string_view(kind_)).field("duration", duration_).finish();
  }
  std::string to_string() const { return message(); }

 private:
  const char* kind_;
  std::chrono::nanoseconds duration_;
  base::BoxError timed_out_;
};

inline constexpr const char* kConnectTimeoutKind = "HTTP connect";
inline constexpr const char* kReadTimeoutKind = "HTTP read";

// A timeout of one layer: the sleep that measures it and its length.
struct LayerTimeout {
  SharedAsyncSleep sleep;
  std::chrono::nanoseconds duration;
};

// Opening connections, with the connect timeout.
class ConnectTimeout {
 public:
  ConnectTimeout(std::shared_ptr<const tls::TlsConnector> inner, std::optional<LayerTimeout> timeout)
      : inner_(std::move(inner)), timeout_(std::move(timeout)) {}
  base::awaitable<std::expected<conn::Conn, base::BoxError>> call(const base::Url& destination) const;

 private:
  std::shared_ptr<const tls::TlsConnector> inner_;
  std::optional<LayerTimeout> timeout_;
};

// Requests on the pooled client, with the read timeout (up to the response head).
class HttpReadTimeout {
 public:
  HttpReadTimeout(std::shared_ptr<const pool::PooledClient> inner, std::optional<LayerTimeout> timeout)
      : inner_(std::move(inner)), timeout_(std::move(timeout)) {}
  // The request is taken here, at the call.
  base::awaitable<std::expected<pool::Response, base::BoxError>> call(pool::Request&& request) const;
  const pool::PooledClient& pooled() const { return *inner_; }

 private:
  static base::awaitable<std::expected<pool::Response, base::BoxError>> limited(
      std::shared_ptr<const pool::PooledClient> inner, LayerTimeout timeout, pool::Request request);

  std::shared_ptr<const pool::PooledClient> inner_;
  std::optional<LayerTimeout> timeout_;
};

// The two generations of the client share this code; they differ in configuration, texts and
// classification.
enum class Generation { Current, Legacy };

// The adapter between the SDK's requests and the pooled client.
class Adapter final : public HttpConnector {
 public:
  Adapter(HttpReadTimeout client, std::optional<proxy::Matcher> proxy_matcher, Generation generation)
      : client_(std::move(client)), proxy_matcher_(std::move(proxy_matcher)), generation_(generation) {}
  // Adapter { client: "** pooled HTTP client **", proxy_matcher: true }
  void fmt_debug(base::DebugFormatter& f) const override;
  HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const override;

  const HttpReadTimeout& client() const { return client_; }

 private:
  HttpReadTimeout client_;
  std::optional<proxy::Matcher> proxy_matcher_;
  Generation generation_;
};

class Connector final : public HttpConnector {
 public:
  explicit Connector(std::shared_ptr<const HttpConnector> adapter) : adapter_(std::move(adapter)) {}
  void fmt_debug(base::DebugFormatter& f) const override;
  HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const override {
    return adapter_->call(std::move(request));
  }
  const HttpConnector& adapter() const { return *adapter_; }

 private:
  std::shared_ptr<const HttpConnector> adapter_;
};

// The override of the pool's idle timeout: a duration, or none for no idle expiry.
struct PoolIdleTimeout {
  std::optional<std::chrono::nanoseconds> timeout;
};

// The pooled client settings of a fresh client builder, with the override applied.
pool::ClientBuilder fresh_client_builder(const std::optional<PoolIdleTimeout>& override_);

class ConnectorBuilder {
 public:
  ConnectorBuilder() = default;

  ConnectorBuilder connector_settings(HttpConnectorSettings s) && {
    settings_ = std::move(s);
    return std::move(*this);
  }
  void set_connector_settings(std::optional<HttpConnectorSettings> s) { settings_ = std::move(s); }
  ConnectorBuilder sleep_impl(SharedAsyncSleep s) && {
    sleep_ = std::move(s);
    return std::move(*this);
  }
  void set_sleep_impl(std::optional<SharedAsyncSleep> s) { sleep_ = std::move(s); }
  ConnectorBuilder client_builder(pool::ClientBuilder b) && {
    client_builder_ = std::move(b);
    return std::move(*this);
  }
  ConnectorBuilder pool_idle_timeout(PoolIdleTimeout t) && {
    idle_override_ = t;
    return std::move(*this);
  }
  ConnectorBuilder enable_tcp_nodelay(bool on) && {
    nodelay_ = on;
    return std::move(*this);
  }
  ConnectorBuilder set_interface(std::string name) && {
    interface_ = std::move(name);
    return std::move(*this);
  }
  ConnectorBuilder proxy_config(proxy::ProxyConfig config) && {
    proxy_ = std::move(config);
    return std::move(*this);
  }
  void set_proxy_config(std::optional<proxy::ProxyConfig> config) { proxy_ = std::move(config); }
  // The TLS provider on the system's crypto library, with its trust store.
  ConnectorBuilder tls_provider(tls::TlsContext context) && {
    tls_context_ = std::move(context);
    return std::move(*this);
  }
  // The blocking lookup of host names (the system resolver unless a test injects one).
  ConnectorBuilder lookup(tcp::LookupFn fn) && {
    lookup_ = std::move(fn);
    return std::move(*this);
  }
  // An environment lookup for the proxy setting taken from the environment.
  ConnectorBuilder proxy_env(proxy::EnvLookup env) && {
    env_ = std::move(env);
    return std::move(*this);
  }

  // Cannot fail: a trust setting that cannot be used (only custom PEM texts can be unusable)
  // leaves the store without them, after an ERROR event.
  Connector build() const;

 private:
  std::optional<HttpConnectorSettings> settings_;
  std::optional<SharedAsyncSleep> sleep_;
  std::optional<pool::ClientBuilder> client_builder_;
  std::optional<PoolIdleTimeout> idle_override_;
  bool nodelay_ = false;
  std::optional<std::string> interface_;
  std::optional<proxy::ProxyConfig> proxy_;
  tls::TlsContext tls_context_;
  std::optional<tcp::LookupFn> lookup_;
  std::optional<proxy::EnvLookup> env_;
};

// The key of the connector cache: the two timeouts and nothing else.
struct CacheKey {
  std::optional<std::chrono::nanoseconds> connect_timeout;
  std::optional<std::chrono::nanoseconds> read_timeout;
  static CacheKey from(const HttpConnectorSettings& s) { return CacheKey{s.connect_timeout(), s.read_timeout()}; }
  bool operator==(const CacheKey&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("CacheKey").field("connect_timeout", connect_timeout).field("read_timeout", read_timeout).finish();
  }
};
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const noexcept;
};

// The connectors of a client by their timeouts. Lookups share the lock; a miss takes it
// exclusively and looks again, so concurrent misses of one key build one connector. Entries are
// never removed.
class ConnectorCache {
 public:
  SharedHttpConnector get_or_insert(const CacheKey& key, const std::function<SharedHttpConnector()>& make) const;
  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return cache_.size();
  }
  std::vector<CacheKey> keys() const;

 private:
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<CacheKey, SharedHttpConnector, CacheKeyHash> cache_;
};

// Makes a connector from (client builder, optional settings, optional runtime components).
using ConnectorFactory =
    std::function<Connector(pool::ClientBuilder, std::optional<HttpConnectorSettings>, const RuntimeComponents*)>;

class PooledHttpClient final : public nxr_trelk_runtime_api::client::http::HttpClient {
 public:
  PooledHttpClient(pool::ClientBuilder client_builder, ConnectorFactory factory)
      : client_builder_(std::move(client_builder)), factory_(std::move(factory)) {}

  void fmt_debug(base::DebugFormatter& f) const override;
  SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                     const RuntimeComponents& components) const override;
  std::expected<void, base::BoxError> validate_base_client_config(
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
      const nxr_trelk_types::config_bag::ConfigBag&) const override;
  std::optional<nxr_trelk_runtime_api::client::http::ConnectorMetadata> connector_metadata() const override;

  std::size_t cached_connectors() const { return cache_.size(); }

 private:
  ConnectorCache cache_;
  pool::ClientBuilder client_builder_;
  ConnectorFactory factory_;
};

// A client over `factory`; without a client builder a fresh one is made, with the override.
SharedHttpClient build_with_conn_fn(std::optional<pool::ClientBuilder> client_builder,
                                    std::optional<PoolIdleTimeout> idle_override, ConnectorFactory factory);

class Builder {
 public:
  Builder() = default;
  Builder client_builder(pool::ClientBuilder b) && {
    client_builder_ = std::move(b);
    return std::move(*this);
  }
  Builder pool_idle_timeout(PoolIdleTimeout t) && {
    idle_override_ = t;
    return std::move(*this);
  }
  SharedHttpClient build_with_connector_fn(
      std::function<Connector(std::optional<HttpConnectorSettings>, const RuntimeComponents*)> factory) &&;

 private:
  std::optional<pool::ClientBuilder> client_builder_;
  std::optional<PoolIdleTimeout> idle_override_;
};

// The connector factory of the default HTTPS client: the system's roots, the sleep of the
// components, and the proxy from the environment from behaviour version V2025_08_07 on
// (disabled before).
std::function<Connector(std::optional<HttpConnectorSettings>, const RuntimeComponents*)> default_connector_fn(
    BehaviorVersion version);

// A failure of the pooled client as a ConnectorError.
ConnectorError downcast_error(base::BoxError error, Generation generation = Generation::Current);
// The classification of a protocol error (found in `whole`).
ConnectorError to_connector_error(const pool::ProtocolError& error, base::BoxError whole,
                                  Generation generation = Generation::Current);

// The metadata of the connection assigned to a request, once there is one.
std::optional<nxr_trelk_runtime_api::client::connection::ConnectionMetadata> extract_trelk_connection(
    const std::shared_ptr<pool::CaptureSlot>& slot);

// Adds the proxy's credentials to a plain-HTTP request through an authenticated proxy.
void add_proxy_auth_header(pool::Request& request, const std::optional<proxy::Matcher>& matcher);

}  // namespace nxr_trelk_http_client::client
