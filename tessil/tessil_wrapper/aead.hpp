#pragma once
// AEAD keys of the wrapper layer: the algorithm descriptors, `UnboundKey` and its wrappers
// `LessSafeKey` and the direction-bound TLS record keys, the 12-byte `Nonce`, and
// `SymmetricCipherKey`, the raw block-cipher key of QUIC header protection.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil_wrapper/error.hpp"

TESSIL_BEGIN_NAMESPACE
struct evp_aead_ctx_st;
TESSIL_END_NAMESPACE

namespace tessil_wrapper::aead {

inline constexpr size_t NONCE_LEN = 12;
inline constexpr size_t TAG_LEN = 16;
inline constexpr size_t MAX_KEY_LEN = 32;

// N bytes that are overwritten with zeros when dropped; copies are wiped the same way.
template <size_t N>
class FixedLength {
 public:
  explicit FixedLength(const std::array<uint8_t, N>& value) : value_(value) {}
  FixedLength(const FixedLength&) = default;
  FixedLength& operator=(const FixedLength&) = default;
  ~FixedLength() { wipe(value_.data(), N); }
  const std::array<uint8_t, N>& get() const { return value_; }

 private:
  static void wipe(uint8_t* p, size_t n);
  std::array<uint8_t, N> value_;
};

void wipe_bytes(uint8_t* p, size_t n);

template <size_t N>
void FixedLength<N>::wipe(uint8_t* p, size_t n) {
  wipe_bytes(p, n);
}

// A nonce the caller promises never to use twice with one key.
class Nonce {
 public:
  static Nonce assume_unique_for_key(const std::array<uint8_t, NONCE_LEN>& value) {
    return Nonce(value);
  }
  // Exactly 12 bytes, or `Unspecified`.
  static std::expected<Nonce, error::Unspecified> try_assume_unique_for_key(
      std::span<const uint8_t> value);
  const std::array<uint8_t, NONCE_LEN>& as_ref() const { return value_.get(); }

 private:
  explicit Nonce(const std::array<uint8_t, NONCE_LEN>& value) : value_(value) {}
  FixedLength<NONCE_LEN> value_;
};

using Tag = std::array<uint8_t, TAG_LEN>;

// One byte naming an AEAD algorithm.
enum class AlgorithmID : uint8_t { AES_128_GCM = 0, AES_256_GCM = 2, CHACHA20_POLY1305 = 5 };

// The kind of a library context, with the numbers the provider uses for them.
enum class AeadKind : uint8_t {
  Aes128Gcm = 0,
  Aes256Gcm = 2,
  Aes128GcmTls12 = 7,
  Aes256GcmTls12 = 8,
  Aes128GcmTls13 = 9,
  Aes256GcmTls13 = 10,
  ChaCha20Poly1305 = 11,
};

// A key's kind and its library context (a library block, released with EVP_AEAD_CTX_free).
class AeadCtx {
 public:
  AeadCtx(AeadKind kind, tessil::evp_aead_ctx_st* ctx) : kind_(kind), ctx_(ctx) {}
  AeadCtx(AeadCtx&& other) noexcept : kind_(other.kind_), ctx_(other.ctx_) { other.ctx_ = nullptr; }
  AeadCtx& operator=(AeadCtx&& other) noexcept;
  AeadCtx(const AeadCtx&) = delete;
  AeadCtx& operator=(const AeadCtx&) = delete;
  ~AeadCtx();

  AeadKind kind() const { return kind_; }
  const tessil::evp_aead_ctx_st* get() const { return ctx_; }

 private:
  AeadKind kind_;
  tessil::evp_aead_ctx_st* ctx_;
};

struct Algorithm {
  std::expected<AeadCtx, error::Unspecified> (*init)(std::span<const uint8_t> key, size_t tag_len);
  size_t key_len;
  uint64_t max_input_len;
  AlgorithmID id;
};

std::expected<AeadCtx, error::Unspecified> init_128_aead(std::span<const uint8_t> key,
                                                         size_t tag_len);
std::expected<AeadCtx, error::Unspecified> init_256_aead(std::span<const uint8_t> key,
                                                         size_t tag_len);
std::expected<AeadCtx, error::Unspecified> init_chacha_aead(std::span<const uint8_t> key,
                                                            size_t tag_len);

inline constexpr Algorithm AES_128_GCM{init_128_aead, 16, UINT64_MAX, AlgorithmID::AES_128_GCM};
inline constexpr Algorithm AES_256_GCM{init_256_aead, 32, UINT64_MAX, AlgorithmID::AES_256_GCM};
inline constexpr Algorithm CHACHA20_POLY1305{init_chacha_aead, 32, UINT64_MAX,
                                             AlgorithmID::CHACHA20_POLY1305};

// A key bound to its algorithm; the nonce comes from the caller on every call.
class UnboundKey {
 public:
  static std::expected<UnboundKey, error::Unspecified> create(const Algorithm& algorithm,
                                                              std::span<const uint8_t> key);
  const Algorithm& algorithm() const { return *algorithm_; }
  AeadKind kind() const { return ctx_.kind(); }

  // Encrypts the buffer in place and appends the tag; returns the nonce used.
  std::expected<Nonce, error::Unspecified> seal_in_place_append_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::vector<uint8_t>& in_out) const;
  // Encrypts in place and returns the tag.
  std::expected<Tag, error::Unspecified> seal_in_place_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const;
  // Opens ciphertext then tag in place; the plaintext is the first (size − 16) bytes.
  std::expected<std::span<uint8_t>, error::Unspecified> open_within(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const;
  // Opens the ciphertext in place against a tag held elsewhere (a TLS engine hands the two over
  // apart); the plaintext is the whole buffer. On failure the buffer is zeroed.
  std::expected<std::span<uint8_t>, error::Unspecified> open_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out,
      std::span<const uint8_t> tag) const;

