/*
 * Fills one OpenSSL trust store from up to three sources and puts it on libcurl handles. The
 * sources share one PEM walker and one function that adds a certificate; they differ in whether a
 * refusal is logged. The finished store is handed out as const, and a callback registered on the
 * handle later gives it to the SSL context libcurl creates. OpenSSL keeps its errors in a queue
 * per thread, so the helpers empty it to keep one failure from showing up in a later call.
 */
#include "kiv_request/tls.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"
#include "kiv_request/builtin_roots.hpp"
#include "kiv_os_shim/env.hpp"
#include "kiv_request/read_file.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_request::tls {

namespace {

constexpr std::string_view log_target = "kiv_request";
constexpr const char* kCustomCertKey = "TAVI_CUSTOM_CERT";

// Flushes the log before aborting, because abort runs no destructors or exit handlers that could
// write it out.
[[noreturn]] void fatal(std::string_view message) {
  KIV_ERROR("{}", message);
  base::log::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// Reports the oldest queued error, which is usually the cause of the later ones, and drops the
// rest.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

using detail::read_file;

// Either callback may be empty; the walker tests it before the call. The DER bytes are freed once
// the callback returns, so it must not keep the pointer.
struct PemVisitor {
  // A certificate section, DER-encoded.
  std::function<void(const unsigned char* der, long len)> certificate;
  // A section that could not be read; reading goes on after it.
  std::function<void(const std::string& err)> bad_section;
};

// Walks the PEM sections of `text` in order. Sections other than certificates are skipped.
void for_each_pem_section(std::string_view text, const PemVisitor& visit) {
  // The BIO reads text in place without a copy, so text must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return;
  ERR_clear_error();
  for (;;) {
    // Bytes left before this attempt, to measure progress after a failure: going from 900 to 400
    // continues with the next section, while staying at 900 ends the loop.
    long before = BIO_pending(bio);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
      if (std::string_view(name) == "CERTIFICATE" && visit.certificate) visit.certificate(data, len);
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      continue;
    }
    unsigned long err = ERR_peek_last_error();
    // PEM_read_bio reports the end of the input as a missing start line. Empty text, or text
    // without PEM sections, therefore ends here without a bad_section call.
    if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      break;  // no further section
    }
    std::string text_of_error = openssl_error_text();
    if (visit.bad_section) visit.bad_section(text_of_error);
    // A failure that consumed nothing would repeat for ever.
    if (BIO_pending(bio) >= before || BIO_pending(bio) == 0) break;
  }
  BIO_free(bio);
}

// Adds a DER certificate; false (with the library's text in `err`) when it is refused.
bool add_der(X509_STORE* store, const unsigned char* der, long len, std::string* err) {
  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, len);
  bool ok = cert != nullptr && X509_STORE_add_cert(store, cert) == 1;
  if (!ok && err != nullptr) *err = openssl_error_text();
  ERR_clear_error();
  // The store takes its own reference when it accepts the certificate, so ours is released on
  // success and failure alike; X509_free ignores null.
  X509_free(cert);
  return ok;
}

// With no bad_section callback and no err string, unusable entries are dropped without a log line.
void add_quietly(X509_STORE* store, std::string_view pem) {
  for_each_pem_section(pem, {.certificate = [&](const unsigned char* der, long len) {
                               add_der(store, der, len, nullptr);
                             },
                             .bad_section = {}});
}

void add_builtin_roots(X509_STORE* store) {
  for (std::string_view pem : builtin_roots()) add_quietly(store, pem);
}

// The system store, as the TLS library's own loader finds it. Failures are skipped silently.
void add_system_certs(X509_STORE* store) {
  const char* file_env = std::getenv(X509_get_default_cert_file_env());
  const char* dir_env = std::getenv(X509_get_default_cert_dir_env());
  std::string file = file_env != nullptr ? file_env : X509_get_default_cert_file();
  bool have_file = false;
  if (auto pem = read_file(file)) {
    add_quietly(store, *pem);
    have_file = true;
  }
  // A default directory is read only if the bundle could not be. When the directory variable is
  // set, its directories are read in addition to the bundle.
  if (have_file && dir_env == nullptr) return;
  std::string dirs = dir_env != nullptr ? dir_env : X509_get_default_cert_dir();
  std::string_view rest = dirs;
  // Splits at colons: "/a:/b" yields "/a" with "/b" left, then "/b" with nothing left. An empty
  // entry fails in opendir and is passed over.
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // File names are not filtered further, so a link and its target may both be read; the store
      // keeps one copy of the certificate. A subdirectory fails to read and is skipped.
      if (auto pem = read_file(std::filesystem::path(dir) / e->d_name)) add_quietly(store, *pem);
    }
    ::closedir(d);
  }
}

