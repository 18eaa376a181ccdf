#pragma once
// The TLS client configuration of the SDK's connectors: TLS 1.3 and 1.2, seven cipher suites in
// a fixed order, the X25519MLKEM768, X25519, P-256 and P-384 groups, ten signature schemes in a fixed order,
// web-PKI verification of the server's chain and name against the system's roots (read once per
// process) and any custom PEM roots, with every signature in the chain held to the crypto
// provider's signature algorithms, no client certificate. Every TLS set-up step lives in this module.
//
//   auto config = create_tls_client_config(TlsContext{});   // once per connector
//   SSL* ssl = SSL_new(config->native());
//   prepare_connection(ssl, "example.com");                   // SNI (DNS names only) and name check

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "tls_crypto_provider/provider.hpp"

struct ssl_ctx_st;
struct ssl_st;

namespace nxr_trelk_http_client::client::tls {

// Where tls.cpp and tls_connector.cpp log.
inline constexpr std::string_view log_target = "nxr_trelk_http_client::client::tls";

// A PEM text; it may hold several certificates.
struct CertificatePEM {
  std::string pem;
};

struct TrustStore {
  bool native_roots_enabled = true;
  std::vector<CertificatePEM> custom_certs;
};

struct TlsContext {
  TrustStore trust_store;
};

// A trust setting that cannot be used (a custom PEM that holds no readable certificate).
class TlsConfigError {
 public:
  explicit TlsConfigError(std::string detail) : detail_(std::move(detail)) {}
  // "invalid TLS trust configuration: <detail>"
  std::string message() const { return "invalid TLS trust configuration: " + detail_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("TlsConfigError").field("detail", detail_).finish(); }

 private:
  std::string detail_;
};

// The built configuration, shared by a connector's connections; immutable.
class ClientConfig {
 public:
  explicit ClientConfig(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ~ClientConfig();
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;
  ssl_ctx_st* native() const { return ctx_; }

 private:
  ssl_ctx_st* ctx_;
};

// The suites, groups and schemes offered, in order: the crypto provider's client context.
using tls_crypto_provider::kCipherSuites;
using tls_crypto_provider::kGroups;
using tls_crypto_provider::kSignatureSchemes;

// The context is the TLS crypto provider's client context, so its key exchange, signature
// checks, record protection, key schedule, transcript hash and random numbers run on the
// project's crypto library; set-up panics naming any suite, group or scheme it does not offer.
std::expected<std::shared_ptr<const ClientConfig>, TlsConfigError> create_tls_client_config(const TlsContext& context);

using tls_crypto_provider::missing_cipher_suites;

// The system's root certificates in DER form, loaded on first use and kept for the process
// (SSL_CERT_FILE and SSL_CERT_DIR are honoured, as the system's TLS library does).
const std::vector<std::string>& native_roots();
// One load of them, with its two WARN events ("native root CA certificate loading errors: ..."
// and "no native root CA certificates found!"); native_roots() keeps the first result.
std::vector<std::string> load_native_roots();

// Sets the server name (sent as SNI for DNS names only) and the name the server's certificate
// must carry: a DNS name, or an IP address (brackets allowed). The error names the reason.
std::expected<void, std::string> prepare_connection(ssl_st* ssl, std::string_view host);

}  // namespace nxr_trelk_http_client::client::tls
