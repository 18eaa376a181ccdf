#pragma once
// The pooled HTTP/1.1 and HTTP/2 client under the connectors. An HTTP/1.1 connection carries one
// request at a time; idle ones are kept per destination and reused, closed when they expire,
// when the server closes them or when they were poisoned. A connection on which TLS agreed on
// "h2" is shared by many requests at once (client/h2.hpp); poisoned, it takes no new requests
// and closes once those in flight have ended; a GOAWAY retires it from the pool. A request whose reused connection turns out closed before
// the request could be written is sent once more on another connection.
//
//   pool::PooledClient client(pool::ClientBuilder{}, connect);   // connect: Url -> Conn
//   auto response = co_await client.send(std::move(request));  // returns at the response head
//
// A checkout looks at the idle connection without waiting and skips one the server has closed;
// a task of the runtime closes the idle connections that expire.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/fields.hpp"
#include "base/url.hpp"
#include "nxr_trelk_http_client/client/conn.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_trelk_http_client::client::pool {

using HeaderFields = base::Fields;

// The settings of the pooled client.
struct ClientBuilder {
  // Idle connections are closed after this long; none: never.
  std::optional<std::chrono::nanoseconds> pool_idle_timeout = std::chrono::seconds(90);
  std::size_t pool_max_idle_per_host = std::numeric_limits<std::size_t>::max();
  bool retry_canceled_requests = true;
  bool set_host = true;
  // HTTP/2 (used when TLS agrees on "h2").
  std::uint32_t http2_initial_connection_window_size = 5 * 1024 * 1024;
  std::uint32_t http2_initial_stream_window_size = 2 * 1024 * 1024;
  std::uint32_t http2_max_frame_size = 16 * 1024;
  std::uint32_t http2_max_header_list_size = 16 * 1024;
  std::size_t http2_max_send_buf_size = 1024 * 1024;
  std::size_t http2_initial_max_send_streams = 100;
  std::optional<std::chrono::nanoseconds> http2_keep_alive_interval;

  void fmt_debug(base::DebugFormatter& f) const;
};

// One pooled connection as the requests it carried know it.
class ConnState {
 public:
  explicit ConnState(conn::Connected info) : info_(std::move(info)) {}
  const conn::Connected& info() const { return info_; }
  // The pool closes the connection instead of reusing it.
  void poison() { poisoned_.store(true, std::memory_order_release); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  conn::Connected info_;
  std::atomic<bool> poisoned_{false};
};

// The slot of one request that the pool fills with the connection it assigned.
class CaptureSlot {
 public:
  void set(const std::shared_ptr<ConnState>& conn) {
    std::unique_lock lock(mutex_);
    conn_ = conn;
    info_ = conn->info();
  }
  // The connection, while the pool still has it.
  std::shared_ptr<ConnState> get() const {
    std::shared_lock lock(mutex_);
    return conn_.lock();
  }
  // What the assigned connection told of itself; nothing before one was assigned.
  std::optional<conn::Connected> info() const {
    std::shared_lock lock(mutex_);
    return info_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::weak_ptr<ConnState> conn_;
  std::optional<conn::Connected> info_;
};

// A request in the client's own terms.
struct Request {
  std::string method = "GET";
  base::Url uri;
  HeaderFields headers;  // lower-case names
  nxr_trelk_types::body::SdkBody body;
  std::shared_ptr<CaptureSlot> capture;  // filled when a connection is assigned; optional
};

struct Response {
  std::uint16_t status = 0;
  HeaderFields headers;
  nxr_trelk_types::body::SdkBody body;  // streams from the connection
};

// A failure of the HTTP protocol layer.
class ProtocolError {
 public:
  enum class Kind {
    Parse,              // the peer sent something that is not HTTP/1.1
    User,               // the caller's request or request body
    Canceled,           // the request was canceled before it was written
    ChannelClosed,      // the connection closed before the request could be written
    IncompleteMessage,  // the message ended before it was complete
    Io,                 // reading or writing the connection failed
    Timeout,
    Connect,            // opening the connection failed (the older client's report of it)
    Http2,              // an HTTP/2 stream or connection error (its H2Error among the sources)
  };
  ProtocolError(Kind kind, std::string detail, std::optional<base::BoxError> cause = std::nullopt)
      : kind_(kind), detail_(std::move(detail)), cause_(std::move(cause)) {}
  Kind kind() const { return kind_; }
  bool is_incomplete_message() const { return kind_ == Kind::IncompleteMessage; }
  bool is_user() const { return kind_ == Kind::User; }
  bool is_canceled() const { return kind_ == Kind::Canceled; }
  bool is_closed() const { return kind_ == Kind::ChannelClosed; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_connect() const { return kind_ == Kind::Connect; }
  std::string message() const { return detail_; }
  const base::DynError* source() const { return cause_ ? cause_->get() : nullptr; }
  void fmt_debug(base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

 private:
  Kind kind_;
  std::string detail_;
  std::optional<base::BoxError> cause_;
};

// A failure of the pooled client itself: opening a connection, or sending the request on one.
class PoolError {
 public:
  enum class Kind { Connect, SendRequest };
  PoolError(Kind kind, base::BoxError cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind() const { return kind_; }
  bool is_connect() const { return kind_ == Kind::Connect; }
  base::BoxError into_source() && { return std::move(cause_); }
  // "client error (Connect)", "client error (SendRequest)"
  std::string message() const;
  const base::DynError* source() const { return cause_.get(); }
  void fmt_debug(base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

 private:
  Kind kind_;
  base::BoxError cause_;
};

// Opens a connection to a destination (the connect-timeout layer over the TLS connector).
using ConnectFn = std::function<base::awaitable<std::expected<conn::Conn, base::BoxError>>(const base::Url&)>;

class PoolInner;

class PooledClient {
 public:
  PooledClient(ClientBuilder settings, ConnectFn connect);

  // Sends the request and gives the response once its head has arrived. The error is a
  // PoolError (a ProtocolError under SendRequest). The request is taken here, at the call.
  base::awaitable<std::expected<Response, base::BoxError>> send(Request&& request) const;

  // Idle HTTP/1.1 connections now kept, over every destination.
  std::size_t idle_count() const;
  // HTTP/2 connections now kept (shared by the requests on them).
  std::size_t shared_count() const;
  const ClientBuilder& settings() const;

 private:
  std::shared_ptr<PoolInner> inner_;
};

}  // namespace nxr_trelk_http_client::client::pool
