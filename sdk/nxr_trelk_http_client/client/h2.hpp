#pragma once
// HTTP/2 connections of the pooled client, on libnghttp2 for framing, HPACK and flow control.
// A connection that agreed on "h2" is shared: many requests travel on it at once, each on a
// stream of its own.
//
//   auto c = h2::start(std::move(io), state, settings);    // a driver task owns it from now on
//   auto response = co_await h2::send(c, request, true);    // at the response head
//
// The driver is one task of the runtime with a reading and a writing half over the connection
// stream; every call into the library is made under the connection's lock, by the driver or by
// a stream, never across a suspension. A stream waits for the driver on a base::Notify of its
// own. Request bodies are pulled as the peer's window asks for data (at most 1 MiB held
// for sending per stream); response bodies are handed out as they arrive, and the window they
// took is given back only once the reader has taken them, so a reader that stops holds back
// its own stream, never the others.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/client/conn.hpp"
#include "nxr_trelk_http_client/client/pool.hpp"

namespace nxr_trelk_http_client::client::h2 {

// The HTTP/2 error codes the client looks at.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kProtocolError = 1;
inline constexpr std::uint32_t kRefusedStream = 7;
inline constexpr std::uint32_t kCancel = 8;

// An HTTP/2 error of a stream: the connection is going away (a GOAWAY of the peer's, or one this
// side sent over the peer's protocol error), or the stream was reset, by the peer (remote) or by
// this side.
class H2Error {
 public:
  enum class Kind { GoAway, Reset };
  H2Error(Kind kind, std::uint32_t reason, bool remote) : kind_(kind), reason_(reason), remote_(remote) {}
  Kind kind() const { return kind_; }
  bool is_go_away() const { return kind_ == Kind::GoAway; }
  bool is_reset() const { return kind_ == Kind::Reset; }
  bool is_remote() const { return remote_; }
  std::uint32_t reason() const { return reason_; }
  // "stream reset by the peer: INTERNAL_ERROR (2)", "connection going away: NO_ERROR (0)",
  // "connection closed by this side: FLOW_CONTROL_ERROR (3)"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::uint32_t reason_;
  bool remote_;
};

// One HTTP/2 connection as the pool sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Takes new streams: still open, no GOAWAY received, neither poisoned nor retired.
  virtual bool is_open() const = 0;
  // Since when no stream has been in flight; nothing while one is.
  virtual std::optional<base::Instant> idle_since() const = 0;
  // Takes no new streams and closes once the streams in flight have ended.
  virtual void retire() = 0;
  virtual const std::shared_ptr<pool::ConnState>& state() const = 0;
  // Streams in flight (held by requests or their response bodies).
  virtual std::size_t active_streams() const = 0;
};

// Starts the driver of a connection on which TLS agreed on "h2": the client preface with the
// settings of `settings`, then one WINDOW_UPDATE that opens the connection window.
std::shared_ptr<Connection> start(conn::Conn io, std::shared_ptr<pool::ConnState> state,
                                  const pool::ClientBuilder& settings);

// A request that failed; `unsent` when nothing of it reached the peer and the connection was
// found closed (another connection may carry it).
struct SendFailure {
  pool::ProtocolError error;
  bool unsent = false;
};

// Sends the request on a stream of `c` and gives the response once its head has arrived; the
// body streams from the connection. The request's body is taken only when a stream was opened.
// Cancelling the wait resets the stream; the connection stays usable.
base::awaitable<std::expected<pool::Response, SendFailure>> send(std::shared_ptr<Connection> c, pool::Request& request,
                                                                 bool set_host);

}  // namespace nxr_trelk_http_client::client::h2
