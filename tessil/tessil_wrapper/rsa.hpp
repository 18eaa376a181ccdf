#pragma once
// RSA keys of the wrapper layer: public keys from an RSAPublicKey or a SubjectPublicKeyInfo,
// the RSAPublicKey encoding of a key, and the RSA key pair a private key is loaded into.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/pkey.hpp"

namespace tessil_wrapper::signature {

// An RSAPublicKey DER (nothing may follow it) or a SubjectPublicKeyInfo of an RSA or RSA-PSS
// key; the RSAPublicKey reading wins when both parse.
std::expected<ManagedPointer, error::KeyRejected> parse_rsa_public_key(
    std::span<const uint8_t> bytes);

// The key's public half as an RSAPublicKey DER.
std::expected<std::vector<uint8_t>, error::Unspecified> encode_rsa_public_key_der(
    const ManagedPointer& key);

// An RSA private key of 2048 to 8192 bits and its RSAPublicKey encoding.
class KeyPair {
 public:
  // From an RSAPrivateKey DER.
  static std::expected<KeyPair, error::KeyRejected> from_der(std::span<const uint8_t> der);
  // From a key object of type RSA or RSA-PSS; refused (the object dropped) otherwise.
  static std::expected<KeyPair, error::KeyRejected> new_(ManagedPointer key);

  const ManagedPointer& key() const { return key_; }
  std::span<const uint8_t> public_key() const { return public_key_; }

 private:
  KeyPair(ManagedPointer key, std::vector<uint8_t> public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  ManagedPointer key_;
  std::vector<uint8_t> public_key_;
};

}  // namespace tessil_wrapper::signature
