#include "servers_test.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "test_support/tempdir.hpp"

extern char** environ;

namespace kiv_request::testing {

namespace {

// Requests of the tests go straight to 127.0.0.1, whatever proxy the machine names.
[[maybe_unused]] const bool proxies_cleared = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a program whose standard output goes to `stdout_fd` (or /dev/null when -1) and whose
// other descriptors are closed.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  auto args = c_argv(argv);
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_program(argv) != 0) throw std::runtime_error("openssl failed: " + args.front());
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "3", "-subj",
           "/CN=Kiv Test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

void make_server_cert(const std::filesystem::path& dir, const std::string& ca, const std::string& name) {
  auto ext = dir / (name + ".ext");
  write_text(ext, fmt::format("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:{},DNS:{},DNS:{}\n"
                              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
                              kAuthHost, kSignHost, kOtherHost));
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           (dir / (name + ".key")).string(), "-out", (dir / (name + ".csr")).string(), "-subj", "/CN=localhost"});
  openssl({"x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", (dir / (ca + ".pem")).string(), "-CAkey",
           (dir / (ca + ".key")).string(), "-CAcreateserial", "-out", (dir / (name + ".pem")).string(), "-days", "3",
           "-extfile", ext.string()});
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, -1);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const Pki& pki() {
  static test_support::TempDir dir;
  static const Pki made = [] {
    Pki p;
    p.dir = dir.path();
    make_ca(p.dir, "ca1");
    make_ca(p.dir, "ca2");
    make_server_cert(p.dir, "ca1", "server1");
    make_server_cert(p.dir, "ca2", "server2");
    p.ca1 = p.dir / "ca1.pem";
    p.ca2 = p.dir / "ca2.pem";
    p.ca1_key = p.dir / "ca1.key";
    p.cert1 = p.dir / "server1.pem";
    p.key1 = p.dir / "server1.key";
    p.cert2 = p.dir / "server2.pem";
    p.key2 = p.dir / "server2.key";
    return p;
  }();
  return made;
}

TlsServer::TlsServer() : TlsServer(Options{pki().cert1, pki().key1}) {}

TlsServer::TlsServer(const Options& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{"/usr/bin/python3", std::string(KIV_TESTDATA_DIR) + "/tls_server.py", "serve",
                                "--cert", options.cert.string(), "--key", options.key.string()};
  if (options.tls11_only) argv.emplace_back("--tls11-only");
  pid_ = spawn(argv, fds[1]);
  ::close(fds[1]);
  // The server prints "PORT <n>" once it listens.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    stop();
    throw std::runtime_error("the test server did not start");
  }
  port_ = std::stoi(line.substr(5));
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::string TlsServer::url(std::string_view path, std::string_view host) const {
  return fmt::format("https://{}:{}{}", host, port_, path);
}

std::vector<std::string> TlsServer::resolve_entries() const {
  std::vector<std::string> out;
  for (const char* host : {kAuthHost, kSignHost, kOtherHost, "localhost"}) {
    out.push_back(fmt::format("{}:{}:127.0.0.1", host, port_));
  }
  return out;
}

std::shared_ptr<const tls::TlsConfig> trust(const std::optional<std::filesystem::path>& custom) {
  tls::TrustSources sources;
  sources.custom_cert = custom;
  return tls::TlsConfig::build(sources);
}

HttpResult fetch(const Client& client, Request request) { return base::block_on(client.send(std::move(request))); }

nlohmann::json echoed(const HttpResult& result) {
  if (!result) {
    ADD_FAILURE() << "request failed: " << result.error().message();
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(result->body);
}

}  // namespace kiv_request::testing
