#pragma once
// The wrapper's owner of a library key object, and the operations run on a key it holds:
// signing and verification through a digest-signing context, verification of a finished
// digest, and key generation.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tessil/crypto/internal.hpp"
#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/error.hpp"

TESSIL_BEGIN_NAMESPACE
struct evp_pkey_st;
struct evp_pkey_ctx_st;
TESSIL_END_NAMESPACE

namespace tessil_wrapper {

// Holds one reference to a key object and drops it when destroyed. Move-only; a second holder
// of the same object gets its own reference from `share`.
class ManagedPointer {
 public:
  // Takes over the caller's reference; `key` must not be null.
  explicit ManagedPointer(tessil::evp_pkey_st* key) noexcept : key_(key) {}
  // Null is `Unspecified`.
  static std::expected<ManagedPointer, error::Unspecified> from(tessil::evp_pkey_st* key);
  ManagedPointer(ManagedPointer&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  ManagedPointer& operator=(ManagedPointer&& other) noexcept;
  ManagedPointer(const ManagedPointer&) = delete;
  ManagedPointer& operator=(const ManagedPointer&) = delete;
  ~ManagedPointer();

  tessil::evp_pkey_st* get() const { return key_; }
  // A second holder of the same object; a refused reference is an internal fault.
  ManagedPointer share() const;
  // The key type (library number).
  int id() const;
  // The key size in bits; a negative size is an internal fault.
  uint32_t key_size_bits() const;

  // A step run on the signing or verification key context before the operation (PSS padding,
  // say); false fails the operation. An empty step does nothing.
  using Configure = std::function<bool(tessil::evp_pkey_ctx_st*)>;

  // Signs `message` with `digest` (none for keys that hash themselves, as Ed25519), with PSS
  // padding and a salt as long as the digest when `pss`.
  std::expected<std::vector<uint8_t>, error::Unspecified> sign(
      std::span<const uint8_t> message, const digest::Algorithm* digest, bool pss) const;
  std::expected<void, error::Unspecified> verify(std::span<const uint8_t> message,
                                                 const digest::Algorithm* digest, bool pss,
                                                 std::span<const uint8_t> signature) const;
  std::expected<void, error::Unspecified> verify_digest_sig(
      std::span<const uint8_t> digest_value, const digest::Algorithm* digest, bool pss,
      std::span<const uint8_t> signature) const;

  // The same with a configuration step in place of the PSS choice.
  std::expected<std::vector<uint8_t>, error::Unspecified> sign_with(
      std::span<const uint8_t> message, const digest::Algorithm* digest,
      const Configure& configure) const;
  std::expected<void, error::Unspecified> verify_with(std::span<const uint8_t> message,
                                                      const digest::Algorithm* digest,
                                                      const Configure& configure,
                                                      std::span<const uint8_t> signature) const;
  // Verifies a signature over a finished digest value (at most 64 bytes).
  std::expected<void, error::Unspecified> verify_digest_sig_with(
      std::span<const uint8_t> digest_value, const digest::Algorithm* digest,
      const Configure& configure, std::span<const uint8_t> signature) const;

 private:
  tessil::evp_pkey_st* key_ = nullptr;
};

// Sets PSS padding and a salt as long as the digest on a signing or verification context.
bool configure_rsa_pss(tessil::evp_pkey_ctx_st* ctx);

// A SubjectPublicKeyInfo DER that fills all of `bytes`, resp. a PKCS#8 document that does, as
// a key object; null when it does not parse or bytes follow it.
tessil::evp_pkey_st* parse_public_key_der(std::span<const uint8_t> bytes);
tessil::evp_pkey_st* parse_private_key_der(std::span<const uint8_t> bytes);

// A new key of `key_type`; `parameter` is the curve of an EC key or the parameter set of a KEM
// key, ignored for other types.
std::expected<ManagedPointer, error::Unspecified> generate_key_object(
    int key_type, std::optional<int> parameter);

}  // namespace tessil_wrapper
