#pragma once
// A peer program (a TLS server, a proxy, a web server) that listens on a loopback TCP port it is
// told, started so that the test talks to it and to nothing else.
//
//   test_support::PortPeer server([&](int port) {
//     base::process::Command cmd("/usr/sbin/nghttpd");
//     cmd.args({"-a", "127.0.0.1", std::to_string(port), key, cert});
//     return cmd;
//   });
//   connect_to(server.port());
//
// A port found free may be taken by another process before the peer binds it (tests run side by
// side, and outgoing connections take ephemeral ports too); the peer then fails to bind and ends.
// So the peer counts as started only once the process itself holds a socket listening on its
// port (a descriptor of /proc/<pid>/fd that /proc/net/tcp or tcp6 lists in LISTEN state there),
// and a peer that ends before that is started again on another port, a few times. One that
// never listens fails the start at once, with its command line, how it ended and what it wrote
// to its standard error. A peer that reports the port it bound itself (the python servers'
// "PORT <n>" line) needs none of this.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/process.hpp"

namespace test_support {

// A loopback TCP port nothing was bound to at the time of asking (bound to 127.0.0.1:0 and
// released): for a connection that is to be refused, or for a peer started through PortPeer.
int free_port();

// Whether process `pid` itself holds a socket listening on TCP port `port` (IPv4 or IPv6).
bool listens_on(pid_t pid, int port);

class PortPeer {
 public:
  struct Options {
    // Starts, each on another free port, before the start fails.
    int starts = 5;
    // How long one start may take to listen while the peer runs.
    std::chrono::milliseconds limit = std::chrono::seconds(30);
  };
  // `command(port)` is the program listening on 127.0.0.1:`port`, its standard input and output
  // set as the test wants; its standard error is kept here, for the message of a failed start.
  // Throws std::runtime_error when no start listened.
  explicit PortPeer(const std::function<base::process::Command(int port)>& command, Options options);
  explicit PortPeer(const std::function<base::process::Command(int port)>& command) : PortPeer(command, Options{}) {}
  // Ends the peer (SIGKILL) and reaps it.
  ~PortPeer();
  PortPeer(const PortPeer&) = delete;
  PortPeer& operator=(const PortPeer&) = delete;

  int port() const { return port_; }
  base::process::Child& child() { return *child_; }

 private:
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

}  // namespace test_support
