#include "servers_test.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/time.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_request::testing {

namespace {

// Requests of the tests go straight to 127.0.0.1, whatever proxy the machine names.
[[maybe_unused]] const bool proxies_cleared = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

base::process::Command command(const std::vector<std::string>& argv) {
  base::process::Command cmd(argv.front());
  cmd.args({argv.begin() + 1, argv.end()});
  return cmd;
}

// Reads until the first end of line (or end of file).
base::awaitable<std::string> first_line(base::process::PipeReader& out) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto chunk = co_await out.read_some();
    if (!chunk || chunk->empty()) break;
    line += *chunk;
  }
  co_return line;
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
  auto cmd = command(argv);
  cmd.set_stdout(base::process::Stdio::Null).set_stderr(base::process::Stdio::Null);
  auto child = cmd.spawn();
  if (!child) return -1;
  auto status = child->wait_blocking();
  return status ? status->code().value_or(-1) : -1;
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
  std::vector<std::string> argv{"/usr/bin/python3", std::string(KIV_TESTDATA_DIR) + "/tls_server.py", "serve",
                                "--cert", options.cert.string(), "--key", options.key.string()};
  if (options.tls11_only) argv.emplace_back("--tls11-only");
  auto cmd = command(argv);
  cmd.set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
  auto child = cmd.spawn();
  if (!child) throw std::runtime_error("the test server did not start: " + child.error().message());
  child_ = std::move(*child);
  // The server prints "PORT <n>" once it listens.
  auto out = child_->take_stdout();
  auto line = base::block_on(base::timeout(std::chrono::seconds(60), first_line(*out)));
  if (!line || line->rfind("PORT ", 0) != 0) {
    stop();
    throw std::runtime_error("the test server did not start");
  }
  port_ = std::stoi(line->substr(5));
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::stop() {
  if (child_) {
    (void)child_->kill();
    (void)child_->wait_blocking();
    child_.reset();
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
