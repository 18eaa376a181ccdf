/*
 * Builds throwaway certificates by running openssl and starts a python HTTPS server that uses
 * them. The two CAs and their server certificates are made on the first call of pki() and shared
 * by the whole process; later certificates are signed with the first CA's key. A TlsServer owns
 * one child process, and its constructor returns only once the child has announced its port, which
 * the URLs and resolve entries are then built from.
 */
#include "test_support/https_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/tempdir.hpp"

namespace test_support {

namespace {

// `argv` must not be empty: its first element is the program and the rest are its arguments.
base::process::Command command(const std::vector<std::string>& argv) {
  base::process::Command cmd(argv.front());
  cmd.args({argv.begin() + 1, argv.end()});
  return cmd;
}

// Reads until the first end of line (or end of file).
base::awaitable<std::string> first_line(base::process::PipeReader& out) {
  std::string line;
  // A pipe may deliver the line in pieces, such as "PORT 84" and then "43\n", so reading goes on
  // until a newline is seen. A read error or end of file returns what has come so far, which the
  // caller has to check.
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

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "3", "-subj",
           "/CN=Kiv Test " + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

ServerCert make_server_cert(const std::filesystem::path& dir, const std::filesystem::path& ca_dir,
                            const std::string& ca, const std::string& name, const std::vector<std::string>& hosts,
                            KeyType key_type = KeyType::P256) {
  std::string names;
  for (const auto& h : hosts) names += "," + (h.rfind("IP:", 0) == 0 ? h : "DNS:" + h);
  auto ext = dir / (name + ".ext");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost" << names
                     << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  ServerCert out{dir / (name + ".pem"), dir / (name + ".key")};
  std::vector<std::string> req{"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
  // Replaces the whole list, so this must come before the options common to both key types are
  // appended.
  if (key_type == KeyType::Rsa2048) req = {"req", "-newkey", "rsa:2048"};
  req.insert(req.end(), {"-nodes", "-keyout", out.key.string(), "-out", (dir / (name + ".csr")).string(), "-subj",
                         "/CN=localhost"});
  openssl(req);
  // The host names reach the certificate through the extension file given here; the request itself
  // carries only the subject.
  openssl({"x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", (ca_dir / (ca + ".pem")).string(),
           "-CAkey", (ca_dir / (ca + ".key")).string(), "-CAcreateserial", "-out", out.cert.string(), "-days", "3",
           "-extfile", ext.string()});
  return out;
}

std::vector<std::string> test_hosts() { return {std::begin(kTestHosts), std::end(kTestHosts)}; }

}  // namespace

int run_program(const std::vector<std::string>& argv) {
  auto cmd = command(argv);
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null).set_stderr(base::process::Stdio::Null);
  auto child = cmd.spawn();
  if (!child) return -1;
  auto status = child->wait_blocking();
  return status ? status->code().value_or(-1) : -1;
}

std::filesystem::path tls_server_script() { return std::filesystem::path(KIV_TEST_SUPPORT_DIR) / "testdata/tls_server.py"; }

const Pki& pki() {
  static TempDir dir;
  // Built once, even if several threads call at the same time. If an openssl step throws, the next
  // call tries again. The directory is declared first, so it is destroyed after this object.
  static const Pki made = [] {
    Pki p;
    p.dir = dir.path();
    make_ca(p.dir, "ca1");
    make_ca(p.dir, "ca2");
    auto one = make_server_cert(p.dir, p.dir, "ca1", "server1", test_hosts());
    auto two = make_server_cert(p.dir, p.dir, "ca2", "server2", test_hosts());
    p.ca1 = p.dir / "ca1.pem";
    p.ca2 = p.dir / "ca2.pem";
    p.ca1_key = p.dir / "ca1.key";
    p.cert1 = one.cert;
    p.key1 = one.key;
    p.cert2 = two.cert;
    p.key2 = two.key;
    return p;
  }();
  return made;
}

ServerCert issue_server_cert(const std::filesystem::path& dir, const std::string& name,
                             const std::vector<std::string>& hosts, KeyType key_type) {
  return make_server_cert(dir, pki().dir, "ca1", name, hosts, key_type);
}

TlsServer::TlsServer() : TlsServer(Options{pki().cert1, pki().key1}) {}

TlsServer::TlsServer(const Options& options) {
  std::vector<std::string> argv{"/usr/bin/python3", options.script.value_or(tls_server_script()).string(), "serve",
                                "--cert", options.cert.string(), "--key", options.key.string()};
  if (options.tls11_only) argv.emplace_back("--tls11-only");
  if (options.tls12_only) argv.emplace_back("--tls12-only");
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  auto cmd = command(argv);
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
  auto child = cmd.spawn();
  if (!child) throw std::runtime_error("the test server did not start: " + child.error().message());
  child_ = std::move(*child);
  // The server prints "PORT <n>" once it listens.
  auto out = child_->take_stdout();
  // Waiting for the line also means that a client can connect as soon as the constructor returns.
  auto line = base::block_on(base::timeout(std::chrono::seconds(60), first_line(*out)));
  if (!line || line->rfind("PORT ", 0) != 0) {
    // A constructor that throws never gets its destructor run, so the child has to be ended here.
    stop();
    throw std::runtime_error("the test server did not start");
  }
  // Skips the five characters of "PORT ", and the conversion stops at the newline: "PORT 8443\n"
  // gives 8443.
  port_ = std::stoi(line->substr(5));
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::stop() {
  // Clearing the child makes a second call do nothing, so a test may stop the server early and
  // leave the destructor to call this again. The port is kept, so url() still names the stopped
  // server's address.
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
  for (auto host : test_hosts()) out.push_back(fmt::format("{}:{}:127.0.0.1", host, port_));
  out.push_back(fmt::format("localhost:{}:127.0.0.1", port_));
  return out;
}

}  // namespace test_support
