/*
 * Converts RSA keys between DER and library key objects. Public keys are read in either of two
 * encodings, and private keys go through KeyPair::from_der into KeyPair::new_, which checks type
 * and size and stores the public encoding beside the key. Raw library pointers are freed by hand
 * on failure until a ManagedPointer takes them over.
 */
#include "tessil_wrapper/rsa.hpp"

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/mem.hpp"

namespace tessil_wrapper::signature {

namespace {

// Inclusive limits for key pairs only: 2048 bits passes and 2047 is refused. parse_rsa_public_key
// does not apply them.
constexpr uint32_t kMinBits = 2048;
constexpr uint32_t kMaxBits = 8192;

std::unexpected<error::KeyRejected> rejected(error::KeyRejected why) {
  return std::unexpected(why);
}

// A new key object holding `rsa` (taken over), or null.
tessil::EVP_PKEY* wrap_rsa(tessil::RSA* rsa) {
  tessil::EVP_PKEY* key = tessil::EVP_PKEY_new();
  // Assigning takes over rsa only on success, so a failure has to free both objects.
  if (key == nullptr || tessil::EVP_PKEY_assign_RSA(key, rsa) != 1) {
    tessil::EVP_PKEY_free(key);
    tessil::RSA_free(rsa);
    return nullptr;
  }
  return key;
}

bool is_rsa_type(int id) { return id == tessil::EVP_PKEY_RSA || id == tessil::EVP_PKEY_RSA_PSS; }

}  // namespace

std::expected<ManagedPointer, error::KeyRejected> parse_rsa_public_key(
    std::span<const uint8_t> bytes) {
  tessil::RSA* rsa = tessil::RSA_public_key_from_bytes(bytes.data(), bytes.size());
  tessil::EVP_PKEY* from_rsa = rsa == nullptr ? nullptr : wrap_rsa(rsa);
  // The second reading is tried even when the first succeeded, so its result has to be freed
  // before returning the first.
  tessil::EVP_PKEY* from_spki = parse_public_key_der(bytes);
  if (from_rsa != nullptr) {
    tessil::EVP_PKEY_free(from_spki);
    return ManagedPointer(from_rsa);
  }
  if (from_spki == nullptr) {
    return rejected(error::KeyRejected::invalid_encoding());
  }
  // Owned before the type check, so refusing another key type also releases the object.
  ManagedPointer key(from_spki);
  if (!is_rsa_type(key.id())) {
    return rejected(error::KeyRejected::wrong_algorithm());
  }
  return key;
}

std::expected<std::vector<uint8_t>, error::Unspecified> encode_rsa_public_key_der(
    const ManagedPointer& key) {
  // This pointer is borrowed from the key and must not be freed.
  const tessil::RSA* rsa = is_rsa_type(key.id()) ? tessil::EVP_PKEY_get0_RSA(key.get()) : nullptr;
  uint8_t* der = nullptr;
  size_t len = 0;
  if (rsa == nullptr || tessil::RSA_public_key_to_bytes(&der, &len, rsa) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // The library allocated der, so the bytes are copied out and the original is released with the
  // library's own free.
  std::vector<uint8_t> out(der, der + len);
  tessil::TESSIL_free(der);
  return out;
}

std::expected<KeyPair, error::KeyRejected> KeyPair::from_der(std::span<const uint8_t> der) {
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, der.data(), der.size());
  tessil::RSA* rsa = tessil::RSA_parse_private_key(&cbs);
  // Covers both a failed parse, where rsa is null, and a complete key with bytes after it.
  if (rsa == nullptr || tessil::CBS_len(&cbs) != 0) {
    tessil::RSA_free(rsa);
    return rejected(error::KeyRejected::unexpected_error());
  }
  tessil::EVP_PKEY* key = tessil::EVP_PKEY_new();
  if (key == nullptr) {
    tessil::RSA_free(rsa);
    return rejected(error::KeyRejected::unexpected_error());
  }
  if (tessil::EVP_PKEY_assign_RSA(key, rsa) != 1) {
    tessil::EVP_PKEY_free(key);
    tessil::RSA_free(rsa);
    return rejected(error::KeyRejected::unspecified());
  }
  return new_(ManagedPointer(key));
}

std::expected<KeyPair, error::KeyRejected> KeyPair::new_(ManagedPointer key) {
  if (!is_rsa_type(key.id())) {
    return rejected(error::KeyRejected::unspecified());
  }
  const uint32_t bits = key.key_size_bits();
  if (bits < kMinBits || bits > kMaxBits) {
    return rejected(error::KeyRejected::unspecified());
  }
  // Encoded while key still holds the object; the move into the pair comes afterwards.
  auto public_key = encode_rsa_public_key_der(key);
  if (!public_key) {
    return rejected(error::KeyRejected::unspecified());
  }
  return KeyPair(std::move(key), std::move(*public_key));
}

}  // namespace tessil_wrapper::signature
