/*
 * Checks the CONNECT request bytes, then runs establish against a scripted stream in place of a
 * network. The script decides how the reply is cut into reads and whether it ends with an end of
 * stream or a read error. outcome reduces each run to "open" or the error message, so a case is
 * just segments and an expected text.
 */
#include "nxr_trelk_http_client/client/tunnel.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/runtime.hpp"

namespace nxr_trelk_http_client::client::tunnel {
namespace {

// A proxy that replies with scripted segments, then the end of the stream (or a read error).
struct ScriptedProxy {
  std::string written;
  std::deque<std::string> replies;
  bool fail_write = false;
  bool fail_read_at_end = false;

  base::awaitable<bool> write_all(std::span<const std::uint8_t> out) {
    // The bytes are recorded even when the write is set to fail.
    written.append(reinterpret_cast<const char*>(out.data()), out.size());
    co_return !fail_write;
  }
  base::awaitable<std::optional<std::size_t>> read_some(std::span<std::uint8_t> in) {
    if (replies.empty()) {
      // The two endings differ: nullopt is a read error, while 0 bytes means the end of the
      // stream.
      if (fail_read_at_end) co_return std::nullopt;
      co_return std::size_t{0};
    }
    // Segments must not be empty, since a count of 0 would read as the end of the stream.
    std::string& next = replies.front();
    // What does not fit stays for the next read. The 9017-byte reply below fills the 8192-byte
    // buffer in one read and fails as too long.
    std::size_t n = std::min(next.size(), in.size());
    std::copy_n(next.data(), n, in.data());
    next.erase(0, n);
    if (next.empty()) replies.pop_front();
    co_return n;
  }
};

std::string outcome(ScriptedProxy& p, std::string_view host = "example.com") {
  auto r = base::block_on(establish(p, host, 443, std::nullopt));
  return r ? "open" : r.error().message();
}

TEST(Tunnel, TheRequestBytes) {
  EXPECT_EQ(connect_request("example.com", 443, std::nullopt),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  EXPECT_EQ(connect_request("[::1]", 8443, std::string("Basic dTpw")),
            "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(Tunnel, JudgesTheReply) {
  struct Case {
    std::vector<std::string> segments;
    std::string result;
  };
  // In the three-part reply, 10 bytes are too few for a status, 17 have the status but no blank
  // line, and 19 complete the head.
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 Connection established\r\n\r\n"}, "open"},
      {{"HTTP/1.0 200 OK\r\nVia: x\r\n\r\n"}, "open"},
      {{"HTTP/1.1 2", "00 OK\r\n", "\r\n"}, "open"},  // split replies are read on
      {{"HTTP/", "1.1 200 OK\r\n\r\n"}, "open"},
      {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "tunnel error: proxy authorization required"},
      {{"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}, "tunnel error: unsuccessful"},
      {{"HTTP/1.1 403 Forbidden\r\n\r\n"}, "tunnel error: unsuccessful"},
      {{"HTTP/1.1"}, "tunnel error: unexpected end of file"},
      {{}, "tunnel error: unexpected end of file"},
      {{"HTTP/1.1 200 OK\r\n"}, "tunnel error: unexpected end of file"},
      {{"HTTP/1.1 200 OK\r\n" + std::string(9000, 'x')}, "tunnel error: proxy response headers too long"},
  };
  for (const Case& c : cases) {
    ScriptedProxy p;
    p.replies.assign(c.segments.begin(), c.segments.end());
    EXPECT_EQ(outcome(p), c.result) << (c.segments.empty() ? "" : c.segments[0]);
  }
}

TEST(Tunnel, IoErrorsAndAMissingHost) {
  ScriptedProxy write_fails;
  write_fails.fail_write = true;
  EXPECT_EQ(outcome(write_fails), "tunnel error: io error establishing tunnel");
  ScriptedProxy read_fails;
  read_fails.fail_read_at_end = true;
  EXPECT_EQ(outcome(read_fails), "tunnel error: io error establishing tunnel");
  ScriptedProxy p;
  EXPECT_EQ(outcome(p, ""), "tunnel error: missing destination host");
  // The empty host is refused before anything is written.
  EXPECT_EQ(p.written, "");
  EXPECT_EQ(TunnelError(TunnelError::Kind::ConnectFailed).message(),
            "tunnel error: failed to create underlying connection");
  EXPECT_EQ(base::debug_string(TunnelError(TunnelError::Kind::ProxyAuthRequired)), "TunnelError(ProxyAuthRequired)");
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::tunnel
