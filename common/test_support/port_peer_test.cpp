#include "test_support/port_peer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace {

using namespace std::chrono_literals;

// A TCP socket of this process bound to the loopback port `port` (0: any), listening when asked;
// its port.
struct Socket {
  base::OwnedFd fd;
  int port = 0;
  Socket(bool v6, int wanted, bool listening) : fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage s{};
    socklen_t len = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<std::uint16_t>(wanted));
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(static_cast<std::uint16_t>(wanted));
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&s), len), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&s), &len), 0);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
};

// A python peer that binds 127.0.0.1:<port> (no SO_REUSEADDR) and listens, or ends with status 1
// when the port is taken.
base::process::Command python_peer(int port) {
  base::process::Command cmd("/usr/bin/python3");
  cmd.args({"-c",
            "import socket, sys, time\n"
            "s = socket.socket()\n"
            "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
            "s.listen()\n"
            "time.sleep(60)\n",
            std::to_string(port)});
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null);
  return cmd;
}

TEST(PortPeer, ListensOnIsAboutTheProcessItselfAndItsListeningSockets) {
  Socket v4(false, 0, true);
  Socket v6(true, 0, true);
  Socket bound(false, 0, false);
  EXPECT_TRUE(test_support::listens_on(::getpid(), v4.port));
  EXPECT_TRUE(test_support::listens_on(::getpid(), v6.port));
  EXPECT_FALSE(test_support::listens_on(::getpid(), bound.port));  // bound, not listening
  // A socket another process listens on counts for that process, not for this one.
  test_support::PortPeer other(python_peer);
  EXPECT_TRUE(test_support::listens_on(other.child().pid(), other.port()));
  EXPECT_FALSE(test_support::listens_on(::getpid(), other.port()));
}

// Another process takes the port between the choice and the peer's bind: the peer ends, and is
// started again on another port, where it is the one that listens (not the stranger on the first).
TEST(PortPeer, APortTakenBeforeThePeerBindsItIsLeftForANewOne) {
  std::vector<int> told;
  std::optional<Socket> stranger;
  test_support::PortPeer peer([&](int port) {
    told.push_back(port);
    if (told.size() == 1) stranger.emplace(false, port, true);
    return python_peer(port);
  });
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(stranger->port, told[0]);
  EXPECT_EQ(peer.port(), told[1]);
  EXPECT_NE(peer.port(), told[0]);
  EXPECT_TRUE(test_support::listens_on(peer.child().pid(), peer.port()));
}

// A peer that never listens fails its start with its command line, how it ended and its error
// output; one that ends at once does so without waiting out the time limit, and one that runs
// without listening is not taken for started because a stranger listens on its port.
TEST(PortPeer, APeerThatNeverListensFailsAtOnceSayingWhy) {
  struct Case {
    const char* name;
    std::string script;
    bool stranger;
    std::chrono::milliseconds limit;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"ends at once", "import sys; sys.stderr.write('unknown option --bogus\\n'); sys.exit(3)", false, 60s,
       {"/usr/bin/python3 did not start: 5 starts, each on a new port, failed; the last: /usr/bin/python3 -c ",
        "ended (exit status: 3) before it listened on 127.0.0.1:", "its error output: unknown option --bogus"}},
      {"runs beside a stranger", "import sys, time; sys.stderr.write('waiting\\n'); time.sleep(60)", true, 300ms,
       {"/usr/bin/python3 -c ", "did not listen on 127.0.0.1:", "within 300 ms; its error output: waiting"}},
  };
  for (const auto& c : cases) {
    int starts = 0;
    std::optional<Socket> stranger;
    const auto began = std::chrono::steady_clock::now();
    std::string message;
    try {
      test_support::PortPeer peer(
          [&](int port) {
            ++starts;
            if (c.stranger) stranger.emplace(false, port, true);
            base::process::Command cmd("/usr/bin/python3");
            cmd.args({"-c", c.script, std::to_string(port)});
            return cmd;
          },
          {.starts = 5, .limit = c.limit});
      ADD_FAILURE() << c.name << ": started";
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, c.stranger ? 60s : c.limit) << c.name;
    EXPECT_EQ(starts, c.stranger ? 1 : 5) << c.name;
    for (const auto& part : c.said) EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace
