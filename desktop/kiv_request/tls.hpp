#pragma once
// The TLS client configuration: the trust store and the protocol versions. Every TLS setting of
// the program's HTTP clients is made here.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kiv_settings/error.hpp"
#include "kiv_util/directories.hpp"

struct x509_store_st;

namespace kiv_request::tls {

// Where the trust store comes from, filled in this order.
struct TrustSources {
  // The public web roots compiled into the program.
  bool builtin_roots = true;
  // The operating system's certificate store ("SSL_CERT_FILE" / "SSL_CERT_DIR" when set,
  // otherwise the TLS library's default bundle file, falling back to its directory).
  bool system_certs = true;
  // A PEM file of further certificates; problems with it are logged and never fatal.
  std::optional<std::filesystem::path> custom_cert;
};

class TlsConfig {
 public:
  // Builds the configuration: TLS 1.2 and 1.3 only, no client certificate, the trust store
  // from `sources`. Stops the process when the TLS library refuses those versions.
  static std::shared_ptr<const TlsConfig> build(const TrustSources& sources);

  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // Certificates in the trust store.
  std::size_t certificate_count() const;

  // Puts the configuration on a libcurl easy handle (a CURL*). The configuration must outlive
  // the handle's transfers.
  void apply(void* curl_easy) const;

 private:
  TlsConfig();
  x509_store_st* store_;
};

using StateReader = std::function<std::expected<std::optional<std::string>, kiv_settings::Error>()>;

// The custom certificate file: "TAVI_CUSTOM_CERT" of the process environment when it is set and
// valid UTF-8, otherwise the state key "TAVI_CUSTOM_CERT" (a failure to read it counts as none).
std::optional<std::string> find_custom_cert();
// The same with the state read given (tests).
std::optional<std::string> find_custom_cert_with(const StateReader& read_state);

}  // namespace kiv_request::tls
