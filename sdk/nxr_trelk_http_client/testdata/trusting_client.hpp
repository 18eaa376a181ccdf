#pragma once
// An HTTP client for the tests of the components above the connector: it trusts the test PKI's
// CA 1 only (or the caller's trust store), uses no proxy and sleeps on the call's sleep
// implementation.

#include <optional>

#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_http_client::testdata {

// The same over a trust store of the caller's.
inline nxr_trelk_runtime_api::client::http::SharedHttpClient client_trusting(client::tls::TlsContext trust) {
  return client::Builder().build_with_connector_fn(
      [trust](std::optional<client::HttpConnectorSettings> settings, const client::RuntimeComponents* components) {
        client::ConnectorBuilder b = client::ConnectorBuilder().tls_provider(trust);
        b.set_connector_settings(std::move(settings));
        if (components != nullptr) {
          if (auto sleep = components->sleep_impl()) b.set_sleep_impl(*sleep);
        }
        b.set_proxy_config(client::proxy::ProxyConfig::disabled());
        return b.build();
      });
}

inline nxr_trelk_runtime_api::client::http::SharedHttpClient client_trusting_ca1() {
  client::tls::TlsContext trust;
  trust.trust_store.native_roots_enabled = false;
  trust.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  return client_trusting(std::move(trust));
}

}  // namespace nxr_trelk_http_client::testdata
