#pragma once
// What the provider's OpenSSL-facing files share: the provider context, errors onto OpenSSL's
// queue, the guard that keeps exceptions inside the callbacks, the fetch log, digest names,
// secret parameter bytes, and the algorithm tables each file defines.

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "tls_crypto_provider/suite.hpp"

namespace tls_crypto_provider::ossl {

inline constexpr const char* kProperties = "provider=tessil";

// The provider's state in one library context.
struct ProviderContext {
  const OSSL_CORE_HANDLE* handle;
  // The test peers' loadable form: only what the system's default provider lacks.
  bool module = false;
};

inline const ProviderContext* provider_of(void* provctx) { return static_cast<const ProviderContext*>(provctx); }

// Puts the fault on the calling thread's OpenSSL error queue: the reason, with the fault's text
// as its data.
void raise(const ProviderContext* prov, const suite::Fault& fault,
           std::source_location where = std::source_location::current());
inline void raise(const ProviderContext* prov, suite::Reason reason, const char* text,
                  std::source_location where = std::source_location::current()) {
  raise(prov, suite::Fault{reason, text}, where);
}

// Runs a callback's body; an exception (which only a failed allocation can throw here) becomes
// an internal fault and the callback's failure value.
template <class R, class F>
R guarded(const ProviderContext* prov, R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    raise(prov, suite::Reason::InternalFault, "unexpected exception in the provider");
    return failure;
  }
}

// The algorithms the fetch log counts.
enum class Counted : size_t {
  Sha256,
  Sha384,
  Sha512,
  Sha1,
  Hmac,
  Hkdf,
  Tls13Kdf,
  Tls1Prf,
  Aes128Gcm,
  Aes256Gcm,
  ChaCha20Poly1305,
  CtrDrbg,
  SeedSrc,
  kCount,
};
void note_context(Counted algorithm);

// A digest by any of its names ("SHA2-256", "SHA-256", "SHA256", its OID), case aside.
std::optional<suite::Hash> hash_named(std::string_view name);

// Bytes of a secret parameter, wiped whenever they are replaced or dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_), set_(other.set_) {}
  SecretBytes& operator=(const SecretBytes& other);
  ~SecretBytes() { clear(); }

  void assign(const void* data, size_t len);
  void append(const void* data, size_t len);
  void clear();
  bool set() const { return set_; }
  size_t size() const { return bytes_.size(); }
  suite::Bytes bytes() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<uint8_t> bytes_;
  bool set_ = false;
};

// An octet-string parameter's bytes (without copying), or false when it has another type.
bool octets_of(const OSSL_PARAM* p, const void** data, size_t* len);

// The algorithm tables of each operation.
const OSSL_ALGORITHM* digest_algorithms();
const OSSL_ALGORITHM* mac_algorithms();
const OSSL_ALGORITHM* kdf_algorithms();
const OSSL_ALGORITHM* cipher_algorithms();
const OSSL_ALGORITHM* rand_algorithms();

// A dispatch entry.
template <class Fn>
inline OSSL_DISPATCH entry(int id, Fn* fn) {
  return OSSL_DISPATCH{id, reinterpret_cast<void (*)(void)>(fn)};
}
inline constexpr OSSL_DISPATCH kEnd{0, nullptr};

}  // namespace tls_crypto_provider::ossl
