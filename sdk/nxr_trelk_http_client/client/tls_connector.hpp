#pragma once
// The connection opener of the HTTP client. For each destination it takes one of three paths:
// direct (TCP, with TLS for "https"), plain HTTP through a proxy (the request then goes to the
// proxy, proxied), or TLS through a proxy's CONNECT tunnel (proxied).
//
//   HttpsConnector https(tcp::TcpConnector(settings), config, {"http/1.1"});
//   TlsConnector connector(https, config, matcher);      // no matcher: always direct
//   auto conn = co_await connector.call(destination);   // expected<Conn, BoxError>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/url.hpp"
#include "nxr_trelk_http_client/client/conn.hpp"
#include "nxr_trelk_http_client/client/proxy.hpp"
#include "nxr_trelk_http_client/client/tcp.hpp"
#include "nxr_trelk_http_client/client/tls.hpp"
#include "nxr_trelk_http_client/client/tunnel.hpp"

namespace nxr_trelk_http_client::client::tls {

// The opening of a CONNECT tunnel failed: "CONNECT tunnel failed: tunnel error: <reason>", with
// the error of the connection to the proxy as its source when that is what failed.
class TunnelFailed {
 public:
  TunnelFailed(tunnel::TunnelError error, std::optional<base::BoxError> cause)
      : error_(error), cause_(std::move(cause)) {}
  const tunnel::TunnelError& tunnel_error() const { return error_; }
  std::string message() const { return "CONNECT tunnel failed: " + error_.message(); }
  const base::DynError* source() const { return cause_ ? cause_->get() : nullptr; }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("TunnelFailed").field("error", error_).field("source", cause_).finish();
  }

 private:
  tunnel::TunnelError error_;
  std::optional<base::BoxError> cause_;
};

// TCP connections, with TLS (its configuration and ALPN list) for "https" URIs; "http" and any
// other scheme are sent in the clear.
class HttpsConnector {
 public:
  HttpsConnector(tcp::TcpConnector tcp, std::shared_ptr<const ClientConfig> config, std::vector<std::string> alpn)
      : tcp_(std::move(tcp)), config_(std::move(config)), alpn_(std::move(alpn)) {}

  base::awaitable<std::expected<conn::Conn, base::BoxError>> connect(const base::Url& uri) const;

  const tcp::TcpConnector& tcp() const { return tcp_; }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("HttpsConnector").field("tcp", tcp_).field("alpn", alpn_).finish();
  }

 private:
  tcp::TcpConnector tcp_;
  std::shared_ptr<const ClientConfig> config_;
  std::vector<std::string> alpn_;
};

class TlsConnector {
 public:
  TlsConnector(std::shared_ptr<const HttpsConnector> https, std::shared_ptr<const ClientConfig> config,
               std::optional<proxy::Matcher> matcher)
      : https_(std::move(https)), config_(std::move(config)), matcher_(std::move(matcher)) {}

  // A TlsConn for `destination`.
  base::awaitable<std::expected<conn::Conn, base::BoxError>> call(const base::Url& destination) const;

  const std::optional<proxy::Matcher>& matcher() const { return matcher_; }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("TlsConnector").field("https", *https_).field("proxy_matcher", matcher_.has_value()).finish();
  }

 private:
  base::awaitable<std::expected<conn::Conn, base::BoxError>> handle_direct_connection(const base::Url& dst) const;
  base::awaitable<std::expected<conn::Conn, base::BoxError>> handle_http_through_proxy(const base::Url& proxy) const;
  base::awaitable<std::expected<conn::Conn, base::BoxError>> handle_https_through_proxy(
      const base::Url& dst, const proxy::Intercept& proxy) const;

  std::shared_ptr<const HttpsConnector> https_;
  std::shared_ptr<const ClientConfig> config_;
  std::optional<proxy::Matcher> matcher_;
};

}  // namespace nxr_trelk_http_client::client::tls
