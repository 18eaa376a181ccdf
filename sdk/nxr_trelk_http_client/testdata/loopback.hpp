#pragma once
// Loopback peers of the connector's tests: the python3 HTTP servers of testdata/ (http_server.py,
// h2_server.py), which report the port they bound, and `openssl s_server`, tinyproxy and nghttpd
// with the test PKI's certificate, told a port and started through test_support::PortPeer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/https_server.hpp"
#include "test_support/port_peer.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_http_client::testdata {

// The folder of the scripts (the tests of other components and the benchmarks use them too).
inline std::string script_dir() { return std::string(KIV_SOURCE_DIR) + "/sdk/nxr_trelk_http_client/testdata/"; }

// A TCP connection to 127.0.0.1:port, or -1.
inline int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nothing listens on (at the time of asking), for a connection to be refused.
using test_support::free_port;

inline base::awaitable<std::string> first_line(base::process::PipeReader& out) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto reading = out.read_some();
    auto chunk = co_await std::move(reading);
    if (!chunk || chunk->empty()) break;
    line += *chunk;
  }
  co_return line;
}

// The records of a file a fake server writes into while it runs: its whole non-empty lines.
inline std::vector<std::string> recorded_lines(const std::filesystem::path& path) {
  return test_support::whole_lines(path);
}

