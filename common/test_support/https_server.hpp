#pragma once
// A private PKI made with openssl at test time and HTTPS servers on 127.0.0.1 (the python
// script testdata/tls_server.py), for tests that need a real TLS peer.
//
//   test_support::TlsServer server;                 // a certificate issued by CA 1
//   auto url = server.url("/echo");                 // "https://127.0.0.1:<port>/echo"
//   trust_only(test_support::pki().ca1);            // how the client under test trusts it
//
// Routes of the server: /echo (JSON of the request: method, path, headers with lower-case
// names, cookie, body, peer_port), /set-cookie?cookie=T, /redirect?to=U&code=N, /stall (the head
// and one byte of a 1000-byte body, then nothing), /big?n=N[&id=K] (N bytes of body),
// /transfer?id=K (how the /big with that id stands: "sending", "sent", or "closed" when the
// client went away before its end).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace test_support {

// The host names the server certificates are valid for besides 127.0.0.1 and localhost; clients
// of the tests resolve them to 127.0.0.1 (TlsServer::resolve_entries).
inline constexpr std::string_view kTestHosts[] = {"cardo-auth.test", "cardo-sign.test", "other.test"};

// Two private CAs and a server certificate issued by each. Made once per test process.
struct Pki {
  std::filesystem::path dir;
  std::filesystem::path ca1, ca2;            // CA certificates (PEM)
  std::filesystem::path ca1_key;             // a private key (PEM), for mixed files
  std::filesystem::path cert1, key1;         // server certificate and key issued by CA 1
  std::filesystem::path cert2, key2;         // the same by CA 2
};
const Pki& pki();

// A server certificate and key issued by CA 1 of pki() for other names (DNS names, or IP
// addresses written as "IP:127.0.0.2"), made in `dir`, with a P-256 key or a 2048-bit RSA one
// (for the RSA cipher suites of TLS 1.2).
struct ServerCert {
  std::filesystem::path cert, key;
};
enum class KeyType { P256, Rsa2048 };
ServerCert issue_server_cert(const std::filesystem::path& dir, const std::string& name,
                             const std::vector<std::string>& hosts, KeyType key_type = KeyType::P256);

// Runs a program to completion, its output discarded, and returns its exit code (-1 when it
// could not start or was killed).
int run_program(const std::vector<std::string>& argv);

// The path of testdata/tls_server.py (also run as "tls_server.py probe-tls11 PORT").
std::filesystem::path tls_server_script();

class TlsServer {
 public:
  struct Options {
    std::filesystem::path cert;
    std::filesystem::path key;
    bool tls11_only = false;
    bool tls12_only = false;
    // Another server script taking "serve --cert C --key K" and printing "PORT <n>" (none:
    // tls_server.py), with arguments of its own after those.
    std::optional<std::filesystem::path> script = std::nullopt;
    std::vector<std::string> extra_args = {};
  };
  explicit TlsServer(const Options& options);
  // A server with the certificate of CA 1.
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  void stop();
  // "https://<host>:<port><path>".
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // The "host:port:127.0.0.1" entries (curl's resolve list) for kTestHosts and localhost.
  std::vector<std::string> resolve_entries() const;

 private:
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

}  // namespace test_support
