/*
 * Runs the TCP connector and its streams against real loopback sockets. Listener plays the server,
 * the connect helper drives the coroutine to its end on the test's own thread, and injected
 * lookups replace the system resolver where a test needs a certain address order, an error or a
 * hang. The timing tests depend on kernel behaviour: a full accept queue stands for an address
 * that does not answer, and a port without a listener for one that refuses at once.
 */
#include "nxr_trelk_http_client/client/tcp.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"

namespace nxr_trelk_http_client::client::tcp {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 or [::1] (port 0: any free one).
struct Listener {
  int fd = -1;
  // Stays 0 when the bind fails, which is how a test that asks for a particular port learns that
  // it was taken.
  int port = 0;
  Listener(bool v6, int wanted_port, int backlog) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (v6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<std::uint16_t>(wanted_port));
      // The early return leaves the socket open but not listening; the destructor still closes it.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(wanted_port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    }
    ::listen(fd, backlog);
    // With a wanted port of 0 the kernel picks one at bind, so the real number has to be read
    // back. The storage type is large enough for either family.
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~Listener() { ::close(fd); }
};

// Filled up: the accept queue of a backlog-0 listener holds one connection, after which the
// kernel drops new handshakes, so a connect to it hangs.
std::vector<int> fill_queue(int port) {
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because the connect that finds the queue full would otherwise stall the test
    // here.
    int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    held.push_back(c);
  }
  // Gives the handshakes time to reach the queue before the caller starts its measured connect.
  std::this_thread::sleep_for(50ms);
  // The caller owns these descriptors and has to close them.
  return held;
}

// Blocks until the coroutine has finished, so a temporary connector passed as the argument
// outlives its use.
std::expected<conn::Conn, base::BoxError> connect(const TcpConnector& tcp, std::string host, int port) {
  return base::block_on(tcp.connect(std::move(host), static_cast<std::uint16_t>(port)));
}

TEST(TcpConnector, ConnectsInResolverOrderWithTheSettings) {
  Listener v4(false, 0, 16);
  TcpConnector tcp(TcpSettings{});
  // If the resolver also lists ::1, the test's listener is not there, and the connector has to
  // move on to 127.0.0.1.
  auto local = connect(tcp, "localhost", v4.port);
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ((*local)->connected().remote_addr->ip, "127.0.0.1");
  auto literal = connect(tcp, "127.0.0.1", v4.port);
  ASSERT_TRUE(literal);
  EXPECT_EQ((*literal)->connected().remote_addr->port, v4.port);

  auto refused = connect(tcp, "127.0.0.1", testdata::free_port());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tcp connect error");
  // The boxed error is still a ConnectError underneath, so the system's error kind can be read and
  // not just the message.
  EXPECT_EQ(refused.error().downcast_ref<ConnectError>()->io_error().kind(), base::IoErrorKind::ConnectionRefused);

  // Binding to an interface that does not exist fails before connecting.
  TcpSettings bound;
  // At 15 characters this is as long as a Linux interface name can be, so it is refused for not
  // existing, not for its length. The listener on v4.port is still up, so a refused connect cannot
  // be the cause.
  bound.interface = "kiv-no-such-if0";
  auto unbound = connect(TcpConnector(bound), "127.0.0.1", v4.port);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().message(), "tcp bind interface error");

  // The injected lookup fails before there is an address to try, so port 80 is never contacted.
  auto unknown = connect(TcpConnector(TcpSettings{}, [](const std::string&) -> std::expected<std::vector<IpAddr>, base::IoError> {
                           return std::unexpected(base::IoError::custom(base::IoErrorKind::Uncategorized, "no such host"));
                         }),
                         "nowhere.test", 80);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "dns error");
  // The lookup's own error has to stay reachable as the source beneath the general "dns error".
  EXPECT_EQ(unknown.error().source()->message(), "no such host");
}

