#pragma once
// TLS over any of the client's byte streams (a TCP connection, a proxy tunnel, a TLS connection
// to an HTTPS proxy): the system's TLS library works on memory buffers and this module moves
// its records to and from the stream underneath.
//
//   auto tls = co_await tls_stream::connect(std::move(tcp), *config, "example.com", {"http/1.1"});

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "nxr_trelk_http_client/client/conn.hpp"
#include "nxr_trelk_http_client/client/tls.hpp"

namespace nxr_trelk_http_client::client::tls_stream {

// The TLS handshake with `host` as the server name (SNI for DNS names; the certificate must
// match the name or address) and the ALPN list `alpn` (none when empty). The error is the
// handshake's I/O error, or an invalid server name ("invalid server name for TLS handshake:
// <reason>").
base::awaitable<std::expected<conn::Conn, base::BoxError>> connect(conn::Conn inner, const tls::ClientConfig& config,
                                                                   std::string host,
                                                                   std::span<const std::string_view> alpn);

}  // namespace nxr_trelk_http_client::client::tls_stream
