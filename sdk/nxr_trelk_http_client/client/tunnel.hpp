#pragma once
// The HTTP CONNECT tunnel through a proxy: the request, the judgement of the proxy's reply, and
// the exchange over any byte stream.
//
//   auto open = co_await tunnel::establish(stream, "example.com", 443, intercept.basic_auth());
//
// The reply is read into at most 8192 bytes and judged once its first 12 bytes are there, so a
// reply that arrives in small pieces is read on, not refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"

namespace nxr_trelk_http_client::client::tunnel {

class TunnelError {
 public:
  enum class Kind {
    ConnectFailed,
    Io,
    MissingHost,
    ProxyAuthRequired,
    ProxyHeadersTooLong,
    TunnelUnexpectedEof,
    TunnelUnsuccessful,
  };
  explicit TunnelError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "tunnel error: proxy authorization required", ...
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const TunnelError&) const = default;

 private:
  Kind kind_;
};

inline constexpr std::size_t kReplyBuffer = 8192;

// "CONNECT host:port HTTP/1.1\r\nHost: host:port\r\n[Proxy-Authorization: ..\r\n]\r\n".
std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& auth);

enum class Verdict { Open, ReadMore };
// The reply received so far (`eof`: the last read gave no bytes).
std::expected<Verdict, TunnelError> judge_reply(std::string_view received, bool eof);

// A byte stream the tunnel runs over: write_all sends everything or fails; read_some gives at
// least one byte, 0 at the end of the stream, or fails.
template <class S>
concept TunnelStream = requires(S& s, std::span<const std::uint8_t> out, std::span<std::uint8_t> in) {
  { s.write_all(out) } -> std::same_as<base::awaitable<bool>>;
  { s.read_some(in) } -> std::same_as<base::awaitable<std::optional<std::size_t>>>;
};

// Sends the CONNECT request for `host` and `port` (the destination's port, 443 when it has none)
// and reads the reply; success leaves the stream at the first byte after the reply's head.
template <TunnelStream S>
base::awaitable<std::expected<void, TunnelError>> establish(S& stream, std::string_view host, std::uint16_t port,
                                                            const std::optional<std::string>& auth) {
  if (host.empty()) co_return std::unexpected(TunnelError(TunnelError::Kind::MissingHost));
  std::string request = connect_request(host, port, auth);
  std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  bool sent = co_await stream.write_all(out);
  if (!sent) co_return std::unexpected(TunnelError(TunnelError::Kind::Io));
  std::array<std::uint8_t, kReplyBuffer> buffer{};
  std::size_t have = 0;
  for (;;) {
    std::span<std::uint8_t> in(buffer.data() + have, buffer.size() - have);
    std::optional<std::size_t> n = co_await stream.read_some(in);
    if (!n) co_return std::unexpected(TunnelError(TunnelError::Kind::Io));
    have += *n;
    std::string_view received(reinterpret_cast<const char*>(buffer.data()), have);
    auto verdict = judge_reply(received, *n == 0);
    if (!verdict) co_return std::unexpected(verdict.error());
    if (*verdict == Verdict::Open) co_return std::expected<void, TunnelError>();
    if (have == buffer.size()) co_return std::unexpected(TunnelError(TunnelError::Kind::ProxyHeadersTooLong));
  }
}

}  // namespace nxr_trelk_http_client::client::tunnel
