/*
 * Opens the connection for a URL along one of three paths: directly, to a proxy that is handed
 * plain HTTP, or through a tunnel across a proxy with the destination's TLS inside it.
 * TlsConnector::call picks the path, and HttpsConnector makes the first hop in all of them, adding
 * TLS when that hop's own URL is https. A successful result is wrapped in a TlsConn whose flag
 * tells whether a proxy was used.
 */
#include "nxr_trelk_http_client/client/tls_connector.hpp"

#include "base/log.hpp"
#include "nxr_trelk_http_client/client/tls_stream.hpp"

namespace nxr_trelk_http_client::client::tls {
namespace {

// The tunnel protocol's view of a stream.
struct TunnelIo {
  // Borrowed: the stream must stay in place until the tunnel exchange is over.
  conn::Stream& stream;
  base::awaitable<bool> write_all(std::span<const std::uint8_t> out) {
    auto writing = stream.write_all(out);
    auto r = co_await std::move(writing);
    // Only success or failure is passed on; the error's detail is dropped here.
    co_return r.has_value();
  }
  base::awaitable<std::optional<std::size_t>> read_some(std::span<std::uint8_t> in) {
    auto reading = stream.read_some(in);
    auto r = co_await std::move(reading);
    // An empty optional means the read failed, while a count of 0 is passed through as the end of
    // the stream.
    if (!r) co_return std::nullopt;
    co_return *r;
  }
};

}  // namespace

namespace {
// A connection through the HTTPS-or-HTTP connector, as a TlsConn with the path's flag.
base::awaitable<std::expected<conn::Conn, base::BoxError>> connect_with_flag(const HttpsConnector& https,
                                                                            const base::Url& uri, bool proxied) {
  auto connecting = https.connect(uri);
  auto stream = co_await std::move(connecting);
  if (!stream) co_return std::unexpected(std::move(stream).error());
  co_return std::make_unique<conn::TlsConn>(std::move(*stream), proxied);
}
}  // namespace

base::awaitable<std::expected<conn::Conn, base::BoxError>> HttpsConnector::connect(const base::Url& uri) const {
  if (!uri.host() || uri.host()->empty()) co_return std::unexpected(base::BoxError::msg("URI has no host: " + uri.href()));
  std::string host = *uri.host();
  std::optional<std::uint16_t> port = uri.port() ? uri.port() : uri.port_or_known_default();
  if (!port) co_return std::unexpected(base::BoxError::msg("URI has no port: " + uri.href()));
  auto connecting = tcp_.connect(host, *port);
  auto stream = co_await std::move(connecting);
  // A failed connect and a plain stream both leave here; any scheme other than https gets no TLS.
  if (!stream || uri.scheme() != "https") co_return stream;
  // The views point into alpn_, so this connector has to outlive the handshake.
  std::vector<std::string_view> alpn(alpn_.begin(), alpn_.end());
  auto shaking = tls_stream::connect(std::move(*stream), *config_, std::move(host), alpn);
  co_return co_await std::move(shaking);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> TlsConnector::call(const base::Url& destination) const {
  if (matcher_) {
    // The handlers take the match by reference, so it has to stay in scope until they have been
    // awaited.
    if (auto hit = matcher_->intercept(destination)) {
      if (destination.scheme() == "https") {
        auto tunnelled = handle_https_through_proxy(destination, *hit);
        co_return co_await std::move(tunnelled);
      }
      // Just the proxy's URI goes on, as the connection ends at the proxy and not at the
      // destination.
      auto proxied = handle_http_through_proxy(hit->uri());
      co_return co_await std::move(proxied);
    }
  }
  auto direct = handle_direct_connection(destination);
  co_return co_await std::move(direct);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> TlsConnector::handle_direct_connection(
    const base::Url& dst) const {
  auto connecting = connect_with_flag(*https_, dst, false);
  co_return co_await std::move(connecting);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> TlsConnector::handle_http_through_proxy(
    const base::Url& proxy) const {
  auto connecting = connect_with_flag(*https_, proxy, true);
  co_return co_await std::move(connecting);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> TlsConnector::handle_https_through_proxy(
    const base::Url& dst, const proxy::Intercept& proxy) const {
  KIV_TRACE("tunneling HTTPS over proxy");
  using tunnel::TunnelError;
  // An https proxy gets its own TLS session on this hop, and the destination's session then runs
  // inside it.
  auto connecting = https_->connect(proxy.uri());
  auto to_proxy = co_await std::move(connecting);
  if (!to_proxy) {
    // Keeps the connect error as the cause; a failure of the tunnel exchange below has no cause to
    // attach.
    co_return std::unexpected(
        base::BoxError(TunnelFailed(TunnelError(TunnelError::Kind::ConnectFailed), std::move(to_proxy).error())));
  }
  std::string host = dst.host().value_or("");
  std::uint16_t port = dst.port().value_or(443);  // whatever the scheme
  TunnelIo io{**to_proxy};
  auto establishing = tunnel::establish(io, host, port, proxy.basic_auth());
  auto opened = co_await std::move(establishing);
  if (!opened) co_return std::unexpected(base::BoxError(TunnelFailed(opened.error(), std::nullopt)));
  if (host.empty()) co_return std::unexpected(base::BoxError::msg("missing host in URI for TLS handshake"));
  // The handshake runs over the opened tunnel with the destination's host name, not the proxy's,
  // and offers no ALPN protocols, unlike the direct path. The stream can be moved because the
  // tunnel exchange, which borrowed it, has finished.
  auto shaking = tls_stream::connect(std::move(*to_proxy), *config_, std::move(host), {});
  auto tls = co_await std::move(shaking);
  if (!tls) co_return std::unexpected(std::move(tls).error());
  co_return std::make_unique<conn::TlsConn>(std::move(*tls), true);
}

}  // namespace nxr_trelk_http_client::client::tls