 private:
  friend class TlsRecordSealingKey;
  friend class TlsRecordOpeningKey;
  UnboundKey(const Algorithm& algorithm, AeadCtx ctx) : algorithm_(&algorithm), ctx_(std::move(ctx)) {}
  const Algorithm* algorithm_;
  AeadCtx ctx_;
};

class LessSafeKey {
 public:
  explicit LessSafeKey(UnboundKey key) : key_(std::move(key)) {}
  const Algorithm& algorithm() const { return key_.algorithm(); }
  std::expected<Nonce, error::Unspecified> seal_in_place_append_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::vector<uint8_t>& in_out) const {
    return key_.seal_in_place_append_tag(std::move(nonce), aad, in_out);
  }
  std::expected<Tag, error::Unspecified> seal_in_place_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
    return key_.seal_in_place_separate_tag(std::move(nonce), aad, in_out);
  }
  std::expected<std::span<uint8_t>, error::Unspecified> open_within(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
    return key_.open_within(std::move(nonce), aad, in_out);
  }
  std::expected<std::span<uint8_t>, error::Unspecified> open_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out,
      std::span<const uint8_t> tag) const {
    return key_.open_separate_tag(std::move(nonce), aad, in_out, tag);
  }

 private:
  UnboundKey key_;
};

enum class TlsProtocolId : uint8_t { TLS12, TLS13 };

// A record key for sealing only; its library context enforces the protocol's nonce order, so
// it belongs to one direction of one connection and one thread at a time.
class TlsRecordSealingKey {
 public:
  static std::expected<TlsRecordSealingKey, error::Unspecified> create(
      const Algorithm& algorithm, TlsProtocolId protocol, std::span<const uint8_t> key);
  const Algorithm& algorithm() const { return key_.algorithm(); }
  TlsProtocolId protocol() const { return protocol_; }
  AeadKind kind() const { return key_.kind(); }
  std::expected<Nonce, error::Unspecified> seal_in_place_append_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::vector<uint8_t>& in_out) {
    return key_.seal_in_place_append_tag(std::move(nonce), aad, in_out);
  }
  std::expected<Tag, error::Unspecified> seal_in_place_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) {
    return key_.seal_in_place_separate_tag(std::move(nonce), aad, in_out);
  }

 private:
  TlsRecordSealingKey(UnboundKey key, TlsProtocolId protocol)
      : key_(std::move(key)), protocol_(protocol) {}
  UnboundKey key_;
  TlsProtocolId protocol_;
};

// A record key for opening only.
class TlsRecordOpeningKey {
 public:
  static std::expected<TlsRecordOpeningKey, error::Unspecified> create(
      const Algorithm& algorithm, TlsProtocolId protocol, std::span<const uint8_t> key);
  const Algorithm& algorithm() const { return key_.algorithm(); }
  TlsProtocolId protocol() const { return protocol_; }
  AeadKind kind() const { return key_.kind(); }
  std::expected<std::span<uint8_t>, error::Unspecified> open_within(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) {
    return key_.open_within(std::move(nonce), aad, in_out);
  }
  std::expected<std::span<uint8_t>, error::Unspecified> open_separate_tag(
      Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out,
      std::span<const uint8_t> tag) {
    return key_.open_separate_tag(std::move(nonce), aad, in_out, tag);
  }

 private:
  TlsRecordOpeningKey(UnboundKey key, TlsProtocolId protocol)
      : key_(std::move(key)), protocol_(protocol) {}
  UnboundKey key_;
  TlsProtocolId protocol_;
};

// The raw key of QUIC header protection: both AES schedules, or the ChaCha20 key bytes. The
// schedules and key bytes are wiped when dropped.
class SymmetricCipherKey {
 public:
  struct Aes {
    tessil::AES_KEY enc_key;
    tessil::AES_KEY dec_key;
  };
  struct ChaCha20 {
    std::array<uint8_t, 32> key;
  };

  static std::expected<SymmetricCipherKey, error::Unspecified> aes128(std::span<const uint8_t> key);
  static std::expected<SymmetricCipherKey, error::Unspecified> aes256(std::span<const uint8_t> key);
  static std::expected<SymmetricCipherKey, error::Unspecified> chacha20(std::span<const uint8_t> key);

  SymmetricCipherKey(const SymmetricCipherKey& other) = default;
  SymmetricCipherKey& operator=(const SymmetricCipherKey& other) = default;
  ~SymmetricCipherKey();

  bool is_aes() const { return !std::holds_alternative<ChaCha20>(key_); }
  // The AES schedules (null for ChaCha20).
  const tessil::AES_KEY* encrypt_key() const;
  const tessil::AES_KEY* decrypt_key() const;
  // The ChaCha20 key (null for AES).
  const std::array<uint8_t, 32>* chacha20_key() const;

 private:
  struct Aes128 : Aes {};
  struct Aes256 : Aes {};
  explicit SymmetricCipherKey(std::variant<Aes128, Aes256, ChaCha20> key) : key_(key) {}
  static std::expected<SymmetricCipherKey, error::Unspecified> aes(std::span<const uint8_t> key,
                                                                  size_t len, bool wide);
  std::variant<Aes128, Aes256, ChaCha20> key_;
};

}  // namespace tessil_wrapper::aead
