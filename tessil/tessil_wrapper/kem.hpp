#pragma once
// Key encapsulation of the wrapper layer: ML-KEM-768 (FIPS 203) decapsulation and
// encapsulation keys, ciphertexts and shared secrets. Secrets and owned ciphertexts live in
// library blocks and are wiped when released.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <variant>

#include "tessil_wrapper/buffer.hpp"
#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/pkey.hpp"

namespace tessil_wrapper::kem {

enum class AlgorithmID : uint16_t {
  ML_KEM_768 = 1,
};

struct Algorithm {
  size_t decapsulate_key_size;
  size_t encapsulate_key_size;
  size_t ciphertext_size;
  size_t shared_secret_size;
  AlgorithmID id;
  // The library's parameter-set number.
  int nid() const;
  friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.id == b.id; }
};

inline constexpr Algorithm ML_KEM_768{2400, 1184, 1088, 32, AlgorithmID::ML_KEM_768};

// Ciphertext bytes, borrowed from the caller or owned (and wiped when released).
class Ciphertext {
 public:
  static Ciphertext borrowed(std::span<const uint8_t> bytes) { return Ciphertext(bytes); }
  static Ciphertext owned(Buffer bytes) { return Ciphertext(std::move(bytes)); }
  std::span<const uint8_t> as_ref() const;
  bool is_owned() const { return std::holds_alternative<Buffer>(bytes_); }

 private:
  explicit Ciphertext(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  explicit Ciphertext(Buffer bytes) : bytes_(std::move(bytes)) {}
  std::variant<std::span<const uint8_t>, Buffer> bytes_;
};

// A shared secret, wiped when dropped.
class SharedSecret {
 public:
  explicit SharedSecret(Buffer bytes) : bytes_(std::move(bytes)) {}
  std::span<const uint8_t> as_ref() const { return bytes_.as_ref(); }

 private:
  Buffer bytes_;
};

class EncapsulationKey {
 public:
  // A peer's encapsulation key from its raw bytes (exactly the algorithm's length).
  static std::expected<EncapsulationKey, error::KeyRejected> new_(const Algorithm& algorithm,
                                                                  std::span<const uint8_t> bytes);
  EncapsulationKey(const Algorithm& algorithm, ManagedPointer key)
      : algorithm_(&algorithm), key_(std::move(key)) {}

  const Algorithm& algorithm() const { return *algorithm_; }
  const ManagedPointer& key() const { return key_; }
  // The raw encapsulation key.
  std::expected<Buffer, error::Unspecified> key_bytes() const;
  // A fresh ciphertext for the holder of the decapsulation key, and the secret it carries.
  std::expected<std::pair<Ciphertext, SharedSecret>, error::Unspecified> encapsulate() const;

 private:
  const Algorithm* algorithm_;
  ManagedPointer key_;
};

class DecapsulationKey {
 public:
  static std::expected<DecapsulationKey, error::Unspecified> generate(const Algorithm& algorithm);
  DecapsulationKey(const Algorithm& algorithm, ManagedPointer key)
      : algorithm_(&algorithm), key_(std::move(key)) {}

  const Algorithm& algorithm() const { return *algorithm_; }
  const ManagedPointer& key() const { return key_; }
  // The matching encapsulation key, sharing the key object.
  EncapsulationKey encapsulation_key() const { return EncapsulationKey(*algorithm_, key_.share()); }
  // The secret in `ciphertext`; an owned ciphertext is wiped whatever the outcome.
  std::expected<SharedSecret, error::Unspecified> decapsulate(Ciphertext ciphertext) const;

 private:
  const Algorithm* algorithm_;
  ManagedPointer key_;
};

}  // namespace tessil_wrapper::kem
