#pragma once
// The public-key side of the crypto provider, over the wrapper layer: the ephemeral exchanges
// of the key-exchange groups (X25519, ECDH on P-256, P-384 and P-521, the X25519MLKEM768
// hybrid), the server's half of the hybrid (for the test peers), signature verification
// through the wrapper's verification sets, SubjectPublicKeyInfo decoding, and the private-key
// loader and signer of client authentication.
//
// Like suite.hpp this header carries no library type and no OpenSSL type. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tls_crypto_provider/suite.hpp"

namespace tls_crypto_provider::keys {

using suite::Bytes;
using suite::Hash;
using suite::Result;

enum class Kind : uint8_t { X25519, P256, P384, P521, Rsa, RsaPss, Ed25519, X25519MLKEM768 };

// Bytes of a secret, wiped when dropped. Move-only.
class Secret {
 public:
  Secret() = default;
  explicit Secret(Bytes bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
  Bytes bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The length of the secret an exchange of the kind agrees on (0 for kinds that exchange no
// keys).
size_t secret_len(Kind kind);

// One ephemeral exchange of a key-exchange group: the client's key share and, once, the
// secret agreed with the peer's share.
class Exchange {
 public:
  // X25519, P256, P384, P521 or X25519MLKEM768. A classical key that cannot be made is the
  // random-failure fault; the ML-KEM half fails with "key generation failed" or "encaps failed".
  static Result<Exchange> start(Kind kind);
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  Kind kind() const { return kind_; }
  Bytes public_key() const;
  // The secret agreed with the peer's share (the server's share of the group); a refused share
  // is the invalid-key-share fault. The exchange is used up either way.
  Result<Secret> complete(Bytes peer_share);
  bool used() const;

 private:
  struct Impl;
  Exchange(Kind kind, std::unique_ptr<Impl> impl);
  Kind kind_;
  std::unique_ptr<Impl> impl_;
};

// Whether `share` may be a peer's share of the kind's group: the group's share check (X25519:
// 32 bytes; P-256, P-384, P-521: an uncompressed point on the curve; the hybrid: a client share
// of 1216 bytes).
bool acceptable_share(Kind kind, Bytes share);

// The server's half of X25519MLKEM768 for a client share: the server share (the ML-KEM
// ciphertext, then the server's X25519 key) and the secret (the ML-KEM secret, then the X25519
// one). A refused client share is the invalid-key-share fault.
struct Encapsulated {
  std::vector<uint8_t> share;
  Secret secret;
};
Result<Encapsulated> encapsulate(Kind kind, Bytes client_share);

// Checks a signature through the wrapper's verification set for the key, digest and padding:
// ECDSA (DER signatures) with SHA-256, SHA-384 or SHA-512 on its curve, RSA PKCS#1 v1.5 or PSS
// (MGF1 with the same digest, a salt as long as the digest; RSA-PSS keys only PSS) over 2048 to
// 8192-bit keys, Ed25519 without a digest. `public_key` is the kind's public form: the point for
// EC keys, the RSAPublicKey DER for RSA keys, the raw 32 bytes for Ed25519.
bool verify(Kind kind, Bytes public_key, std::optional<Hash> hash, bool pss, Bytes message, Bytes signature);

// A SubjectPublicKeyInfo DER as the provider holds public keys: the kind, its public form (as
// for verify; X25519's raw 32 bytes) and its size in bits. Empty when it does not parse, bytes
// follow it, or the key is none of the kinds.
struct PublicKeyInfo {
  Kind kind;
  std::vector<uint8_t> public_key;
  uint32_t bits;
};
std::optional<PublicKeyInfo> decode_spki(Bytes der);

// ---- Client authentication (never configured by the connector) ----

// A private key loaded for signing.
class SigningKey {
 public:
  // Tries RSA (PKCS#1 or PKCS#8), then ECDSA on P-256 with SHA-256, P-384 with SHA-384 and
  // P-521 with SHA-512 (SEC 1 or PKCS#8), then Ed25519 (PKCS#8). A key none of them takes is
  // an invalid-argument fault.
  static Result<SigningKey> load(Bytes der);
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  Kind kind() const { return kind_; }
  // The digest the key signs with (none for Ed25519; for RSA the one `sign` is given).
  std::optional<Hash> hash() const { return hash_; }
  // The signature of `message`: ECDSA in DER (`fixed`: r ‖ s of the curve's length each), RSA
  // with the digest and padding given, Ed25519 as it is. At most 4627 bytes; any failure is
  // the general fault "signing failed".
  Result<std::vector<uint8_t>> sign(Bytes message, std::optional<Hash> rsa_hash = std::nullopt,
                                    bool rsa_pss = false, bool fixed = false) const;

 private:
  struct Impl;
  SigningKey(Kind kind, std::optional<Hash> hash, std::unique_ptr<Impl> impl);
  Kind kind_;
  std::optional<Hash> hash_;
  std::unique_ptr<Impl> impl_;
};

inline constexpr size_t kMaxSignatureLen = 4627;

// For tests: the signature kinds tried so far by SigningKey::load on this thread, in order.
std::vector<Kind> load_attempts_for_testing();

}  // namespace tls_crypto_provider::keys
