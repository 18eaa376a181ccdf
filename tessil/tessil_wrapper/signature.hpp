#pragma once
// Signature verification of the wrapper layer: the verification sets a certificate or handshake
// signature is checked with (RSA PKCS#1 v1.5 and PSS, Ed25519) and the RSA signing encodings. Every failure is the same `Unspecified`, whatever refused it.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/error.hpp"

namespace base {
class DebugFormatter;
}

namespace tessil_wrapper::signature {

class VerificationAlgorithm {
 public:
  virtual ~VerificationAlgorithm() = default;
  virtual std::expected<void, error::Unspecified> verify_sig(
      std::span<const uint8_t> public_key, std::span<const uint8_t> message,
      std::span<const uint8_t> signature) const = 0;
  // Verifies a signature over a finished digest.
  virtual std::expected<void, error::Unspecified> verify_digest_sig(
      std::span<const uint8_t> public_key, const digest::Digest& digest,
      std::span<const uint8_t> signature) const = 0;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
};

// Ed25519: the public key is 32 raw bytes or a SubjectPublicKeyInfo.
class EdDSAParameters final : public VerificationAlgorithm {
 public:
  std::expected<void, error::Unspecified> verify_sig(
      std::span<const uint8_t> public_key, std::span<const uint8_t> message,
      std::span<const uint8_t> signature) const override;
  // Always `Unspecified`: Ed25519 signs the message, not a digest of it.
  std::expected<void, error::Unspecified> verify_digest_sig(
      std::span<const uint8_t> public_key, const digest::Digest& digest,
      std::span<const uint8_t> signature) const override;
  void fmt_debug(base::DebugFormatter& f) const override;
};

extern const EdDSAParameters ED25519;

enum class RsaPadding : uint8_t { PKCS1 = 0, PSS = 1 };

// An RSA verification set: digest, padding, the accepted modulus sizes in bits (inclusive) and
// the identifier naming it.
class RsaParameters final : public VerificationAlgorithm {
 public:
  RsaParameters(const digest::Algorithm& digest, RsaPadding padding, uint32_t min_bits,
                uint32_t max_bits, uint8_t id)
      : digest_(&digest), padding_(padding), min_bits_(min_bits), max_bits_(max_bits), id_(id) {}

  const digest::Algorithm& digest() const { return *digest_; }
  RsaPadding padding() const { return padding_; }
  uint32_t min_bits() const { return min_bits_; }
  uint32_t max_bits() const { return max_bits_; }
  uint8_t id() const { return id_; }

  std::expected<void, error::Unspecified> verify_sig(
      std::span<const uint8_t> public_key, std::span<const uint8_t> message,
      std::span<const uint8_t> signature) const override;
  std::expected<void, error::Unspecified> verify_digest_sig(
      std::span<const uint8_t> public_key, const digest::Digest& digest,
      std::span<const uint8_t> signature) const override;
  // "{ RSA_PKCS1_2048_8192_SHA256 }"
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  const digest::Algorithm* digest_;
  RsaPadding padding_;
  uint32_t min_bits_;
  uint32_t max_bits_;
  uint8_t id_;
};

extern const RsaParameters RSA_PKCS1_2048_8192_SHA256;
extern const RsaParameters RSA_PKCS1_2048_8192_SHA384;
extern const RsaParameters RSA_PKCS1_2048_8192_SHA512;
extern const RsaParameters RSA_PSS_2048_8192_SHA256;
extern const RsaParameters RSA_PSS_2048_8192_SHA384;
extern const RsaParameters RSA_PSS_2048_8192_SHA512;

// The name a verification identifier stands for (eleven, of which the program has six sets);
// empty past them.
std::string_view rsa_verification_name(uint8_t id);

// How an RSA key signs: digest, padding and an identifier naming the pair.
struct RsaSignatureEncoding {
  const digest::Algorithm* digest;
  RsaPadding padding;
  uint8_t id;
  const RsaSignatureEncoding& encoding() const { return *this; }
  // "{ RSA_PSS_SHA256 }"
  void fmt_debug(base::DebugFormatter& f) const;
};

extern const RsaSignatureEncoding RSA_PSS_SHA256;
extern const RsaSignatureEncoding RSA_PSS_SHA384;
extern const RsaSignatureEncoding RSA_PSS_SHA512;
extern const RsaSignatureEncoding RSA_PKCS1_SHA256;
extern const RsaSignatureEncoding RSA_PKCS1_SHA384;
extern const RsaSignatureEncoding RSA_PKCS1_SHA512;

// Called when a verification starts parsing its key: a test binary may define it to count
// the verifications that got that far.
__attribute__((weak)) void key_work_for_testing();
// Tells key_work_for_testing, when a test binary defines it.
void note_key_work();

}  // namespace tessil_wrapper::signature
