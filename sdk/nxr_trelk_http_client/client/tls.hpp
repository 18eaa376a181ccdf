#pragma once
// The TLS client configuration of the SDK's connectors: TLS 1.3 and 1.2, seven cipher suites in
// a fixed order, the X25519, P-256 and P-384 groups, ten signature schemes in a fixed order,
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

struct ssl_ctx_st;
struct ssl_st;

namespace nxr_trelk_http_client::client::tls {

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

// The cipher suites offered, in order of preference (IANA numbers).
inline constexpr std::uint16_t kCipherSuites[] = {0x1302, 0x1301, 0xC02C, 0xC02B, 0xC030, 0xC02F, 0xCCA8};
// The key-exchange groups offered, in order. The hybrid X25519MLKEM768 group is not available
// from the system's TLS library and comes with the project's crypto library.
inline constexpr std::string_view kGroups = "X25519:P-256:P-384";
// The signature schemes accepted from servers, in the order they are advertised (0x0503, 0x0403,
// 0x0603, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401).
inline constexpr std::string_view kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ecdsa_secp521r1_sha512:ed25519:rsa_pss_rsae_sha512:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// The context is made in the TLS crypto provider's private library context, so its record
// protection, key schedule, transcript hash and random numbers run on the project's crypto
// library; set-up panics naming any of kCipherSuites the context does not offer.
std::expected<std::shared_ptr<const ClientConfig>, TlsConfigError> create_tls_client_config(const TlsContext& context);

// The suites of kCipherSuites a TLS context does not offer, as "0xCCA8 (ECDHE-RSA-CHACHA20-POLY1305)",
// comma-separated; empty when it offers them all.
std::string missing_cipher_suites(ssl_ctx_st* ctx);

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