void add_custom_certs(X509_STORE* store, const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data) {
    if (data.error().at_open) {
      KIV_ERROR({{"path", path.string()}, {"err", data.error().error}}, "Failed to open cert at");
    } else {
      KIV_ERROR({{"path", path.string()}, {"err", data.error().error}}, "Failed to parse cert");
    }
    return;
  }
  for_each_pem_section(*data, {.certificate =
                                   [&](const unsigned char* der, long len) {
                                     std::string err;
                                     // A refused certificate is logged by itself, and the walk
                                     // goes on to the next section.
                                     if (!add_der(store, der, len, &err)) {
                                       KIV_ERROR({{"path", path.string()}, {"err", err}}, "Failed to add custom cert");
                                     }
                                   },
                               .bad_section =
                                   [&](const std::string& err) {
                                     KIV_ERROR({{"path", path.string()}, {"err", err}}, "Failed to parse cert");
                                   }});
}

// Used by both the probe in build and the connection callback, so the limits checked at the start
// are the ones applied later.
bool restrict_versions(SSL_CTX* ctx) {
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* userp) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // The set1 form adds a reference, so freeing the context leaves the store of the TlsConfig
  // intact for other connections.
  SSL_CTX_set1_cert_store(ctx, static_cast<X509_STORE*>(userp));
  return restrict_versions(ctx) ? CURLE_OK : CURLE_SSL_CIPHER;
}

}  // namespace

TlsConfig::TlsConfig() : store_(X509_STORE_new()) {}

TlsConfig::~TlsConfig() { X509_STORE_free(store_); }

std::shared_ptr<const TlsConfig> TlsConfig::build(const TrustSources& sources) {
  // The versions are checked once on a context of our own, so that a TLS library that refuses
  // them stops the process here and not on some later request.
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  if (probe == nullptr || !restrict_versions(probe)) fatal("Failed to set supported TLS versions");
  SSL_CTX_free(probe);

  // The constructor is private, which rules out make_shared.
  std::shared_ptr<TlsConfig> config(new TlsConfig());
  if (config->store_ == nullptr) fatal("Failed to create the TLS trust store");
  if (sources.builtin_roots) add_builtin_roots(config->store_);
  if (sources.system_certs) add_system_certs(config->store_);
  if (sources.custom_cert) add_custom_certs(config->store_, *sources.custom_cert);
  return config;
}

std::size_t TlsConfig::certificate_count() const {
  std::size_t n = 0;
  // The lock keeps the object list from changing during the count. The list is borrowed and must
  // not be freed; it can also hold revocation lists, hence the type test.
  X509_STORE_lock(store_);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++n;
  }
  X509_STORE_unlock(store_);
  return n;
}

void TlsConfig::apply(void* curl_easy) const {
  CURL* easy = static_cast<CURL*>(curl_easy);
  // libcurl takes the minimum version in the low 16 bits and the maximum in the bits above, so the
  // two combine with OR.
  const long versions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, versions);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, versions);
  // The store below replaces libcurl's own, so it need not load (or cache) a bundle.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the requested host. The peer check above covers
  // just the chain, which a certificate for another host could pass.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store_));
}

std::optional<std::string> find_custom_cert_with(const StateReader& read_state) {
  // The environment is asked first, so a value there means read_state is not called at all.
  if (auto value = kiv_os_shim::env::Env::real().tavi_custom_cert()) return std::move(*value);
  auto state = read_state();
  if (!state) return std::nullopt;
  return std::move(*state);
}

std::optional<std::string> find_custom_cert() {
  return find_custom_cert_with([] { return kiv_settings::state::get_string(kCustomCertKey); });
}

}  // namespace kiv_request::tls
