/*
 * Parses a PKCS#8 private key, admits it if its type is Ed25519 and its size fits, and keeps its
 * raw public key beside two handles for later signing.
 */
#include "tessil_wrapper/ed25519.hpp"

#include "tessil/crypto/core/evp/evp.hpp"

namespace tessil_wrapper::signature {

std::expected<Ed25519KeyPair, error::KeyRejected> Ed25519KeyPair::from_pkcs8(
    std::span<const uint8_t> pkcs8) {
  tessil::EVP_PKEY* parsed = parse_private_key_der(pkcs8);
  if (parsed == nullptr) {
    return std::unexpected(error::KeyRejected::invalid_encoding());
  }
  ManagedPointer key(parsed);
  if (key.id() != tessil::EVP_PKEY_ED25519) {
    return std::unexpected(error::KeyRejected::wrong_algorithm());
  }
  const uint32_t bits = key.key_size_bits();
  // Sizes 253 to 256 pass, so 252 is too small and 257 too large.
  if (bits < 253) {
    return std::unexpected(error::KeyRejected::too_small());
  }
  if (bits > 256) {
    return std::unexpected(error::KeyRejected::too_large());
  }
  std::array<uint8_t, ED25519_PUBLIC_KEY_LEN> public_key{};
  size_t len = public_key.size();
  if (tessil::EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &len) != 1 ||
      len != public_key.size()) {
    return std::unexpected(error::KeyRejected::unspecified());
  }
  // The share must be taken before `key` is moved into the pair.
  ManagedPointer second = key.share();
  return Ed25519KeyPair(public_key, std::move(key), std::move(second));
}

std::expected<std::vector<uint8_t>, error::Unspecified> Ed25519KeyPair::sign(
    std::span<const uint8_t> message) const {
  // Ed25519 hashes the message itself, so no digest is passed.
  return key_.sign_with(message, nullptr, {});
}

}  // namespace tessil_wrapper::signature
