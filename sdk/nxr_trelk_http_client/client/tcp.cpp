#include "nxr_trelk_http_client/client/tcp.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/client/stream_io.hpp"

namespace nxr_trelk_http_client::client::tcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

conn::SocketAddr to_addr(const tcp::endpoint& ep) { return conn::SocketAddr{ep.address().to_string(), ep.port()}; }

class TcpStream final : public conn::Stream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) info_.remote_addr = to_addr(remote);
    auto local = socket_.local_endpoint(ec);
    if (!ec) info_.local_addr = to_addr(local);
  }

  // Each operation first tries the socket without waiting (it is non-blocking), so data that is
  // already there costs no trip through the runtime's queue. A read that came back short has
  // emptied the socket: the next one goes to the reactor at once, which reads once the socket is
  // readable. (Waiting for readability and reading then would re-arm the socket's registration
  // with the reactor on every wait: a system call of its own, and a write-readiness event that
  // wakes another worker for nothing.)
  base::awaitable<std::expected<std::size_t, base::IoError>> read_some(std::span<std::uint8_t> into) override {
    if (!drained_) {
      boost::system::error_code ec;
      std::size_t now = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
      if (!ec) {
        drained_ = now < into.size();
        co_return now;
      }
      if (ec == asio::error::eof) co_return std::size_t{0};
      if (ec != asio::error::would_block) co_return std::unexpected(stream_io::io_error(ec));
    }
    auto op = socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::as_tuple(asio::use_awaitable));
    auto [aec, n] = co_await std::move(op);
    if (aec == asio::error::eof) co_return std::size_t{0};
    if (aec) co_return std::unexpected(stream_io::io_error(aec));
    drained_ = n < into.size();
    co_return n;
  }
  base::awaitable<std::expected<void, base::IoError>> write_all(std::span<const std::uint8_t> data) override {
    std::span<const std::span<const std::uint8_t>> parts(&data, 1);
    auto writing = write_vectored(parts);
    co_return co_await std::move(writing);
  }
  base::awaitable<std::expected<void, base::IoError>> write_vectored(
      std::span<const std::span<const std::uint8_t>> parts) override {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(parts.size());
    std::size_t total = 0;
    for (const auto& p : parts) {
      buffers.emplace_back(p.data(), p.size());
      total += p.size();
    }
    boost::system::error_code ec;
    std::size_t sent = socket_.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block) co_return std::unexpected(stream_io::io_error(ec));
    if (sent == total) co_return std::expected<void, base::IoError>();
    // The rest, once the socket has room.
    std::vector<asio::const_buffer> rest;
    std::size_t skip = sent;
    for (const auto& b : buffers) {
      if (skip >= b.size()) {
        skip -= b.size();
        continue;
      }
      rest.emplace_back(static_cast<const char*>(b.data()) + skip, b.size() - skip);
      skip = 0;
    }
    auto op = asio::async_write(socket_, rest, asio::as_tuple(asio::use_awaitable));
    auto [aec, n] = co_await std::move(op);
    (void)n;
    if (aec) co_return std::unexpected(stream_io::io_error(aec));
    co_return std::expected<void, base::IoError>();
  }
  base::awaitable<std::expected<void, base::IoError>> flush() override { co_return std::expected<void, base::IoError>(); }
  base::awaitable<void> shutdown() override {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }
  conn::Connected connected() const override { return info_; }
  void set_nodelay(bool on) override {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(on), ec);
  }
  bool peer_gone() const override {
    std::uint8_t byte;
    ssize_t n = ::recv(const_cast<tcp::socket&>(socket_).native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

 private:
  tcp::socket socket_;
  conn::Connected info_;
  bool drained_ = false;  // the last read came back short: the socket had nothing more
};

using Attempt = std::expected<tcp::socket, ConnectError>;

base::awaitable<Attempt> connect_one(tcp::endpoint ep, const TcpSettings& settings) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(ep.protocol(), ec);
  if (ec) co_return std::unexpected(ConnectError("tcp open error", stream_io::io_error(ec)));
  if (settings.interface) {
    const std::string& name = *settings.interface;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, name.data(),
                     static_cast<socklen_t>(name.size())) != 0) {
      co_return std::unexpected(ConnectError("tcp bind interface error", base::IoError::last_os_error()));
    }
  }
  auto op = socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
  auto [cec] = co_await std::move(op);
  if (cec) co_return std::unexpected(ConnectError("tcp connect error", stream_io::io_error(cec)));
  socket.set_option(tcp::no_delay(settings.nodelay), ec);
  if (ec) co_return std::unexpected(ConnectError("tcp set_nodelay error", stream_io::io_error(ec)));
  co_return std::move(socket);
}

// The addresses one after the other; the last failure when none connects.
base::awaitable<Attempt> connect_each(std::vector<tcp::endpoint> eps, const TcpSettings& settings) {
  std::optional<ConnectError> last;
  for (const auto& ep : eps) {
    auto attempt = connect_one(ep, settings);
    auto r = co_await std::move(attempt);
    if (r) co_return r;
    last.emplace(std::move(r).error());
  }
  co_return std::unexpected(std::move(*last));
}

// Waits until cancelled.
base::awaitable<void> park() {
  auto [keep, wait] = base::mpsc::unbounded<int>();
  auto recv = wait.recv();
  co_await std::move(recv);
  (void)keep;
}

