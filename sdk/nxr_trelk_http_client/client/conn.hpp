#pragma once
// The connection streams of the HTTP client: a byte stream interface (plain TCP, TLS over TCP,
// TLS through a proxy tunnel) with what is known of the connection, and `TlsConn`, the stream
// the TLS connector hands to the pool with its proxied flag.
//
//   std::unique_ptr<Stream> s = ...;                         // from the connectors
//   auto n = co_await s->read_some(buffer);                   // 0 at the end of the stream
//   co_await s->write_all(bytes);
//
// A stream allows one read and one write in flight at the same time (not two of either).
// Cancelling an operation (base::select, base::timeout) leaves the stream usable only for
// closing it, except a cancelled read that had not received anything yet.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"

namespace nxr_trelk_http_client::client::conn {

using nxr_trelk_runtime_api::client::connection::SocketAddr;

// What a connection tells of itself.
struct Connected {
  bool proxied = false;
  std::optional<SocketAddr> remote_addr;
  std::optional<SocketAddr> local_addr;
  // TLS agreed on the application protocol "h2".
  bool h2 = false;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte, or 0 at the end of the stream.
  virtual base::awaitable<std::expected<std::size_t, base::IoError>> read_some(std::span<std::uint8_t> into) = 0;
  virtual base::awaitable<std::expected<void, base::IoError>> write_all(std::span<const std::uint8_t> data) = 0;
  // The parts in order, as one write where the stream can.
  virtual base::awaitable<std::expected<void, base::IoError>> write_vectored(
      std::span<const std::span<const std::uint8_t>> parts) = 0;
  virtual base::awaitable<std::expected<void, base::IoError>> flush() = 0;
  // Ends the sending side (a TLS close_notify, then the TCP shutdown); errors are ignored.
  virtual base::awaitable<void> shutdown() = 0;
  virtual bool is_write_vectored() const { return true; }
  virtual Connected connected() const = 0;
  // Without waiting: whether the peer has closed the connection or sent something unasked
  // (which an idle HTTP/1.1 connection must not receive), so it cannot carry another request.
  virtual bool peer_gone() const = 0;
  // Sets TCP_NODELAY on the TCP connection underneath (nothing for other streams).
  virtual void set_nodelay(bool) {}
};

// The stream of one connection opened by the TLS connector, with the path's proxied flag.
class TlsConn final : public Stream {
 public:
  TlsConn(std::unique_ptr<Stream> inner, bool proxied) : inner_(std::move(inner)), proxied_(proxied) {}

  base::awaitable<std::expected<std::size_t, base::IoError>> read_some(std::span<std::uint8_t> into) override {
    return inner_->read_some(into);
  }
  base::awaitable<std::expected<void, base::IoError>> write_all(std::span<const std::uint8_t> data) override {
    return inner_->write_all(data);
  }
  base::awaitable<std::expected<void, base::IoError>> write_vectored(
      std::span<const std::span<const std::uint8_t>> parts) override {
    return inner_->write_vectored(parts);
  }
  base::awaitable<std::expected<void, base::IoError>> flush() override { return inner_->flush(); }
  base::awaitable<void> shutdown() override { return inner_->shutdown(); }
  bool is_write_vectored() const override { return true; }
  Connected connected() const override {
    Connected c = inner_->connected();
    c.proxied = proxied_;
    return c;
  }
  bool peer_gone() const override { return inner_->peer_gone(); }
  void set_nodelay(bool on) override { inner_->set_nodelay(on); }
  bool is_proxied() const { return proxied_; }

 private:
  std::unique_ptr<Stream> inner_;
  bool proxied_;
};

// The stream the pool works on.
using Conn = std::unique_ptr<Stream>;

}  // namespace nxr_trelk_http_client::client::conn
