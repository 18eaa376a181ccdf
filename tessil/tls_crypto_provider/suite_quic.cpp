// The QUIC packet and header-protection keys of the TLS 1.3 suites (RFC 9001). The program has
// no QUIC transport: these are never called, only tested.

#include <cstring>

#include "tessil/crypto/chacha/chacha.hpp"
#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::suite {

namespace wa = tessil_wrapper::aead;
using detail::guarded;
using detail::wrapper_nonce;

// The IV is wiped when the owning key goes away. Moving a QuicPacketKey passes on the pointer
// alone, so the Impl stays in place; the moved-from key has none and may only be destroyed or
// assigned to.
struct QuicPacketKey::Impl {
  wa::LessSafeKey key;
  Nonce iv;
  ~Impl() { tessil::TESSIL_cleanse(iv.data(), iv.size()); }
};

QuicPacketKey::QuicPacketKey(Aead aead, std::unique_ptr<Impl> impl) : aead_(aead), impl_(std::move(impl)) {}
QuicPacketKey::QuicPacketKey(QuicPacketKey&&) noexcept = default;
QuicPacketKey& QuicPacketKey::operator=(QuicPacketKey&&) noexcept = default;
QuicPacketKey::~QuicPacketKey() = default;

Result<QuicPacketKey> QuicPacketKey::create(Aead aead, Bytes key, Bytes iv) {
  // The IV length must be settled before the copy below, which reads exactly 12 bytes from it.
  if (iv.size() != kNonceLen || key.size() != aead_key_len(aead)) {
    return fault(Reason::InvalidArgument, "wrong key or IV length");
  }
  return guarded([&]() -> Result<QuicPacketKey> {
    auto k = wa::UnboundKey::create(detail::aead_of(aead), key);
    if (!k) {
      tessil::ERR_clear_error();
      return fault(Reason::InternalFault, "Unable to make the packet key");
    }
    Nonce n{};
    std::memcpy(n.data(), iv.data(), kNonceLen);
    return QuicPacketKey(aead, std::unique_ptr<Impl>(new Impl{wa::LessSafeKey(std::move(*k)), n}));
  });
}

// The packet number goes into bytes 4 to 11 and the path into bytes 0 to 3, both big-endian, so
// the two never overlap and each pair gives a different nonce under one IV. Path 1 with packet
// 0x0102 flips bits in bytes 3, 10 and 11 only. Path 0 changes nothing, which is why encrypt and
// decrypt can pass it for a connection with a single path.
Nonce QuicPacketKey::nonce(uint32_t path_id, uint64_t packet_number) const {
  Nonce n = record_nonce(impl_->iv, packet_number);
  for (int i = 0; i < 4; i++) n[i] ^= static_cast<uint8_t>(path_id >> (24 - 8 * i));
  return n;
}

Result<Tag> QuicPacketKey::encrypt(uint64_t packet_number, Bytes header, std::span<uint8_t> payload) const {
  return encrypt_for_path(0, packet_number, header, payload);
}

Result<Tag> QuicPacketKey::encrypt_for_path(uint32_t path_id, uint64_t packet_number, Bytes header,
                                            std::span<uint8_t> payload) const {
  // An oversized payload is turned away before the cipher runs, so it is still plaintext when the
  // fault returns.
  if (payload.size() > detail::aead_of(aead_).max_input_len) return fault(Reason::EncryptError);
  auto tag = impl_->key.seal_in_place_separate_tag(wrapper_nonce(nonce(path_id, packet_number)), header, payload);
  if (!tag) {
    tessil::ERR_clear_error();
    return fault(Reason::EncryptError);
  }
  return *tag;
}

Result<std::span<uint8_t>> QuicPacketKey::decrypt(uint64_t packet_number, Bytes header,
                                                  std::span<uint8_t> payload) const {
  return decrypt_for_path(0, packet_number, header, payload);
}

Result<std::span<uint8_t>> QuicPacketKey::decrypt_for_path(uint32_t path_id, uint64_t packet_number, Bytes header,
                                                           std::span<uint8_t> payload) const {
  // The path and packet number must be the ones used for sealing, since they rebuild the nonce; a
  // mismatch there or in the header makes authentication fail and ends as DecryptError.
  auto opened = impl_->key.open_within(wrapper_nonce(nonce(path_id, packet_number)), header, payload);
  if (!opened) {
    tessil::ERR_clear_error();
    return fault(Reason::DecryptError);
  }
  return *opened;
}

// The two limits are only reported. Nothing in this class counts packets or failed openings, so
// the caller has to keep both counts and replace the key in time.
uint64_t QuicPacketKey::confidentiality_limit() const {
  return aead_ == Aead::ChaCha20Poly1305 ? UINT64_MAX : uint64_t{1} << 23;
}

uint64_t QuicPacketKey::integrity_limit() const {
  return aead_ == Aead::ChaCha20Poly1305 ? uint64_t{1} << 36 : uint64_t{1} << 52;
}

