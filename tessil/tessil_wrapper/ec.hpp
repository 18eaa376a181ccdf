#pragma once
// Elliptic-curve keys of the wrapper layer: public keys from a SubjectPublicKeyInfo or a SEC 1
// point, the ECDSA verification sets and key pairs, the SEC 1 encoding of a public point, and
// the conversions between the DER and the fixed ECDSA signature forms.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/pkey.hpp"
#include "tessil_wrapper/signature.hpp"

namespace tessil_wrapper::signature {

// The curves, by one byte.
enum class AlgorithmID : uint8_t { ECDSA_P256 = 0, ECDSA_P384 = 1, ECDSA_P521 = 2, ECDSA_P256K1 = 3 };

// The curve's library number and the length of r and s in a fixed signature.
int curve_nid(AlgorithmID id);
size_t fixed_component_len(AlgorithmID id);

enum class EcdsaSignatureFormat : uint8_t { ASN1 = 0, Fixed = 1 };

class EcdsaVerificationAlgorithm final : public VerificationAlgorithm {
 public:
  EcdsaVerificationAlgorithm(AlgorithmID id, const digest::Algorithm& digest,
                             EcdsaSignatureFormat format)
      : id_(id), digest_(&digest), format_(format) {}

  AlgorithmID id() const { return id_; }
  const digest::Algorithm& digest() const { return *digest_; }
  EcdsaSignatureFormat sig_format() const { return format_; }

  std::expected<void, error::Unspecified> verify_sig(
      std::span<const uint8_t> public_key, std::span<const uint8_t> message,
      std::span<const uint8_t> signature) const override;
  std::expected<void, error::Unspecified> verify_digest_sig(
      std::span<const uint8_t> public_key, const digest::Digest& digest,
      std::span<const uint8_t> signature) const override;
  // EcdsaVerificationAlgorithm { id: .., digest: .., sig_format: .. }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  AlgorithmID id_;
  const digest::Algorithm* digest_;
  EcdsaSignatureFormat format_;
};

extern const EcdsaVerificationAlgorithm ECDSA_P256_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P256_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P256_SHA512_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P384_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P384_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P384_SHA512_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA512_ASN1;

// An ECDSA signing algorithm: the verification set whose curve, digest and format it signs with.
struct EcdsaSigningAlgorithm {
  const EcdsaVerificationAlgorithm* verification;
};

extern const EcdsaSigningAlgorithm ECDSA_P256_SHA256_ASN1_SIGNING;
extern const EcdsaSigningAlgorithm ECDSA_P384_SHA384_ASN1_SIGNING;
extern const EcdsaSigningAlgorithm ECDSA_P521_SHA512_ASN1_SIGNING;

// A SEC 1 point (compressed or uncompressed) on the curve `nid` as a public key object.
std::expected<ManagedPointer, error::KeyRejected> parse_sec1_public_point(
    std::span<const uint8_t> bytes, int nid);
// A SubjectPublicKeyInfo of an EC key, or a SEC 1 point, on the curve `nid`.
std::expected<ManagedPointer, error::KeyRejected> parse_ec_public_key(
    std::span<const uint8_t> bytes, int nid);
// The checks a key object from a SubjectPublicKeyInfo passes: an EC key with a group, on the
// curve `nid`, passing the library's key check.
std::expected<void, error::KeyRejected> check_ec_key(const ManagedPointer& key, int nid);

// The key's public point in SEC 1 form, compressed or not.
std::expected<std::vector<uint8_t>, error::Unspecified> marshal_sec1_public_point(
    const ManagedPointer& key, bool compressed);
// The same into `out`; the length written.
std::expected<size_t, error::Unspecified> marshal_sec1_public_point_into_buffer(
    std::span<uint8_t> out, const ManagedPointer& key, bool compressed);

// A library block of DER signature bytes, released (wiped) when dropped.
class LcDer {
 public:
  LcDer(uint8_t* data, size_t len) : data_(data), len_(len) {}
  LcDer(LcDer&& other) noexcept : data_(other.data_), len_(other.len_) { other.data_ = nullptr; }
  LcDer(const LcDer&) = delete;
  LcDer& operator=(const LcDer&) = delete;
  LcDer& operator=(LcDer&&) = delete;
  ~LcDer();
  std::span<const uint8_t> as_ref() const { return {data_, len_}; }

 private:
  uint8_t* data_;
  size_t len_;
};

// r then s, each right-aligned in the curve's component length, as a DER signature; the input
// must be exactly twice the component length.
std::expected<LcDer, error::Unspecified> ecdsa_fixed_to_der(AlgorithmID id,
                                                            std::span<const uint8_t> signature);
// The DER signature as r then s, each right-aligned and zero-padded to the component length.
std::expected<std::vector<uint8_t>, error::Unspecified> ecdsa_der_to_fixed(
    AlgorithmID id, std::span<const uint8_t> der);

class EcdsaKeyPair {
 public:
  static std::expected<EcdsaKeyPair, error::KeyRejected> from_pkcs8(
      const EcdsaSigningAlgorithm& algorithm, std::span<const uint8_t> pkcs8);
  // A PKCS#8 document or an RFC 5915 ECPrivateKey on the algorithm's curve.
  static std::expected<EcdsaKeyPair, error::KeyRejected> from_private_key_der(
      const EcdsaSigningAlgorithm& algorithm, std::span<const uint8_t> der);

  const EcdsaSigningAlgorithm& algorithm() const { return *algorithm_; }
  // The uncompressed public point.
  std::span<const uint8_t> public_key() const { return public_key_; }
  const ManagedPointer& key() const { return key_; }
  // A signature in the algorithm's format.
  std::expected<std::vector<uint8_t>, error::Unspecified> sign(
      std::span<const uint8_t> message) const;

 private:
  EcdsaKeyPair(const EcdsaSigningAlgorithm& algorithm, std::vector<uint8_t> public_key,
               ManagedPointer public_holder, ManagedPointer key)
      : algorithm_(&algorithm),
        public_key_(std::move(public_key)),
        public_holder_(std::move(public_holder)),
        key_(std::move(key)) {}
  static std::expected<EcdsaKeyPair, error::KeyRejected> from_key(
      const EcdsaSigningAlgorithm& algorithm, ManagedPointer key);

  const EcdsaSigningAlgorithm* algorithm_;
  std::vector<uint8_t> public_key_;
  ManagedPointer public_holder_;  // the public key's own reference to the key object
  ManagedPointer key_;
};

}  // namespace tessil_wrapper::signature
