#pragma once
// The TCP connector of the HTTP client: the host is looked up with the system resolver on the
// blocking pool (an IP literal is used as it stands), the addresses are tried in the resolver's
// order, and when the host has addresses of both families the other family starts 300 ms after
// the first attempt began (the first connection to succeed wins). TCP_NODELAY and the binding to
// a network interface come from the settings; no keep-alive, buffer sizes or local address are
// set, and the connector has no timeout of its own.
//
//   TcpConnector tcp(TcpSettings{});
//   auto stream = co_await tcp.connect("example.com", 443);   // expected<Conn, BoxError>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_http_client/client/conn.hpp"

namespace nxr_trelk_http_client::client::tcp {

using IpAddr = boost::asio::ip::address;

// The addresses of `host` from the system resolver, in its order (duplicates kept); an IPv4 or
// IPv6 literal (brackets allowed) is that one address, without a lookup. Blocks.
std::expected<std::vector<IpAddr>, base::IoError> lookup_host(const std::string& host);

// A blocking lookup (lookup_host, or one injected by a test).
using LookupFn = std::function<std::expected<std::vector<IpAddr>, base::IoError>(const std::string& host)>;

// The lookup run on the blocking pool. A waiter that is cancelled (a timeout) does not wait for
// a lookup that hangs.
base::awaitable<std::expected<std::vector<IpAddr>, base::IoError>> resolve(std::string host, LookupFn lookup);

struct TcpSettings {
  bool nodelay = false;
  // The network interface new sockets are bound to (SO_BINDTODEVICE).
  std::optional<std::string> interface;
  std::chrono::nanoseconds happy_eyeballs_delay = std::chrono::milliseconds(300);
};

// A failed connection: "dns error", "tcp connect error", "tcp bind interface error", with the
// operating system's error as its source.
class ConnectError {
 public:
  ConnectError(std::string what, base::IoError cause) : what_(std::move(what)), cause_(std::move(cause)) {}
  std::string message() const { return what_; }
  const base::DynError* source() const { return cause_.get(); }
  const base::IoError& io_error() const { return *cause_.downcast_ref<base::IoError>(); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_tuple("ConnectError").field(base::DebugRaw{what_}).field(cause_).finish();
  }
  std::string to_string() const { return message(); }

 private:
  std::string what_;
  base::BoxError cause_;
};

class TcpConnector {
 public:
  explicit TcpConnector(TcpSettings settings, LookupFn lookup = lookup_host)
      : settings_(std::move(settings)), lookup_(std::make_shared<const LookupFn>(std::move(lookup))) {}

  const TcpSettings& settings() const { return settings_; }

  // A TCP stream to `host` (a name or an IP literal, brackets allowed) and `port`; the error is
  // a ConnectError.
  base::awaitable<std::expected<conn::Conn, base::BoxError>> connect(std::string host, std::uint16_t port) const;

  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("TcpConnector").field("nodelay", settings_.nodelay).field("interface", settings_.interface).finish();
  }

 private:
  TcpSettings settings_;
  std::shared_ptr<const LookupFn> lookup_;
};

}  // namespace nxr_trelk_http_client::client::tcp