// A python3 script of testdata/ on 127.0.0.1 that prints "PORT <n>" once it listens:
// http_server.py (plain HTTP unless given --cert and --key) unless another script is named.
class PyServer {
 public:
  explicit PyServer(std::vector<std::string> extra = {}, std::string script = "http_server.py") {
    std::vector<std::string> args{script_dir() + script};
    args.insert(args.end(), extra.begin(), extra.end());
    // A machine short of processes or threads (a loaded CI host) can make the interpreter fail
    // before it listens: such a start is tried again a few times.
    for (int attempt = 1;; ++attempt) {
      base::process::Command cmd("/usr/bin/python3");
      cmd.args(args);
      cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
      auto child = cmd.spawn();
      if (child) {
        child_.emplace(std::move(*child));
        auto out = child_->take_stdout();
        auto line = base::block_on(base::timeout(std::chrono::seconds(60), first_line(*out)));
        if (line && line->starts_with("PORT ")) {
          port_ = std::stoi(line->substr(5));
          return;
        }
        // Nothing of a failed start is left running.
        (void)child_->kill();
        (void)child_->wait_blocking();
        child_.reset();
      }
      if (attempt == 3) throw std::runtime_error("the test server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    }
  }
  ~PyServer() {
    (void)child_->kill();
    (void)child_->wait_blocking();
  }
  PyServer(const PyServer&) = delete;
  PyServer& operator=(const PyServer&) = delete;
  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

// `openssl s_server` on 127.0.0.1 with extra options, the CA 1 server certificate unless another
// is given, its output written to `output` when given.
class SServer {
 public:
  struct Options {
    std::vector<std::string> args;
    std::optional<test_support::ServerCert> cert;
    std::optional<std::filesystem::path> output;
  };
  explicit SServer(const std::vector<std::string>& options) : SServer(Options{options, std::nullopt, std::nullopt}) {}
  explicit SServer(const Options& options)
      : peer_([&](int port) {
          const auto& pki = test_support::pki();
          auto cert = options.cert.value_or(test_support::ServerCert{pki.cert1, pki.key1});
          std::vector<std::string> args{"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                        cert.cert.string(), "-key", cert.key.string(), "-quiet"};
          args.insert(args.end(), options.args.begin(), options.args.end());
          base::process::Command cmd("/usr/bin/openssl");
          cmd.args(args);
          cmd.set_stdin(base::process::Stdio::Null);
          cmd.set_stdout(options.output ? base::process::Stdio::file(*options.output) : base::process::Stdio::Null);
          return cmd;
        }) {}
  int port() const { return peer_.port(); }

 private:
  test_support::PortPeer peer_;
};

// A server certificate of CA 1 with another key or signature digest, made in `dir`.
inline test_support::ServerCert ca1_cert(const test_support::TempDir& dir, const std::string& name,
                                  const std::vector<std::string>& key, const std::string& digest) {
  const auto& pki = test_support::pki();
  test_support::ServerCert out{dir / (name + ".pem"), dir / (name + ".key")};
  const auto csr = dir / (name + ".csr");
  const auto ext = dir.write(name + ".ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  std::vector<std::string> req{"/usr/bin/openssl", "req"};
  req.insert(req.end(), key.begin(), key.end());
  req.insert(req.end(), {"-nodes", "-keyout", out.key.string(), "-out", csr.string(), "-subj", "/CN=localhost"});
  if (test_support::run_program(req) != 0) throw std::runtime_error("openssl req failed for " + name);
  if (test_support::run_program({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", pki.ca1.string(),
                                 "-CAkey", pki.ca1_key.string(), "-set_serial", "7", digest, "-days", "2", "-extfile",
                                 ext.string(), "-out", out.cert.string()}) != 0) {
    throw std::runtime_error("openssl x509 failed for " + name);
  }
  return out;
}

// tinyproxy on 127.0.0.1 from a private configuration (never the system service), with Basic
// authentication when given a user and a password (tinyproxy takes word characters only).
class Tinyproxy {
 public:
  explicit Tinyproxy(std::optional<std::pair<std::string, std::string>> auth = std::nullopt)
      : peer_([&](int port) {
          std::string conf = "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n";
          if (auth) conf += "BasicAuth " + auth->first + " " + auth->second + "\n";
          auto path = dir_.write("tinyproxy.conf", conf);
          base::process::Command cmd("/usr/bin/tinyproxy");
          cmd.args({"-d", "-c", path.string()});
          cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null);
          return cmd;
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  int port() const { return peer_.port(); }

 private:
  test_support::TempDir dir_;  // before the peer, which reads its configuration from it
  test_support::PortPeer peer_;
};

// The pattern of nghttpd's large file: `n` bytes that differ from one kilobyte to the next.
inline std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i / 1024 + i) % 26);
  return out;
}

// nghttpd (HTTP/2 over TLS, the CA 1 server certificate) on 127.0.0.1, serving a private
// folder: /hello.txt ("hello over h2"), /1k.bin (kSmallSize bytes) and /big.bin (kBigSize
// bytes of pattern()); POST and PUT bodies are echoed.
class Nghttpd {
 public:
  static constexpr std::size_t kBigSize = 8 * 1024 * 1024;
  static constexpr std::size_t kSmallSize = 1024;
  explicit Nghttpd(const std::vector<std::string>& options = {})
      : peer_([&](int port) {
          dir_.write("hello.txt", "hello over h2");
          dir_.write("1k.bin", std::string(kSmallSize, 'k'));  // the benchmark's GET
          dir_.write("big.bin", pattern(kBigSize));
          const auto& pki = test_support::pki();
          std::vector<std::string> args{"-a", "127.0.0.1", "-d", dir_.path().string(), "--echo-upload"};
          args.insert(args.end(), options.begin(), options.end());
          args.insert(args.end(), {std::to_string(port), pki.key1.string(), pki.cert1.string()});
          base::process::Command cmd("/usr/sbin/nghttpd");
          cmd.args(args);
          cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null);
          return cmd;
        }) {}
  int port() const { return peer_.port(); }
  // Stops the server (SIGSTOP) until resume(): meanwhile it reads nothing and opens no window.
  void pause() { (void)peer_.child().kill(SIGSTOP); }
  void resume() { (void)peer_.child().kill(SIGCONT); }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
  }

 private:
  test_support::TempDir dir_;  // before the peer, which serves it
  test_support::PortPeer peer_;
};

// The scripted HTTP/2 server of testdata/h2_server.py with the CA 1 server certificate.
inline std::vector<std::string> h2_server_args(std::vector<std::string> extra = {}) {
  const auto& pki = test_support::pki();
  std::vector<std::string> args{"--cert", pki.cert1.string(), "--key", pki.key1.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace nxr_trelk_http_client::testdata
