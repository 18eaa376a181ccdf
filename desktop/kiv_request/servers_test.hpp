#pragma once
// Test fixtures: certificates made with openssl at test time, HTTPS servers on 127.0.0.1 (the
// python script in testdata/), and helpers to run requests on the runtime.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_request/http.hpp"
#include "kiv_request/tls.hpp"

namespace kiv_request::testing {

// Test host names; clients of the tests resolve them to 127.0.0.1.
inline constexpr const char* kAuthHost = "cardo-auth.test";
inline constexpr const char* kSignHost = "cardo-sign.test";
inline constexpr const char* kOtherHost = "other.test";

// Two private CAs and a server certificate issued by each, valid for 127.0.0.1 and the test
// host names. Made once per test process.
struct Pki {
  std::filesystem::path dir;
  std::filesystem::path ca1, ca2;            // CA certificates (PEM)
  std::filesystem::path ca1_key;             // a private key (PEM), for mixed files
  std::filesystem::path cert1, key1;         // server certificate and key issued by CA 1
  std::filesystem::path cert2, key2;         // the same by CA 2
};
const Pki& pki();

// Runs a program to completion and returns its exit status (-1 when it could not start).
int run_program(const std::vector<std::string>& argv);

class TlsServer {
 public:
  struct Options {
    std::filesystem::path cert;
    std::filesystem::path key;
    bool tls11_only = false;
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
  // The "host:port:127.0.0.1" entries for the test host names.
  std::vector<std::string> resolve_entries() const;

 private:
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

// A trust store of the built-in roots, the system store and, when given, a custom file.
std::shared_ptr<const tls::TlsConfig> trust(const std::optional<std::filesystem::path>& custom = std::nullopt);

// Runs a request on the global runtime and waits for it.
HttpResult fetch(const Client& client, Request request);
inline HttpResult fetch(const Client& client, std::string url) { return fetch(client, Request::get(std::move(url))); }

// The request the /echo route saw, from its response.
nlohmann::json echoed(const HttpResult& result);

}  // namespace kiv_request::testing
