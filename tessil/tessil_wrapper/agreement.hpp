#pragma once
// Ephemeral key agreement of the wrapper layer: X25519 and ECDH on P-256, P-384 and P-521.
// A `PrivateKey` is generated for one exchange, its `PublicKey` sent to the peer, the peer's
// bytes parsed into a `ParsedPublicKey` and the two agreed into the shared secret.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "tessil_wrapper/buffer.hpp"
#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/pkey.hpp"

namespace tessil_wrapper::agreement {

enum class AlgorithmID : uint8_t {
  ECDH_P256 = 0,
  ECDH_P384 = 1,
  ECDH_P521 = 2,
  X25519 = 3,
};

struct Algorithm {
  AlgorithmID id;
  // The library number: the curve of an ECDH algorithm, the key type of X25519.
  int nid() const;
  // The length of a public key (an uncompressed point for ECDH).
  size_t public_key_len() const;
  friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.id == b.id; }
};

inline constexpr Algorithm ECDH_P256{AlgorithmID::ECDH_P256};
inline constexpr Algorithm ECDH_P384{AlgorithmID::ECDH_P384};
inline constexpr Algorithm ECDH_P521{AlgorithmID::ECDH_P521};
inline constexpr Algorithm X25519{AlgorithmID::X25519};

// The largest public key: the uncompressed P-521 point.
inline constexpr size_t MAX_PUBLIC_KEY_LEN = 133;

class PublicKey {
 public:
  const Algorithm& algorithm() const { return *algorithm_; }
  std::span<const uint8_t> as_ref() const { return {bytes_.data(), len_}; }
  const ManagedPointer& key() const { return key_; }

 private:
  friend class PrivateKey;
  PublicKey(const Algorithm& algorithm, ManagedPointer key) : algorithm_(&algorithm),
                                                              key_(std::move(key)) {}
  const Algorithm* algorithm_;
  ManagedPointer key_;
  size_t len_ = 0;
  std::array<uint8_t, MAX_PUBLIC_KEY_LEN> bytes_{};
};

// An ephemeral private key of one algorithm.
class PrivateKey {
 public:
  // A fresh key; a failed generation is `Unspecified`.
  static std::expected<PrivateKey, error::Unspecified> generate(const Algorithm& algorithm);
  // A key object made elsewhere, used as this algorithm's private key.
  PrivateKey(const Algorithm& algorithm, ManagedPointer key)
      : algorithm_(&algorithm), key_(std::move(key)) {}

  const Algorithm& algorithm() const { return *algorithm_; }
  const ManagedPointer& key() const { return key_; }
  // The public half, with a second reference to the key object.
  std::expected<PublicKey, error::Unspecified> compute_public_key() const;

 private:
  const Algorithm* algorithm_;
  ManagedPointer key_;
};

// A peer's key bytes for one algorithm, not yet checked.
struct UnparsedPublicKey {
  const Algorithm* algorithm;
  std::span<const uint8_t> bytes;
};

// The shape the peer's bytes had.
enum class PublicKeyForm : uint8_t {
  SubjectPublicKeyInfo = 0,
  Uncompressed = 1,  // a SEC 1 point whose first byte is 0x04
  Compressed = 2,    // 0x02 or 0x03
  Hybrid = 3,        // 0x06 or 0x07
  RawX25519 = 4,
  Other = 5,
};

class ParsedPublicKey {
 public:
  static std::expected<ParsedPublicKey, error::KeyRejected> parse(const UnparsedPublicKey& peer);

  std::span<const uint8_t> bytes() const { return bytes_.as_ref(); }
  const ManagedPointer& key() const { return key_; }
  // The curve (ECDH) or key type (X25519) of the key.
  int nid() const { return nid_; }
  PublicKeyForm form() const { return form_; }

 private:
  ParsedPublicKey(Buffer bytes, ManagedPointer key, int nid, PublicKeyForm form)
      : bytes_(std::move(bytes)), key_(std::move(key)), nid_(nid), form_(form) {}
  Buffer bytes_;
  ManagedPointer key_;
  int nid_;
  PublicKeyForm form_;
};

// The shared secret of a private key and a peer's key, as many bytes as the derivation gives.
// A derivation that gives no bytes is a failure.
std::expected<Buffer, error::Unspecified> agree(const ManagedPointer& private_key,
                                                const ManagedPointer& peer_key);

// A test binary may define this to stand in for the library's derivation in `agree`.
__attribute__((weak)) int derive_for_testing(tessil::evp_pkey_ctx_st* ctx, uint8_t* out,
                                             size_t* out_len);

}  // namespace tessil_wrapper::agreement
