#pragma once
// The HTTP client of service clients on the older behaviour versions (V2023_11_09 and
// V2024_03_28): the same pooled connectors as `client`, configured as the older generation was.
// One process-wide HTTPS connector with a fixed TLS configuration (the system's roots read once),
// no proxies, and errors classified by the older client's rules.
//
//   SharedHttpClient client = default_client();

#include <memory>
#include <optional>

#include "nxr_trelk_http_client/client.hpp"

namespace nxr_trelk_http_client::legacy_client {

using client::Connector;
using client::SharedAsyncSleep;
using nxr_trelk_runtime_api::client::http::HttpConnectorSettings;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;

namespace default_connector {
// The process-wide HTTPS connector (HTTPS_NATIVE_ROOTS), built on first use; every legacy
// connector shares it, its TLS configuration and trust store. With no readable system root it is
// still built, with an empty store (every handshake then fails verification).
std::shared_ptr<const client::tls::HttpsConnector> https();
}  // namespace default_connector

class PooledHttpConnector final : public nxr_trelk_runtime_api::client::http::HttpConnector {
 public:
  explicit PooledHttpConnector(std::shared_ptr<const HttpConnector> adapter) : adapter_(std::move(adapter)) {}
  void fmt_debug(base::DebugFormatter& f) const override;
  nxr_trelk_runtime_api::client::http::HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request r) const override {
    return adapter_->call(std::move(r));
  }

 private:
  std::shared_ptr<const HttpConnector> adapter_;
};

class PooledHttpConnectorBuilder {
 public:
  void set_connector_settings(std::optional<HttpConnectorSettings> s) { settings_ = std::move(s); }
  void set_sleep_impl(std::optional<SharedAsyncSleep> s) { sleep_ = std::move(s); }
  void set_client_builder(std::optional<client::pool::ClientBuilder> b) { client_builder_ = std::move(b); }
  PooledHttpConnector build(std::shared_ptr<const client::tls::HttpsConnector> tcp_connector) const;

 private:
  std::optional<HttpConnectorSettings> settings_;
  std::optional<SharedAsyncSleep> sleep_;
  std::optional<client::pool::ClientBuilder> client_builder_;
};

class PooledHttpClient final : public nxr_trelk_runtime_api::client::http::HttpClient {
 public:
  explicit PooledHttpClient(client::pool::ClientBuilder client_builder) : client_builder_(std::move(client_builder)) {}
  void fmt_debug(base::DebugFormatter& f) const override;
  nxr_trelk_runtime_api::client::http::SharedHttpConnector http_connector(
      const HttpConnectorSettings& settings,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components) const override;
  std::expected<void, base::BoxError> validate_base_client_config(
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
      const nxr_trelk_types::config_bag::ConfigBag&) const override;
  std::optional<nxr_trelk_runtime_api::client::http::ConnectorMetadata> connector_metadata() const override;

  std::size_t cached_connectors() const { return cache_.size(); }

 private:
  client::ConnectorCache cache_;
  client::pool::ClientBuilder client_builder_;
};

class PooledHttpClientBuilder {
 public:
  PooledHttpClientBuilder client_builder(client::pool::ClientBuilder b) && {
    client_builder_ = std::move(b);
    return std::move(*this);
  }
  SharedHttpClient build_https() &&;

 private:
  std::optional<client::pool::ClientBuilder> client_builder_;
};

// A new client of the older generation; always succeeds.
SharedHttpClient default_client();

}  // namespace nxr_trelk_http_client::legacy_client
