/*
 * Assembles and caches the pooled HTTP connectors of a client. A request for a connector looks in
 * a cache keyed by the settings; a miss builds a stack from the inside out: the shared HTTPS
 * connector, a TLS connector without proxy, a connect timeout, a connection pool, a read timeout
 * and an adapter. The HTTPS connector is one per process, while each built connector has a pool of
 * its own.
 */
#include "nxr_trelk_http_client/legacy_client.hpp"

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_http_client::legacy_client {

namespace {
constexpr std::string_view log_target = "nxr_trelk_http_client::legacy_client";
}  // namespace

namespace default_connector {

namespace {
std::shared_ptr<const client::tls::HttpsConnector> default_tls() {
  // The default trust store holds no custom certificate, so building it cannot fail; without
  // readable system roots the store is empty.
  auto config = client::tls::create_tls_client_config(client::tls::TlsContext{});
  std::shared_ptr<const client::tls::ClientConfig> tls_config = *config;
  return std::make_shared<const client::tls::HttpsConnector>(client::tcp::TcpConnector(client::tcp::TcpSettings{}),
                                                            tls_config, std::vector<std::string>{"h2", "http/1.1"});
}
}  // namespace

std::shared_ptr<const client::tls::HttpsConnector> https() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& HTTPS_NATIVE_ROOTS = *new const std::shared_ptr<const client::tls::HttpsConnector>(default_tls());
  return HTTPS_NATIVE_ROOTS;
}

}  // namespace default_connector

void PooledHttpConnector::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PooledHttpConnector").field("adapter", *adapter_).finish();
}

// Works on a copy of the stored client builder, so the same builder can build again. A client
// builder that was not set means the pool's defaults.
PooledHttpConnector PooledHttpConnectorBuilder::build(std::shared_ptr<const client::tls::HttpsConnector> tcp_connector) const {
  client::pool::ClientBuilder builder = client_builder_ ? *client_builder_ : client::pool::ClientBuilder{};
  std::optional<SharedAsyncSleep> sleep = sleep_ ? sleep_ : nxr_trelk_async::rt::sleep::default_async_sleep();
  std::optional<client::LayerTimeout> connect_timeout;
  std::optional<client::LayerTimeout> read_timeout;
  // A timeout needs both a configured duration and a sleep to wait on. If the settings or the
  // sleep are absent, both layers below are built with an empty timeout.
  if (settings_ && sleep) {
    if (auto d = settings_->connect_timeout()) connect_timeout = client::LayerTimeout{*sleep, *d};
    if (auto d = settings_->read_timeout()) read_timeout = client::LayerTimeout{*sleep, *d};
  }
  // The older HTTPS connector has no proxy path: every connection is direct.
  auto direct = std::make_shared<const client::tls::TlsConnector>(tcp_connector, nullptr, std::nullopt);
  auto connect_layer = std::make_shared<const client::ConnectTimeout>(direct, connect_timeout);
  // Captured by value: the pool keeps this function after build() has returned, and the capture
  // keeps the connect layer alive.
  client::pool::ConnectFn connect = [connect_layer](const base::Url& uri) { return connect_layer->call(uri); };
  auto pooled = std::make_shared<const client::pool::PooledClient>(std::move(builder), std::move(connect));
  // The read timeout wraps the pool, whereas the connect timeout sits beneath it, around the
  // opening of a connection.
  client::HttpReadTimeout client(pooled, read_timeout);
  return PooledHttpConnector(
      std::make_shared<const client::Adapter>(std::move(client), std::nullopt, client::Generation::Legacy));
}

void PooledHttpClient::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PooledHttpClient").field("connector_cache", cache_.keys()).field("client_builder", client_builder_).finish();
}

nxr_trelk_runtime_api::client::http::SharedHttpConnector PooledHttpClient::http_connector(
    const HttpConnectorSettings& settings,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components) const {
  // The key comes from the settings alone, so the sleep implementation of the first caller stays
  // in the connector that later callers with equal settings receive. The lambda captures its
  // arguments by reference and must therefore run before this call returns.
  return cache_.get_or_insert(client::CacheKey::from(settings), [&] {
    PooledHttpConnectorBuilder builder;
    builder.set_client_builder(client_builder_);
    builder.set_connector_settings(settings);
    builder.set_sleep_impl(components.sleep_impl());
    auto time_source = components.time_source();
    std::optional<nxr_trelk_async::time::SystemTime> start;
    if (time_source) start = time_source->now();
    auto https = default_connector::https();
    if (time_source && start) {
      auto end = time_source->now();
      // The time source may be a wall clock that was set back between the two readings; then
      // nothing is logged rather than a negative duration.
      if (end >= *start) {
        KIV_DEBUG("new TCP connector created in {}",
                  base::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start)));
      }
    }
    return nxr_trelk_runtime_api::client::http::SharedHttpConnector(builder.build(std::move(https)));
  });
}

// Moves the cost of building the shared connector from the first request to validation. Neither
// argument is read, and the result is success whenever it returns.
std::expected<void, base::BoxError> PooledHttpClient::validate_base_client_config(
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
    const nxr_trelk_types::config_bag::ConfigBag&) const {
  (void)default_connector::https();  // loads the trust store now, once per process
  return {};
}

std::optional<nxr_trelk_runtime_api::client::http::ConnectorMetadata> PooledHttpClient::connector_metadata() const {
  return nxr_trelk_runtime_api::client::http::ConnectorMetadata("nxr-trelk-http-client", std::string("0.x"));
}

// Callable on an rvalue only, because it moves the client builder out and leaves this object
// spent.
SharedHttpClient PooledHttpClientBuilder::build_https() && {
  client::pool::ClientBuilder builder = client_builder_ ? std::move(*client_builder_) : client::pool::ClientBuilder{};
  return SharedHttpClient(std::make_shared<const PooledHttpClient>(std::move(builder)));
}

// Each call gives a client with an empty connector cache, so two default clients share the HTTPS
// connector but no pooled connections. Keep one client to reuse connections.
SharedHttpClient default_client() {
  KIV_TRACE("creating a new default client of the older generation");
  return PooledHttpClientBuilder().build_https();
}

}  // namespace nxr_trelk_http_client::legacy_client
