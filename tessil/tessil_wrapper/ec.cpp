/*
 * Reads elliptic-curve keys from DER or SEC 1 bytes, signs and verifies ECDSA with them, and
 * converts signatures between DER and the fixed r-then-s form. A verification parses the public
 * key for the set's curve, turns a fixed signature into DER if the set uses that format, and
 * passes the result to the key object. Both private-key parsers end in one shared step that
 * matches the curve and encodes the public point. Library objects stay raw pointers until a
 * ManagedPointer or an LcDer takes them over, so early returns before that point free them by
 * hand.
 */
#include "tessil_wrapper/ec.hpp"

#include <cstring>

#include "base/debug.hpp"
#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/ec/ec.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil_wrapper/cbb.hpp"

namespace tessil_wrapper::signature {

namespace {

std::unexpected<error::Unspecified> unspecified() { return std::unexpected(error::Unspecified{}); }
std::unexpected<error::KeyRejected> rejected(error::KeyRejected why) { return std::unexpected(why); }

// Null means the number names no curve handled here; parse_sec1_public_point then answers
// Unspecified before it reads the point. P-224 can be reached by passing its number directly,
// while no AlgorithmID maps to it.
const tessil::EC_GROUP* group_of_nid(int nid) {
  switch (nid) {
    case tessil::NID_X9_62_prime256v1: return tessil::EC_group_p256();
    case tessil::NID_secp224r1: return tessil::EC_group_p224();
    case tessil::NID_secp256k1: return tessil::EC_group_secp256k1();
    case tessil::NID_secp384r1: return tessil::EC_group_p384();
    case tessil::NID_secp521r1: return tessil::EC_group_p521();
    default: return nullptr;
  }
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a curve is added to AlgorithmID.
const char* curve_name(AlgorithmID id) {
  switch (id) {
    case AlgorithmID::ECDSA_P256: return "ECDSA_P256";
    case AlgorithmID::ECDSA_P384: return "ECDSA_P384";
    case AlgorithmID::ECDSA_P521: return "ECDSA_P521";
    case AlgorithmID::ECDSA_P256K1: return "ECDSA_P256K1";
  }
  return "";
}

const char* digest_name(digest::AlgorithmID id) {
  switch (id) {
    case digest::AlgorithmID::SHA256: return "SHA256";
    case digest::AlgorithmID::SHA384: return "SHA384";
    case digest::AlgorithmID::SHA512: return "SHA512";
    default: return "";
  }
}

}  // namespace

// The result is compared with the curve number a parsed key carries. A value outside the four
// cases gives 0, for which group_of_nid has no group, so key parsing fails instead of picking a
// curve.
int curve_nid(AlgorithmID id) {
  switch (id) {
    case AlgorithmID::ECDSA_P256: return tessil::NID_X9_62_prime256v1;
    case AlgorithmID::ECDSA_P384: return tessil::NID_secp384r1;
    case AlgorithmID::ECDSA_P521: return tessil::NID_secp521r1;
    case AlgorithmID::ECDSA_P256K1: return tessil::NID_secp256k1;
  }
  return 0;
}

// The length is the curve's bit size rounded up to bytes: for P-521, (521 + 7) / 8 = 66, so its
// fixed signature takes 132 bytes. Both signature conversions depend on this value, so they stay
// inverse to each other.
size_t fixed_component_len(AlgorithmID id) {
  switch (id) {
    case AlgorithmID::ECDSA_P256: return 32;
    case AlgorithmID::ECDSA_P384: return 48;
    case AlgorithmID::ECDSA_P521: return 66;
    case AlgorithmID::ECDSA_P256K1: return 32;
  }
  return 0;
}

// Each use defines one set that the header declares extern; without that declaration a const at
// namespace scope would be local to this source file. The constructor stores just the address of
// the digest object, so these sets do not need the digest to be initialized before them.
#define TESSIL_WRAPPER_ECDSA_SET(curve, hash)                                             \
  const EcdsaVerificationAlgorithm ECDSA_##curve##_##hash##_ASN1(                          \
      AlgorithmID::ECDSA_##curve, digest::hash, EcdsaSignatureFormat::ASN1);
TESSIL_WRAPPER_ECDSA_SET(P256, SHA256)
TESSIL_WRAPPER_ECDSA_SET(P256, SHA384)
TESSIL_WRAPPER_ECDSA_SET(P256, SHA512)
TESSIL_WRAPPER_ECDSA_SET(P384, SHA256)
TESSIL_WRAPPER_ECDSA_SET(P384, SHA384)
TESSIL_WRAPPER_ECDSA_SET(P384, SHA512)
TESSIL_WRAPPER_ECDSA_SET(P521, SHA256)
TESSIL_WRAPPER_ECDSA_SET(P521, SHA384)
TESSIL_WRAPPER_ECDSA_SET(P521, SHA512)
#undef TESSIL_WRAPPER_ECDSA_SET

const EcdsaSigningAlgorithm ECDSA_P256_SHA256_ASN1_SIGNING{&ECDSA_P256_SHA256_ASN1};
// The address of a set is valid even before its constructor has run, so this pointer does not
// depend on initialization order.
const EcdsaSigningAlgorithm ECDSA_P384_SHA384_ASN1_SIGNING{&ECDSA_P384_SHA384_ASN1};
const EcdsaSigningAlgorithm ECDSA_P521_SHA512_ASN1_SIGNING{&ECDSA_P521_SHA512_ASN1};

// The order of the checks decides which error a caller sees: a key that is not EC or has no group
// gives UnexpectedError, another curve gives WrongAlgorithm, and a key on the right curve that
// fails the library's check gives InconsistentComponents. The EC_KEY and its group are borrowed
// from `key` and must not be freed here.
std::expected<void, error::KeyRejected> check_ec_key(const ManagedPointer& key, int nid) {
  const tessil::EC_KEY* ec =
      key.id() == tessil::EVP_PKEY_EC ? tessil::EVP_PKEY_get0_EC_KEY(key.get()) : nullptr;
  const tessil::EC_GROUP* group = ec == nullptr ? nullptr : tessil::EC_KEY_get0_group(ec);
  if (group == nullptr) {
    return rejected(error::KeyRejected::unexpected_error());
  }
  if (tessil::EC_GROUP_get_curve_name(group) != nid) {
    return rejected(error::KeyRejected::wrong_algorithm());
  }
  if (tessil::EC_KEY_check_key(ec) != 1) {
    return rejected(error::KeyRejected::inconsistent_components());
  }
  return {};
}

// Builds the key object from the inside out: point, then EC_KEY, then EVP_PKEY. Each failure
// branch frees what exists so far. The curve comes from `nid` alone, since a SEC 1 point does not
// name its curve.
std::expected<ManagedPointer, error::KeyRejected> parse_sec1_public_point(
    std::span<const uint8_t> bytes, int nid) {
  const tessil::EC_GROUP* group = group_of_nid(nid);
  if (group == nullptr) {
    return rejected(error::KeyRejected::unspecified());
  }
  tessil::EC_POINT* point = tessil::EC_POINT_new(group);
  if (point == nullptr) {
    return rejected(error::KeyRejected::unexpected_error());
  }
  // Decoding fails for a wrong length or prefix and for coordinates that are not on the curve.
  if (tessil::EC_POINT_oct2point(group, point, bytes.data(), bytes.size(), nullptr) != 1) {
    tessil::EC_POINT_free(point);
    return rejected(error::KeyRejected::invalid_encoding());
  }
  tessil::EC_KEY* ec = tessil::EC_KEY_new();
  if (ec == nullptr || tessil::EC_KEY_set_group(ec, group) != 1) {
    // The free functions accept null, so this branch serves both a failed allocation and a failed
    // group assignment.
    tessil::EC_KEY_free(ec);
    tessil::EC_POINT_free(point);
    return rejected(error::KeyRejected::unexpected_error());
  }
  const int set = tessil::EC_KEY_set_public_key(ec, point);
  // EC_KEY_set_public_key keeps its own copy of the point, so this one is released whether or not
  // the call succeeded.
  tessil::EC_POINT_free(point);
  if (set != 1) {
    tessil::EC_KEY_free(ec);
    return rejected(error::KeyRejected::inconsistent_components());
  }
  tessil::EVP_PKEY* pkey = tessil::EVP_PKEY_new();
  // The assign call hands `ec` to `pkey` when it succeeds. On failure ownership has not moved,
  // which is why the branch frees both.
  if (pkey == nullptr || tessil::EVP_PKEY_assign_EC_KEY(pkey, ec) != 1) {
    tessil::EVP_PKEY_free(pkey);
    tessil::EC_KEY_free(ec);
    return rejected(error::KeyRejected::unexpected_error());
  }
  // From here the ManagedPointer owns the whole chain, and the early return below needs no
  // explicit free.
  ManagedPointer key(pkey);
  if (auto checked = check_ec_key(key, nid); !checked) {
    return std::unexpected(checked.error());
  }
  return key;
}

// Tries both encodings. A SubjectPublicKeyInfo of an EC key takes precedence, even when it then
// fails the curve or key check; otherwise the SEC 1 result is returned as it is, value or error. A
// P-256 SubjectPublicKeyInfo given with the P-384 number therefore reports WrongAlgorithm and not
// the SEC 1 reader's InvalidEncoding.
std::expected<ManagedPointer, error::KeyRejected> parse_ec_public_key(
    std::span<const uint8_t> bytes, int nid) {
  tessil::EVP_PKEY* spki = parse_public_key_der(bytes);
  if (spki != nullptr && tessil::EVP_PKEY_id(spki) != tessil::EVP_PKEY_EC) {
    tessil::EVP_PKEY_free(spki);
    // Setting the pointer to null makes a well-formed key of another type count as no
    // SubjectPublicKeyInfo, so the SEC 1 error is the one reported.
    spki = nullptr;
  }
  auto sec1 = parse_sec1_public_point(bytes, nid);
  if (spki == nullptr) {
    return sec1;
  }
  ManagedPointer key(spki);
  // The document names its own curve, so it has to be compared with the requested one here.
  if (auto checked = check_ec_key(key, nid); !checked) {
    return std::unexpected(checked.error());
  }
  return key;
}

namespace {

// The group and public point of an EC key object; both null for another key.
struct PublicPoint {
  const tessil::EC_GROUP* group = nullptr;
  const tessil::EC_POINT* point = nullptr;
};

// Both pointers are set or both are null, so callers test the group alone. They are borrowed from
// `key` and are valid only while that key object lives.
PublicPoint public_point_of(const ManagedPointer& key) {
  const tessil::EC_KEY* ec =
      key.id() == tessil::EVP_PKEY_EC ? tessil::EVP_PKEY_get0_EC_KEY(key.get()) : nullptr;
  if (ec == nullptr || tessil::EC_KEY_get0_group(ec) == nullptr ||
      tessil::EC_KEY_get0_public_key(ec) == nullptr) {
    return {};
  }
  return {tessil::EC_KEY_get0_group(ec), tessil::EC_KEY_get0_public_key(ec)};
}

// The compressed form is a prefix byte and x, the uncompressed one a prefix byte, x and y.
tessil::point_conversion_form_t form_of(bool compressed) {
  return compressed ? tessil::POINT_CONVERSION_COMPRESSED : tessil::POINT_CONVERSION_UNCOMPRESSED;
}

}  // namespace

std::expected<std::vector<uint8_t>, error::Unspecified> marshal_sec1_public_point(
    const ManagedPointer& key, bool compressed) {
  const auto [group, point] = public_point_of(key);
  if (group == nullptr) {
    return unspecified();
  }
  // Rounds the bit size up to whole bytes. For P-521 that is 66, giving 67 bytes compressed and
  // 133 uncompressed.
  const size_t field = (key.key_size_bits() + 7) / 8;
  TsCBB cbb(compressed ? field + 1 : 2 * field + 1);
  if (tessil::EC_POINT_point2cbb(cbb.get(), group, point, form_of(compressed), nullptr) != 1) {
    return unspecified();
  }
  return std::move(cbb).into_vec();
}

// Writes straight into the caller's memory. A buffer that is too short makes the encoder fail, and
// since nothing is rolled back, `out` should be treated as undefined after an error.
std::expected<size_t, error::Unspecified> marshal_sec1_public_point_into_buffer(
    std::span<uint8_t> out, const ManagedPointer& key, bool compressed) {
  const auto [group, point] = public_point_of(key);
  if (group == nullptr) {
    return unspecified();
  }
  tessil::CBB cbb;
  if (tessil::CBB_init_fixed(&cbb, out.data(), out.size()) != 1) {
    return unspecified();
  }
  const bool ok =
      tessil::EC_POINT_point2cbb(&cbb, group, point, form_of(compressed), nullptr) == 1 &&
      tessil::CBB_flush(&cbb) == 1;
  // The length is read after the flush and before the cleanup, because the cleanup ends the use of
  // `cbb`. Cleaning up a fixed builder does not free `out`.
  const size_t len = ok ? tessil::CBB_len(&cbb) : 0;
  tessil::CBB_cleanup(&cbb);
  if (!ok) {
    return unspecified();
  }
  return len;
}

// A move leaves data_ null in the source, so the block is released by just the last holder.
LcDer::~LcDer() { tessil::TESSIL_free(data_); }

std::expected<LcDer, error::Unspecified> ecdsa_fixed_to_der(AlgorithmID id,
                                                            std::span<const uint8_t> signature) {
  const size_t half = fixed_component_len(id);
  // The length must match exactly, since the split between r and s is found by position alone: for
  // P-256, r is bytes 0 to 31 and s is bytes 32 to 63.
  if (signature.size() != 2 * half) {
    return unspecified();
  }
  tessil::BIGNUM* r = tessil::BN_bin2bn(signature.data(), half, nullptr);
  tessil::BIGNUM* s = tessil::BN_bin2bn(signature.data() + half, half, nullptr);
  tessil::ECDSA_SIG* sig = r != nullptr && s != nullptr ? tessil::ECDSA_SIG_new() : nullptr;
  // ECDSA_SIG_set0 takes over r and s when it succeeds. In this branch they are still owned here,
  // so all three objects are freed; after it, freeing `sig` covers the numbers too.
  if (sig == nullptr || tessil::ECDSA_SIG_set0(sig, r, s) != 1) {
    tessil::BN_free(r);
    tessil::BN_free(s);
    tessil::ECDSA_SIG_free(sig);
    return unspecified();
  }
  uint8_t* der = nullptr;
  size_t len = 0;
  const int written = tessil::ECDSA_SIG_to_bytes(&der, &len, sig);
  tessil::ECDSA_SIG_free(sig);
  if (written != 1) {
    return unspecified();
  }
  // The library allocated `der`, so it goes to LcDer, whose destructor uses the matching free
  // function.
  return LcDer(der, len);
}

// The inverse of ecdsa_fixed_to_der. DER integers drop leading zeros, so each number is written at
// the end of its half and the zeros the vector was filled with become the padding.
std::expected<std::vector<uint8_t>, error::Unspecified> ecdsa_der_to_fixed(
    AlgorithmID id, std::span<const uint8_t> der) {
  const size_t half = fixed_component_len(id);
  tessil::ECDSA_SIG* sig = tessil::ECDSA_SIG_from_bytes(der.data(), der.size());
  if (sig == nullptr) {
    return unspecified();
  }
  const tessil::BIGNUM* r = tessil::ECDSA_SIG_get0_r(sig);
  const tessil::BIGNUM* s = tessil::ECDSA_SIG_get0_s(sig);
  const size_t r_len = tessil::BN_num_bytes(r), s_len = tessil::BN_num_bytes(s);
  // This check must come before the subtractions below: they are unsigned, and a longer number
  // would wrap the offset and write outside the vector.
  if (r_len > half || s_len > half) {
    tessil::ECDSA_SIG_free(sig);
    return unspecified();
  }
  std::vector<uint8_t> out(2 * half, 0);
  // With P-256 and r = 1, r_len is 1 and the byte lands at index 31; a one-byte s lands at index
  // 64 - 1 = 63.
  tessil::BN_bn2bin(r, out.data() + (half - r_len));
  tessil::BN_bn2bin(s, out.data() + (2 * half - s_len));
  tessil::ECDSA_SIG_free(sig);
  return out;
}

// Any key or format error is reduced to Unspecified, so the caller can't tell a bad key from a bad
// signature.
std::expected<void, error::Unspecified> EcdsaVerificationAlgorithm::verify_sig(
    std::span<const uint8_t> public_key, std::span<const uint8_t> message,
    std::span<const uint8_t> signature) const {
  note_key_work();
  auto key = parse_ec_public_key(public_key, curve_nid(id_));
  if (!key) {
    return unspecified();
  }
  if (format_ == EcdsaSignatureFormat::ASN1) {
    return key->verify_with(message, digest_, {}, signature);
  }
  // The key object's verifier takes DER, so a fixed signature is converted first. `der` owns the
  // bytes that as_ref() points to and has to outlive the call.
  auto der = ecdsa_fixed_to_der(id_, signature);
  if (!der) {
    return unspecified();
  }
  return key->verify_with(message, digest_, {}, der->as_ref());
}

std::expected<void, error::Unspecified> EcdsaVerificationAlgorithm::verify_digest_sig(
    std::span<const uint8_t> public_key, const digest::Digest& digest,
    std::span<const uint8_t> signature) const {
  // Refuses a digest made with another algorithm before doing any key parsing; a SHA-256 digest
  // passed to a SHA-384 set stops here.
  if (digest.algorithm().id != digest_->id) {
    return unspecified();
  }
  note_key_work();
  auto key = parse_ec_public_key(public_key, curve_nid(id_));
  if (!key) {
    return unspecified();
  }
  if (format_ == EcdsaSignatureFormat::ASN1) {
    return key->verify_digest_sig_with(digest.as_ref(), nullptr, {}, signature);
  }
  auto der = ecdsa_fixed_to_der(id_, signature);
  if (!der) {
    return unspecified();
  }
  return key->verify_digest_sig_with(digest.as_ref(), nullptr, {}, der->as_ref());
}

void EcdsaVerificationAlgorithm::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("EcdsaVerificationAlgorithm")
      .field_raw("id", curve_name(id_))
      .field_raw("digest", digest_name(digest_->id))
      .field_raw("sig_format", format_ == EcdsaSignatureFormat::ASN1 ? "ASN1" : "Fixed")
      .finish();
}

// Expects a key its callers have already found to be EC, then requires the algorithm's curve. The
// public point is encoded once here so that public_key() can return a view of stored bytes.
std::expected<EcdsaKeyPair, error::KeyRejected> EcdsaKeyPair::from_key(
    const EcdsaSigningAlgorithm& algorithm, ManagedPointer key) {
  const tessil::EC_KEY* ec = tessil::EVP_PKEY_get0_EC_KEY(key.get());
  const tessil::EC_GROUP* group = ec == nullptr ? nullptr : tessil::EC_KEY_get0_group(ec);
  if (group == nullptr) {
    return rejected(error::KeyRejected::unexpected_error());
  }
  if (tessil::EC_GROUP_get_curve_name(group) != curve_nid(algorithm.verification->id())) {
    return rejected(error::KeyRejected::wrong_algorithm());
  }
  auto public_key = marshal_sec1_public_point(key, false);
  if (!public_key) {
    return rejected(error::KeyRejected::unexpected_error());
  }
  // The second reference is taken before `key` is moved from. Calling share() inside the argument
  // list would leave its order against the move unspecified.
  ManagedPointer holder = key.share();
  return EcdsaKeyPair(algorithm, std::move(*public_key), std::move(holder), std::move(key));
}

std::expected<EcdsaKeyPair, error::KeyRejected> EcdsaKeyPair::from_pkcs8(
    const EcdsaSigningAlgorithm& algorithm, std::span<const uint8_t> pkcs8) {
  tessil::EVP_PKEY* parsed = parse_private_key_der(pkcs8);
  if (parsed == nullptr) {
    return rejected(error::KeyRejected::invalid_encoding());
  }
  // Ownership passes to the ManagedPointer before the type check, so a refused key is released on
  // return.
  ManagedPointer key(parsed);
  if (key.id() != tessil::EVP_PKEY_EC) {
    return rejected(error::KeyRejected::wrong_algorithm());
  }
  return from_key(algorithm, std::move(key));
}

// Prefers a PKCS#8 document holding an EC key and otherwise uses the RFC 5915 result. A PKCS#8 key
// of another type ends as UnexpectedError here, where from_pkcs8 reports WrongAlgorithm.
std::expected<EcdsaKeyPair, error::KeyRejected> EcdsaKeyPair::from_private_key_der(
    const EcdsaSigningAlgorithm& algorithm, std::span<const uint8_t> der) {
  tessil::EVP_PKEY* pkcs8 = parse_private_key_der(der);
  if (pkcs8 != nullptr && tessil::EVP_PKEY_id(pkcs8) != tessil::EVP_PKEY_EC) {
    tessil::EVP_PKEY_free(pkcs8);
    pkcs8 = nullptr;
  }
  // The RFC 5915 reading, tried as well; its error is the one reported when neither parses.
  std::expected<ManagedPointer, error::KeyRejected> sec1 =
      rejected(error::KeyRejected::unspecified());
  if (const tessil::EC_GROUP* group = group_of_nid(curve_nid(algorithm.verification->id()))) {
    tessil::CBS cbs;
    tessil::CBS_init(&cbs, der.data(), der.size());
    tessil::EC_KEY* ec = tessil::EC_KEY_parse_private_key(&cbs, group);
    // Bytes left after the ECPrivateKey count as a failed parse, so the input must be exactly one
    // structure.
    tessil::EVP_PKEY* wrapped = ec != nullptr && tessil::CBS_len(&cbs) == 0 ? tessil::EVP_PKEY_new()
                                                                           : nullptr;
    // The set1 call gives `wrapped` its own reference, so the local `ec` is released below on
    // success and failure alike.
    if (wrapped != nullptr && tessil::EVP_PKEY_set1_EC_KEY(wrapped, ec) == 1) {
      sec1 = ManagedPointer(wrapped);
    } else {
      tessil::EVP_PKEY_free(wrapped);
      sec1 = rejected(error::KeyRejected::unexpected_error());
    }
    tessil::EC_KEY_free(ec);
  }
  if (pkcs8 != nullptr) {
    return from_key(algorithm, ManagedPointer(pkcs8));
  }
  if (!sec1) {
    return std::unexpected(sec1.error());
  }
  return from_key(algorithm, std::move(*sec1));
}

std::expected<std::vector<uint8_t>, error::Unspecified> EcdsaKeyPair::sign(
    std::span<const uint8_t> message) const {
  const EcdsaVerificationAlgorithm& set = *algorithm_->verification;
  auto der = key_.sign_with(message, &set.digest(), {});
  // One test covers two cases: an error is passed on unchanged, and an ASN1 signature is already
  // in its final form.
  if (!der || set.sig_format() == EcdsaSignatureFormat::ASN1) {
    return der;
  }
  return ecdsa_der_to_fixed(set.id(), *der);
}

}  // namespace tessil_wrapper::signature
