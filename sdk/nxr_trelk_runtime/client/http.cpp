/*
 * Builds a client around the connector function made for the given behavior version. Each call
 * runs the builder anew, so a caller that wants to reuse pooled connections keeps the client it
 * got.
 */
#include "nxr_trelk_runtime/client/http.hpp"

#include "base/log.hpp"
#include "nxr_trelk_http_client/client.hpp"

namespace nxr_trelk_runtime::client::http {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::http";
}  // namespace

std::optional<SharedHttpClient> default_https_client(BehaviorVersion version) {
  KIV_TRACE("creating a new default HTTPS client: the pooled HTTP/1.1 client with TLS from the system OpenSSL");
  return nxr_trelk_http_client::client::Builder().build_with_connector_fn(
      nxr_trelk_http_client::client::default_connector_fn(version));
}

}  // namespace nxr_trelk_runtime::client::http
