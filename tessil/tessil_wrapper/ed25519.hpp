#pragma once
// An Ed25519 signing key held by the library, from a PKCS#8 document.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/pkey.hpp"

namespace tessil_wrapper::signature {

inline constexpr size_t ED25519_PUBLIC_KEY_LEN = 32;

class Ed25519KeyPair {
 public:
  static std::expected<Ed25519KeyPair, error::KeyRejected> from_pkcs8(
      std::span<const uint8_t> pkcs8);

  std::span<const uint8_t> public_key() const { return public_key_; }
  const ManagedPointer& key() const { return key_; }
  // The 64-byte signature of `message`.
  std::expected<std::vector<uint8_t>, error::Unspecified> sign(
      std::span<const uint8_t> message) const;

 private:
  Ed25519KeyPair(std::array<uint8_t, ED25519_PUBLIC_KEY_LEN> public_key, ManagedPointer key,
                 ManagedPointer public_holder)
      : public_key_(public_key), key_(std::move(key)), public_holder_(std::move(public_holder)) {}
  std::array<uint8_t, ED25519_PUBLIC_KEY_LEN> public_key_;
  ManagedPointer key_;
  ManagedPointer public_holder_;  // the public key's own reference to the same object
};

}  // namespace tessil_wrapper::signature