struct QuicHeaderProtectionKey::Impl {
  wa::SymmetricCipherKey key;
};

QuicHeaderProtectionKey::QuicHeaderProtectionKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuicHeaderProtectionKey::QuicHeaderProtectionKey(QuicHeaderProtectionKey&&) noexcept = default;
QuicHeaderProtectionKey& QuicHeaderProtectionKey::operator=(QuicHeaderProtectionKey&&) noexcept = default;
QuicHeaderProtectionKey::~QuicHeaderProtectionKey() = default;

Result<QuicHeaderProtectionKey> QuicHeaderProtectionKey::create(Aead aead, Bytes key) {
  return guarded([&]() -> Result<QuicHeaderProtectionKey> {
    // The third branch takes whatever is not AES-GCM, so a new Aead value would silently get a
    // ChaCha20 key here. The key length is judged by the chosen factory, whose empty result
    // becomes InvalidArgument.
    auto k = aead == Aead::Aes128Gcm   ? wa::SymmetricCipherKey::aes128(key)
             : aead == Aead::Aes256Gcm ? wa::SymmetricCipherKey::aes256(key)
                                       : wa::SymmetricCipherKey::chacha20(key);
    if (!k) return fault(Reason::InvalidArgument, "wrong key length");
    return QuicHeaderProtectionKey(std::unique_ptr<Impl>(new Impl{*k}));
  });
}

Result<std::array<uint8_t, 5>> QuicHeaderProtectionKey::mask(Bytes sample) const {
  if (sample.size() != kQuicSampleLen) return fault(Reason::General, "sample of invalid length");
  std::array<uint8_t, 16> block{};
  // Which cipher to run is read from the key itself: an AES key schedule is present only for the
  // two AES suites, and its absence means ChaCha20.
  if (const tessil::AES_KEY* aes = impl_->key.encrypt_key()) {
    tessil::AES_ecb_encrypt(sample.data(), block.data(), aes, tessil::AES_ENCRYPT);
  } else {
    // The sample's first 4 bytes are the block counter (little-endian), the rest the nonce.
    const uint32_t counter = static_cast<uint32_t>(sample[0]) | static_cast<uint32_t>(sample[1]) << 8 |
                             static_cast<uint32_t>(sample[2]) << 16 | static_cast<uint32_t>(sample[3]) << 24;
    const std::array<uint8_t, 16> zeros{};
    // Encrypting zeros yields the bare keystream, which is the mask. A sample starting 01 00 00 00
    // selects block 1, and its remaining 12 bytes are exactly the nonce.
    tessil::CRYPTO_chacha_20(block.data(), zeros.data(), zeros.size(), impl_->key.chacha20_key()->data(),
                             sample.data() + 4, counter);
  }
  // Byte 0 is for the header's first byte and bytes 1 to 4 for the packet number. The rest of the
  // block is not needed and is wiped with it.
  std::array<uint8_t, 5> out;
  std::memcpy(out.data(), block.data(), out.size());
  tessil::TESSIL_cleanse(block.data(), block.size());
  return out;
}

Result<void> QuicHeaderProtectionKey::xor_mask(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number,
                                               bool removing) const {
  if (packet_number.size() > 4) return fault(Reason::General, "packet number too long");
  // Both refusals come before the first write, so a fault leaves the header as it was.
  auto m = mask(sample);
  if (!m) return std::unexpected(m.error());
  // A set top bit means a long header, where the low 4 bits are protected; a short header has 5.
  // The top bit itself is never masked, so applying and removing make the same choice.
  const uint8_t bits = (first & 0x80) != 0 ? 0x0f : 0x1f;
  // The packet-number length comes from the unprotected first byte.
  size_t pn_len = static_cast<size_t>(first & 0x03) + 1;
  first ^= static_cast<uint8_t>((*m)[0] & bits);
  // When removing, the length read above came from masked bits and must be read again. Take first
  // = 0xC1 and a mask byte of 0x2E: applying uses length 2 and gives 0xC1 ^ 0x0E = 0xCF. Removing
  // starts from 0xCF, which would suggest 4, restores 0xC1 and gets 2 again.
  if (removing) pn_len = static_cast<size_t>(first & 0x03) + 1;
  // Stops at the shorter of the encoded length and the span, so a caller removing protection can
  // pass all 4 possible bytes and only the real packet number is changed.
  for (size_t i = 0; i < pn_len && i < packet_number.size(); i++) packet_number[i] ^= (*m)[i + 1];
  return {};
}

Result<void> QuicHeaderProtectionKey::apply(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number) const {
  return xor_mask(sample, first, packet_number, false);
}

Result<void> QuicHeaderProtectionKey::remove(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number) const {
  return xor_mask(sample, first, packet_number, true);
}

}  // namespace tls_crypto_provider::suite