// Reads see every byte in order, then the end: data that arrives after a short read (the read
// then waits in the reactor), reads that fill the buffer (the next one tries the socket at once),
// and the peer's close after a short read.
TEST(TcpStream, ReadsWhatArrivesLaterThenTheEnd) {
  Listener v4(false, 0, 16);
  TcpConnector tcp(TcpSettings{});
  auto c = connect(tcp, "127.0.0.1", v4.port);
  ASSERT_TRUE(c) << c.error().message();
  int peer = ::accept(v4.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Larger than the reader's 4096-byte buffer, so it takes at least three reads, for example 4096
  // + 4096 + 1808.
  const std::string big(10000, 'x');
  std::thread writer([peer, &big] {
    ::send(peer, "ab", 2, 0);
    // The pauses let the reader drain the socket and wait again, so that the pieces tend to arrive
    // as separate reads.
    std::this_thread::sleep_for(30ms);
    ::send(peer, big.data(), big.size(), 0);
    std::this_thread::sleep_for(30ms);
    ::send(peer, "cd", 2, 0);
    std::this_thread::sleep_for(30ms);
    ::close(peer);
  });
  std::string got;
  // The stream and the output are parameters, not captures: the coroutine then refers to the
  // test's locals and not to the lambda object. Both outlive block_on.
  auto r = base::block_on([](conn::Conn& io, std::string& got) -> base::awaitable<std::expected<void, base::IoError>> {
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto reading = io->read_some(buf);
      auto n = co_await std::move(reading);
      if (!n) co_return std::unexpected(std::move(n).error());
      // A read of zero bytes is the peer's orderly close, and the only way this loop ends without
      // an error.
      if (*n == 0) co_return std::expected<void, base::IoError>();
      got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }(*c, got));
  // Joined before the assertions, since a failing ASSERT returns from the test and destroying a
  // joinable thread ends the process.
  writer.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got, "ab" + big + "cd");
}

TEST(TcpConnector, TheOtherFamilyStartsAfterTheDelay) {
  Listener v4(false, 0, 16);
  // Takes the same port number as the IPv4 listener, because the connector uses one port for all
  // addresses of a host.
  Listener v6(true, v4.port, 0);
  if (v6.port != v4.port) GTEST_SKIP() << "the port is taken on ::1";
  std::vector<int> held = fill_queue(v6.port);
  auto both = [](const std::string&) -> std::expected<std::vector<IpAddr>, base::IoError> {
    return std::vector<IpAddr>{boost::asio::ip::make_address("::1"), boost::asio::ip::make_address("127.0.0.1")};
  };
  TcpConnector tcp(TcpSettings{}, both);
  auto started = std::chrono::steady_clock::now();
  auto c = connect(tcp, "dual.test", v4.port);
  auto took = std::chrono::steady_clock::now() - started;
  // Closed before the assertions so that a failing one does not leak them.
  for (int fd : held) ::close(fd);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->connected().remote_addr->ip, "127.0.0.1");
  // The bound is 10 ms below the delay to allow for timer and clock granularity.
  EXPECT_GE(took, 290ms);  // the IPv6 attempt had its 300 ms first

  // A preferred family that fails at once hands over without waiting.
  auto refused_first = [](const std::string&) -> std::expected<std::vector<IpAddr>, base::IoError> {
    return std::vector<IpAddr>{boost::asio::ip::make_address("::1"), boost::asio::ip::make_address("127.0.0.1")};
  };
  // A new port is needed: on the old one ::1 still has its listener, while here the IPv6 attempt
  // should be refused.
  Listener only_v4(false, 0, 16);
  auto quick = connect(TcpConnector(TcpSettings{}, refused_first), "dual.test", only_v4.port);
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ((*quick)->connected().remote_addr->ip, "127.0.0.1");
}

TEST(TcpConnector, AHangingLookupStillEndsAtATimeout) {
  // Shared ownership, because the lookup may still be running on its pool thread after the timeout
  // has ended the wait; its copies keep the mutex, condition and flag alive.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  TcpConnector tcp(TcpSettings{}, [gate, open](const std::string&) -> std::expected<std::vector<IpAddr>, base::IoError> {
    std::unique_lock lock(gate->first);
    // The predicate covers spurious wake-ups and a gate opened before the wait began.
    gate->second.wait(lock, [&] { return *open; });
    return std::unexpected(base::IoError::from_kind(base::IoErrorKind::TimedOut));
  });
  auto r = base::block_on(base::timeout(100ms, tcp.connect("hangs.test", 80)));
  EXPECT_FALSE(r.has_value());  // Elapsed
  {
    // The flag changes under the mutex, so the lookup cannot test it, miss the notification and
    // then sleep for good. Opening the gate frees the pool thread.
    std::lock_guard lock(gate->first);
    *open = true;
  }
  gate->second.notify_all();
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::tcp
