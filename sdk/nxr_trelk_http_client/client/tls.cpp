#include "nxr_trelk_http_client/client/tls.hpp"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "tls_crypto_provider/provider.hpp"

namespace nxr_trelk_http_client::client::tls {

namespace {

// The system's libcrypto would free its state from an exit handler, while a detached task (a
// telemetry post, a connector being built) may still be using it on another thread: such a
// process crashed on its way out. Asked before anything else touches libcrypto, it leaves its
// state to the end of the process.
[[maybe_unused]] const int kLibcryptoKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Every certificate of a PEM text, in DER form; `errors` gets one entry for unreadable input.
std::vector<std::string> pem_certificates(std::string_view pem, std::vector<std::string>& errors,
                                          std::string_view origin) {
  std::vector<std::string> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return out;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    int len = i2d_X509(cert, nullptr);
    if (len > 0) {
      std::string der(static_cast<std::size_t>(len), '\0');
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(cert, &p);
      out.push_back(std::move(der));
    }
    X509_free(cert);
  }
  // The loop ends at the end of the text (no start line) or at a broken certificate.
  unsigned long e = ERR_peek_last_error();
  if (e != 0 && !(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)) {
    errors.push_back(std::string(origin) + ": " + ssl_error_text());
  }
  ERR_clear_error();
  BIO_free(bio);
  return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// Adds a certificate to the store, decoded in the TLS context's library context.
bool add_der(X509_STORE* store, OSSL_LIB_CTX* libctx, const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = X509_new_ex(libctx, nullptr);
  if (cert == nullptr || d2i_X509(&cert, &p, static_cast<long>(der.size())) == nullptr) {
    X509_free(cert);
    ERR_clear_error();
    return false;
  }
  bool ok = X509_STORE_add_cert(store, cert) == 1;
  if (!ok) {
    // A duplicate is not a failure.
    unsigned long e = ERR_peek_last_error();
    ok = ERR_GET_REASON(e) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
    ERR_clear_error();
  }
  X509_free(cert);
  return ok;
}

}  // namespace

ClientConfig::~ClientConfig() { SSL_CTX_free(ctx_); }

std::vector<std::string> load_native_roots() {
  std::vector<std::string> certs;
  std::vector<std::string> errors;
  std::string file = env_or("SSL_CERT_FILE", X509_get_default_cert_file());
  if (auto pem = read_file(file)) {
    auto found = pem_certificates(*pem, errors, file);
    certs.insert(certs.end(), found.begin(), found.end());
  } else if (std::getenv("SSL_CERT_FILE") != nullptr) {
    errors.push_back(file + ": cannot be read");
  }
  std::string dirs = env_or("SSL_CERT_DIR", X509_get_default_cert_dir());
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    if (dir.empty()) continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      if (auto pem = read_file(entry.path())) {
        auto found = pem_certificates(*pem, errors, entry.path().string());
        certs.insert(certs.end(), found.begin(), found.end());
      }
    }
  }
  // The directory usually holds the bundle's certificates again (and links to them).
  std::sort(certs.begin(), certs.end());
  certs.erase(std::unique(certs.begin(), certs.end()), certs.end());
  if (!errors.empty()) {
    KIV_WARN("native root CA certificate loading errors: {}", base::debug_string(errors));
  }
  if (certs.empty()) KIV_WARN("no native root CA certificates found!");
  return certs;
}

const std::vector<std::string>& native_roots() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& roots = *new const std::vector<std::string>(load_native_roots());
  return roots;
}

std::expected<std::shared_ptr<const ClientConfig>, TlsConfigError> create_tls_client_config(const TlsContext& context) {
  // The context's cryptography is the project's own provider, alone in its private library context.
  OSSL_LIB_CTX* libctx = tls_crypto_provider::library_context();
  auto made = tls_crypto_provider::make_client_context();
  if (!made) base::panic(made.error());
  SSL_CTX* raw = *made;
  auto config = std::make_shared<const ClientConfig>(raw);
  // Renegotiation and session tickets are left as the library has them; no client certificate.
  X509_STORE* store = SSL_CTX_get_cert_store(raw);
  if (context.trust_store.native_roots_enabled) {
    std::size_t skipped = 0;
    for (const auto& der : native_roots()) {
      if (!add_der(store, libctx, der)) ++skipped;
    }
    if (skipped > 0) KIV_DEBUG({{"skipped", skipped}}, "root certificates that do not parse were skipped");
  }
  for (std::size_t i = 0; i < context.trust_store.custom_certs.size(); ++i) {
    std::vector<std::string> errors;
    auto certs = pem_certificates(context.trust_store.custom_certs[i].pem, errors, "custom certificate");
    if (!errors.empty()) return std::unexpected(TlsConfigError(errors.front()));
    if (certs.empty()) {
      return std::unexpected(TlsConfigError("custom certificate " + std::to_string(i) + " holds no certificate"));
    }
    for (const auto& der : certs) {
      if (!add_der(store, libctx, der)) {
        return std::unexpected(TlsConfigError("custom certificate " + std::to_string(i) + " was refused"));
      }
    }
  }
  return config;
}

std::expected<void, std::string> prepare_connection(ssl_st* ssl, std::string_view host) {
  if (host.empty()) return std::unexpected(std::string("empty host name"));
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  std::string name(bare);
  unsigned char addr[16];
  bool is_ip = inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return std::unexpected("invalid IP address " + name);
    }
    return {};
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return std::unexpected("invalid DNS name " + name);
  }
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1) {
    return std::unexpected("invalid DNS name " + name + ": " + ssl_error_text());
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return {};
}

}  // namespace nxr_trelk_http_client::client::tls