base::awaitable<void> run_preferred(std::vector<tcp::endpoint> eps, const TcpSettings& settings,
                                    base::mpsc::Sender<Attempt> out, base::oneshot::Sender<bool> failed) {
  auto attempt = connect_each(std::move(eps), settings);
  auto r = co_await std::move(attempt);
  if (!r) (void)failed.send(true);
  (void)out.send(std::move(r));
  auto parked = park();
  co_await std::move(parked);
}

base::awaitable<void> run_fallback(std::vector<tcp::endpoint> eps, const TcpSettings& settings,
                                   base::mpsc::Sender<Attempt> out, base::oneshot::Receiver<bool> preferred_failed) {
  // Started after the delay, or at once when the preferred family has failed already.
  auto delay = base::sleep(std::chrono::duration_cast<base::Duration>(settings.happy_eyeballs_delay));
  auto failed = preferred_failed.recv();
  auto started = base::select(std::move(delay), std::move(failed));
  co_await std::move(started);
  auto attempt = connect_each(std::move(eps), settings);
  auto r = co_await std::move(attempt);
  (void)out.send(std::move(r));
  auto parked = park();
  co_await std::move(parked);
}

base::awaitable<Attempt> first_success(base::mpsc::Receiver<Attempt>& results) {
  auto first_recv = results.recv();
  auto first = co_await std::move(first_recv);
  if (first && *first) co_return std::move(*first);
  auto second_recv = results.recv();
  auto second = co_await std::move(second_recv);
  if (second && *second) co_return std::move(*second);
  if (first) co_return std::move(*first);
  co_return std::move(*second);
}

base::awaitable<void> both_families(std::vector<tcp::endpoint> preferred, std::vector<tcp::endpoint> fallback,
                                    const TcpSettings& settings, base::mpsc::Sender<Attempt> out) {
  auto [failed_tx, failed_rx] = base::oneshot::channel<bool>();
  auto a = run_preferred(std::move(preferred), settings, out, std::move(failed_tx));
  auto b = run_fallback(std::move(fallback), settings, out, std::move(failed_rx));
  auto both = base::select(std::move(a), std::move(b));
  co_await std::move(both);
}

base::awaitable<Attempt> happy_eyeballs(std::vector<tcp::endpoint> eps, const TcpSettings& settings) {
  std::vector<tcp::endpoint> preferred;
  std::vector<tcp::endpoint> fallback;
  bool v6_first = eps.front().address().is_v6();
  for (auto& ep : eps) (ep.address().is_v6() == v6_first ? preferred : fallback).push_back(ep);
  if (fallback.empty()) {
    auto attempt = connect_each(std::move(preferred), settings);
    co_return co_await std::move(attempt);
  }
  auto [tx, rx] = base::mpsc::unbounded<Attempt>();
  auto racing = both_families(std::move(preferred), std::move(fallback), settings, std::move(tx));
  auto collect = first_success(rx);
  auto r = co_await base::select(std::move(racing), std::move(collect));
  co_return std::move(std::get<1>(r));
}

}  // namespace

std::expected<std::vector<IpAddr>, base::IoError> lookup_host(const std::string& host) {
  std::string bare = strip_brackets(host);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(bare, ec);
  if (!ec) return std::vector<IpAddr>{literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(bare.c_str(), "0", &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(base::IoError::last_os_error());
    return std::unexpected(base::IoError::custom(base::IoErrorKind::Uncategorized,
                                                 std::string("failed to lookup address information: ") +
                                                     ::gai_strerror(rc)));
  }
  std::vector<IpAddr> out;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &a->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(bytes));
    } else if (p->ai_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &a->sin6_addr, 16);
      out.emplace_back(asio::ip::address_v6(bytes, a->sin6_scope_id));
    }
  }
  ::freeaddrinfo(list);
  return out;
}

base::awaitable<std::expected<std::vector<IpAddr>, base::IoError>> resolve(std::string host, LookupFn lookup) {
  auto job = [host = std::move(host), lookup = std::move(lookup)] { return lookup(host); };
  auto looked_up = base::spawn_blocking_abandonable(job);
  co_return co_await std::move(looked_up);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> TcpConnector::connect(std::string host,
                                                                                  std::uint16_t port) const {
  auto lookup = lookup_;
  auto resolving = resolve(std::move(host), *lookup);
  auto addrs = co_await std::move(resolving);
  if (!addrs) co_return std::unexpected(base::BoxError(ConnectError("dns error", std::move(addrs).error())));
  if (addrs->empty()) {
    co_return std::unexpected(base::BoxError(
        ConnectError("dns error", base::IoError::custom(base::IoErrorKind::NotFound, "no addresses found"))));
  }
  std::vector<tcp::endpoint> eps;
  eps.reserve(addrs->size());
  for (const auto& a : *addrs) eps.emplace_back(a, port);
  auto connecting = happy_eyeballs(std::move(eps), settings_);
  auto socket = co_await std::move(connecting);
  if (!socket) co_return std::unexpected(base::BoxError(std::move(socket).error()));
  co_return std::make_unique<TcpStream>(std::move(*socket));
}

}  // namespace nxr_trelk_http_client::client::tcp
