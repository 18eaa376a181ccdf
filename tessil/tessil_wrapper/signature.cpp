/*
 * Checks RSA and Ed25519 signatures against public keys given as bytes, and defines the constant
 * parameter sets that select digest, padding and key size. An RSA check parses the key, tests its
 * modulus size and hands over to ManagedPointer; Ed25519 chooses a key reading by length and does
 * the same without a digest. Parse, range and signature failures all become Unspecified. The sets
 * also carry an index into a name table for debug output.
 */
#include "tessil_wrapper/signature.hpp"

#include <array>

#include "base/debug.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil_wrapper/pkey.hpp"
#include "tessil_wrapper/rsa.hpp"

namespace tessil_wrapper::signature {

namespace {

std::unexpected<error::Unspecified> unspecified() { return std::unexpected(error::Unspecified{}); }

}  // namespace

// The hook is a weak symbol, so its address is null unless some binary defines it, and the test
// keeps that case from calling through null.
void note_key_work() {
  if (key_work_for_testing != nullptr) {
    key_work_for_testing();
  }
}

namespace {

// Indexed by RsaParameters' id, so reordering or inserting entries would change the names printed
// for existing sets.
constexpr std::array<std::string_view, 11> kRsaVerificationNames = {
    "RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY",
    "RSA_PKCS1_2048_8192_SHA256",
    "RSA_PKCS1_2048_8192_SHA384",
    "RSA_PKCS1_2048_8192_SHA512",
    "RSA_PKCS1_3072_8192_SHA384",
    "RSA_PSS_2048_8192_SHA256",
    "RSA_PSS_2048_8192_SHA384",
    "RSA_PSS_2048_8192_SHA512",
};

// Indexed by RsaSignatureEncoding's id, a numbering separate from the table above: 4 is
// RSA_PKCS1_SHA384 here but RSA_PKCS1_2048_8192_SHA256 there.
constexpr std::array<std::string_view, 6> kRsaEncodingNames = {
    "RSA_PSS_SHA256",   "RSA_PSS_SHA384",   "RSA_PSS_SHA512",
    "RSA_PKCS1_SHA256", "RSA_PKCS1_SHA384", "RSA_PKCS1_SHA512",
};

void write_braced(base::DebugFormatter& f, std::string_view name) {
  f.write("{ ");
  f.write(name);
  f.write(" }");
}

// The set's key, parsed and inside the set's modulus sizes.
std::expected<ManagedPointer, error::Unspecified> rsa_key_in_range(
    const RsaParameters& set, std::span<const uint8_t> public_key) {
  // Reported before parsing, so keys that turn out malformed or outside the size range are counted
  // too.
  note_key_work();
  auto key = parse_rsa_public_key(public_key);
  if (!key) {
    return unspecified();
  }
  const uint32_t bits = key->key_size_bits();
  // Both ends are accepted: for a 2048 to 8192 set, a 2048-bit key passes and a 1024-bit one is
  // refused.
  if (bits < set.min_bits() || bits > set.max_bits()) {
    return unspecified();
  }
  return std::move(*key);
}

}  // namespace

// The last argument must match the position in kRsaVerificationNames. The ids jump from 6 to 8
// because entry 7 is the 3072-bit name, which has no set here.
const RsaParameters RSA_PKCS1_2048_8192_SHA256(digest::SHA256, RsaPadding::PKCS1, 2048, 8192, 4);
const RsaParameters RSA_PKCS1_2048_8192_SHA384(digest::SHA384, RsaPadding::PKCS1, 2048, 8192, 5);
const RsaParameters RSA_PKCS1_2048_8192_SHA512(digest::SHA512, RsaPadding::PKCS1, 2048, 8192, 6);
const RsaParameters RSA_PSS_2048_8192_SHA256(digest::SHA256, RsaPadding::PSS, 2048, 8192, 8);
const RsaParameters RSA_PSS_2048_8192_SHA384(digest::SHA384, RsaPadding::PSS, 2048, 8192, 9);
const RsaParameters RSA_PSS_2048_8192_SHA512(digest::SHA512, RsaPadding::PSS, 2048, 8192, 10);

const RsaSignatureEncoding RSA_PSS_SHA256{&digest::SHA256, RsaPadding::PSS, 0};
const RsaSignatureEncoding RSA_PSS_SHA384{&digest::SHA384, RsaPadding::PSS, 1};
const RsaSignatureEncoding RSA_PSS_SHA512{&digest::SHA512, RsaPadding::PSS, 2};
const RsaSignatureEncoding RSA_PKCS1_SHA256{&digest::SHA256, RsaPadding::PKCS1, 3};
const RsaSignatureEncoding RSA_PKCS1_SHA384{&digest::SHA384, RsaPadding::PKCS1, 4};
const RsaSignatureEncoding RSA_PKCS1_SHA512{&digest::SHA512, RsaPadding::PKCS1, 5};

std::string_view rsa_verification_name(uint8_t id) {
  // The bound check keeps an unknown id from reading past the table; 10 is the last valid one and
  // 11 gives an empty name.
  return id < kRsaVerificationNames.size() ? kRsaVerificationNames[id] : std::string_view();
}

std::expected<void, error::Unspecified> RsaParameters::verify_sig(
    std::span<const uint8_t> public_key, std::span<const uint8_t> message,
    std::span<const uint8_t> signature) const {
  auto key = rsa_key_in_range(*this, public_key);
  if (!key) {
    return unspecified();
  }
  return key->verify(message, digest_, padding_ == RsaPadding::PSS, signature);
}

std::expected<void, error::Unspecified> RsaParameters::verify_digest_sig(
    std::span<const uint8_t> public_key, const digest::Digest& digest,
    std::span<const uint8_t> signature) const {
  // A digest made with another algorithm is refused before the key is parsed, so this case is not
  // reported to note_key_work.
  if (digest.algorithm().id != digest_->id) {
    return unspecified();
  }
  auto key = rsa_key_in_range(*this, public_key);
  if (!key) {
    return unspecified();
  }
  return key->verify_digest_sig(digest.as_ref(), digest_, padding_ == RsaPadding::PSS, signature);
}

void RsaParameters::fmt_debug(base::DebugFormatter& f) const {
  write_braced(f, rsa_verification_name(id_));
}

void RsaSignatureEncoding::fmt_debug(base::DebugFormatter& f) const {
  write_braced(f, id < kRsaEncodingNames.size() ? kRsaEncodingNames[id] : std::string_view());
}

const EdDSAParameters ED25519;

std::expected<void, error::Unspecified> EdDSAParameters::verify_sig(
    std::span<const uint8_t> public_key, std::span<const uint8_t> message,
    std::span<const uint8_t> signature) const {
  note_key_work();
  tessil::EVP_PKEY* key = nullptr;
  // Exactly 32 bytes are taken as the raw key. A SubjectPublicKeyInfo for Ed25519 is longer, at 44
  // bytes, so the length alone separates the two forms.
  if (public_key.size() == 32) {
    key = tessil::EVP_PKEY_new_raw_public_key(tessil::EVP_PKEY_ED25519, nullptr,
                                              public_key.data(), public_key.size());
  } else {
    key = parse_public_key_der(public_key);
    // A SubjectPublicKeyInfo can carry another key type; such a key is freed and nulled so that it
    // fails like an unparsable one.
    if (key != nullptr && tessil::EVP_PKEY_id(key) != tessil::EVP_PKEY_ED25519) {
      tessil::EVP_PKEY_free(key);
      key = nullptr;
    }
  }
  // Both readings meet here: null becomes Unspecified, and a real key is released when held goes
  // out of scope.
  auto held = ManagedPointer::from(key);
  if (!held) {
    return unspecified();
  }
  // No digest and an empty step, because Ed25519 hashes the message itself and has no padding to
  // set.
  return held->verify_with(message, nullptr, {}, signature);
}

// Refuses without looking at its arguments, so no key is parsed and note_key_work is not called.
std::expected<void, error::Unspecified> EdDSAParameters::verify_digest_sig(
    std::span<const uint8_t>, const digest::Digest&, std::span<const uint8_t>) const {
  return unspecified();
}

void EdDSAParameters::fmt_debug(base::DebugFormatter& f) const { f.write("EdDSAParameters"); }

}  // namespace tessil_wrapper::signature
