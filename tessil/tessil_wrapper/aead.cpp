/*
 * Wraps the library's AEAD contexts and raw cipher keys in owning types that report failure as
 * error::Unspecified, without a cause. A context is allocated, initialised for one algorithm and
 * handed to an AeadCtx, which frees it; UnboundKey pairs that with the algorithm's limits and
 * seals or opens buffers in place. TLS record keys take a separate path that also fixes the
 * protocol version and the direction. SymmetricCipherKey stands apart and holds expanded AES
 * schedules or a raw ChaCha20 key, wiped on destruction.
 */
#include "tessil_wrapper/aead.hpp"

#include <cstring>

#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/mem.hpp"

namespace tessil_wrapper::aead {

void wipe_bytes(uint8_t* p, size_t n) { tessil::TESSIL_cleanse(p, n); }

// Only the length is checked. That the value is never reused with the same key is the caller's
// promise.
std::expected<Nonce, error::Unspecified> Nonce::try_assume_unique_for_key(
    std::span<const uint8_t> value) {
  if (value.size() != NONCE_LEN) {
    return std::unexpected(error::Unspecified{});
  }
  std::array<uint8_t, NONCE_LEN> bytes;
  std::memcpy(bytes.data(), value.data(), NONCE_LEN);
  Nonce out(bytes);
  // Nonce holds its own copy by now, so the local one is cleared.
  wipe_bytes(bytes.data(), bytes.size());
  return out;
}

AeadCtx& AeadCtx::operator=(AeadCtx&& other) noexcept {
  // Without this test, self-assignment would free the context and then lose the pointer.
  if (this != &other) {
    tessil::EVP_AEAD_CTX_free(ctx_);
    kind_ = other.kind_;
    ctx_ = other.ctx_;
    // Ownership moves with the pointer: clearing the source keeps its destructor from freeing the
    // same context again.
    other.ctx_ = nullptr;
  }
  return *this;
}

AeadCtx::~AeadCtx() { tessil::EVP_AEAD_CTX_free(ctx_); }

namespace {

using Init = std::expected<AeadCtx, error::Unspecified>;

// Returns null when allocation fails. Zeroing comes before initialisation so that a context whose
// init failed can still be passed to EVP_AEAD_CTX_free.
tessil::EVP_AEAD_CTX* new_zeroed_ctx() {
  auto* ctx = static_cast<tessil::EVP_AEAD_CTX*>(tessil::TESSIL_malloc(sizeof(tessil::EVP_AEAD_CTX)));
  if (ctx != nullptr) {
    tessil::EVP_AEAD_CTX_zero(ctx);
  }
  return ctx;
}

Init init_aead(AeadKind kind, const tessil::EVP_AEAD* aead, size_t key_len,
               std::span<const uint8_t> key, size_t tag_len) {
  // The length is checked before anything is allocated, so this return has nothing to release.
  if (key.size() != key_len) {
    return std::unexpected(error::Unspecified{});
  }
  tessil::EVP_AEAD_CTX* ctx = new_zeroed_ctx();
  if (ctx == nullptr) {
    return std::unexpected(error::Unspecified{});
  }
  if (tessil::EVP_AEAD_CTX_init(ctx, aead, key.data(), key.size(), tag_len, nullptr) != 1) {
    // No AeadCtx owns the context yet, so the failure path frees it by hand.
    tessil::EVP_AEAD_CTX_free(ctx);
    return std::unexpected(error::Unspecified{});
  }
  return AeadCtx(kind, ctx);
}

// The TLS record kind of a descriptor and protocol, with its library AEAD.
struct RecordKind {
  AeadKind kind;
  const tessil::EVP_AEAD* aead;
  size_t key_len;
};

// Any protocol other than TLS12 gets the TLS 1.3 variant. AES_256_GCM with TLS12, for example,
// yields Aes256GcmTls12 and a 32-byte key; algorithms without a record variant here, ChaCha20
// included, are refused.
std::expected<RecordKind, error::Unspecified> record_kind(AlgorithmID id, TlsProtocolId protocol) {
  const bool tls12 = protocol == TlsProtocolId::TLS12;
  switch (id) {
    case AlgorithmID::AES_128_GCM:
      return tls12 ? RecordKind{AeadKind::Aes128GcmTls12, tessil::EVP_aead_aes_128_gcm_tls12(), 16}
                   : RecordKind{AeadKind::Aes128GcmTls13, tessil::EVP_aead_aes_128_gcm_tls13(), 16};
    case AlgorithmID::AES_256_GCM:
      return tls12 ? RecordKind{AeadKind::Aes256GcmTls12, tessil::EVP_aead_aes_256_gcm_tls12(), 32}
                   : RecordKind{AeadKind::Aes256GcmTls13, tessil::EVP_aead_aes_256_gcm_tls13(), 32};
    default:
      return std::unexpected(error::Unspecified{});
  }
}

// A record key's context, initialised for one direction only.
Init record_ctx(const Algorithm& algorithm, TlsProtocolId protocol, std::span<const uint8_t> key,
                tessil::evp_aead_direction_t direction) {
  const auto kind = record_kind(algorithm.id, protocol);
  // The order matters: kind may be read only after it is known to hold a value.
  if (!kind || key.size() != kind->key_len) {
    return std::unexpected(error::Unspecified{});
  }
  tessil::EVP_AEAD_CTX* ctx = new_zeroed_ctx();
  if (ctx == nullptr) {
    return std::unexpected(error::Unspecified{});
  }
  if (tessil::EVP_AEAD_CTX_init_with_direction(ctx, kind->aead, key.data(), key.size(), TAG_LEN,
                                               direction) != 1) {
    tessil::EVP_AEAD_CTX_free(ctx);
    return std::unexpected(error::Unspecified{});
  }
  return AeadCtx(kind->kind, ctx);
}

}  // namespace

// This and the next two initialisers share one signature and differ in kind, library AEAD and key
// length: 16 bytes here, 32 in the others.
Init init_128_aead(std::span<const uint8_t> key, size_t tag_len) {
  return init_aead(AeadKind::Aes128Gcm, tessil::EVP_aead_aes_128_gcm(), 16, key, tag_len);
}

Init init_256_aead(std::span<const uint8_t> key, size_t tag_len) {
  return init_aead(AeadKind::Aes256Gcm, tessil::EVP_aead_aes_256_gcm(), 32, key, tag_len);
}

Init init_chacha_aead(std::span<const uint8_t> key, size_t tag_len) {
  return init_aead(AeadKind::ChaCha20Poly1305, tessil::EVP_aead_chacha20_poly1305(), 32, key,
                   tag_len);
}

std::expected<UnboundKey, error::Unspecified> UnboundKey::create(const Algorithm& algorithm,
                                                                 std::span<const uint8_t> key) {
  // The algorithm's own init function chooses the cipher and checks the key, and its error is
  // passed on unchanged.
  auto ctx = algorithm.init(key, TAG_LEN);
  if (!ctx) {
    return std::unexpected(ctx.error());
  }
  return UnboundKey(algorithm, std::move(*ctx));
}

// Encrypts over the plaintext and lets the vector grow by TAG_LEN for the tag. The nonce is handed
// back on success, so the caller can send it along.
std::expected<Nonce, error::Unspecified> UnboundKey::seal_in_place_append_tag(
    Nonce nonce, std::span<const uint8_t> aad, std::vector<uint8_t>& in_out) const {
  const size_t plaintext_len = in_out.size();
  if (plaintext_len > algorithm_->max_input_len) {
    return std::unexpected(error::Unspecified{});
  }
  // Growing may move the storage, so data() is taken only afterwards, in the seal call.
  in_out.resize(plaintext_len + TAG_LEN, 0);
  size_t out_len = 0;
  if (tessil::EVP_AEAD_CTX_seal(ctx_.get(), in_out.data(), &out_len, plaintext_len + TAG_LEN,
                                nonce.as_ref().data(), NONCE_LEN, in_out.data(), plaintext_len,
                                aad.data(), aad.size()) != 1) {
    // Puts the length back to that of the plaintext; the contents are not restored.
    in_out.resize(plaintext_len);
    return std::unexpected(error::Unspecified{});
  }
  return nonce;
}

// The buffer keeps its size, as the ciphertext is as long as the plaintext and the tag is returned
// apart. A tag of any length but TAG_LEN counts as failure, because the caller gets a fixed-size
// array.
std::expected<Tag, error::Unspecified> UnboundKey::seal_in_place_separate_tag(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
  if (in_out.size() > algorithm_->max_input_len) {
    return std::unexpected(error::Unspecified{});
  }
  Tag tag{};
  size_t tag_len = 0;
  if (tessil::EVP_AEAD_CTX_seal_scatter(ctx_.get(), in_out.data(), tag.data(), &tag_len, TAG_LEN,
                                        nonce.as_ref().data(), NONCE_LEN, in_out.data(),
                                        in_out.size(), nullptr, 0, aad.data(), aad.size()) != 1 ||
      tag_len != TAG_LEN) {
    return std::unexpected(error::Unspecified{});
  }
  return tag;
}

std::expected<std::span<uint8_t>, error::Unspecified> UnboundKey::open_within(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out) const {
  // Must precede the subtraction, which would wrap for a shorter buffer. A buffer of exactly
  // TAG_LEN bytes is a valid empty message with ciphertext_len 0.
  if (in_out.size() < TAG_LEN) {
    return std::unexpected(error::Unspecified{});
  }
  const size_t ciphertext_len = in_out.size() - TAG_LEN;
  if (ciphertext_len > algorithm_->max_input_len) {
    return std::unexpected(error::Unspecified{});
  }
  size_t out_len = 0;
  // The input is ciphertext and tag together, while the output may take up only the ciphertext
  // part.
  if (tessil::EVP_AEAD_CTX_open(ctx_.get(), in_out.data(), &out_len, ciphertext_len,
                                nonce.as_ref().data(), NONCE_LEN, in_out.data(), in_out.size(),
                                aad.data(), aad.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // A view of the caller's buffer without the tag bytes; it lives only as long as that buffer.
  return in_out.first(out_len);
}

std::expected<std::span<uint8_t>, error::Unspecified> UnboundKey::open_separate_tag(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> in_out,
    std::span<const uint8_t> tag) const {
  // The tag must have its full length, so a truncated one never reaches the library.
  if (tag.size() != TAG_LEN || in_out.size() > algorithm_->max_input_len) {
    return std::unexpected(error::Unspecified{});
  }
  if (tessil::EVP_AEAD_CTX_open_gather(ctx_.get(), in_out.data(), nonce.as_ref().data(), NONCE_LEN,
                                       in_out.data(), in_out.size(), tag.data(), tag.size(),
                                       aad.data(), aad.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return in_out;
}

std::expected<TlsRecordSealingKey, error::Unspecified> TlsRecordSealingKey::create(
    const Algorithm& algorithm, TlsProtocolId protocol, std::span<const uint8_t> key) {
  // Goes through record_ctx instead of UnboundKey::create, whose init call takes neither a
  // protocol nor a direction.
  auto ctx = record_ctx(algorithm, protocol, key, tessil::evp_aead_seal);
  if (!ctx) {
    return std::unexpected(ctx.error());
  }
  return TlsRecordSealingKey(UnboundKey(algorithm, std::move(*ctx)), protocol);
}

std::expected<TlsRecordOpeningKey, error::Unspecified> TlsRecordOpeningKey::create(
    const Algorithm& algorithm, TlsProtocolId protocol, std::span<const uint8_t> key) {
  // Same path as the sealing key, but the context is initialised for opening only.
  auto ctx = record_ctx(algorithm, protocol, key, tessil::evp_aead_open);
  if (!ctx) {
    return std::unexpected(ctx.error());
  }
  return TlsRecordOpeningKey(UnboundKey(algorithm, std::move(*ctx)), protocol);
}

// Expands one key into both schedules. wide selects the variant alternative and is not checked
// against len, so callers must pass a matching pair: 16 with false or 32 with true.
std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes(
    std::span<const uint8_t> key, size_t len, bool wide) {
  if (key.size() != len) {
    return std::unexpected(error::Unspecified{});
  }
  Aes schedules{};
  const unsigned bits = static_cast<unsigned>(len * 8);
  // These two functions return 0 on success, unlike the EVP calls above, which return 1.
  const bool ok = tessil::AES_set_encrypt_key(key.data(), bits, &schedules.enc_key) == 0 &&
                  tessil::AES_set_decrypt_key(key.data(), bits, &schedules.dec_key) == 0;
  // Starts as an error and is replaced on success, so both outcomes pass the wipe below before
  // returning.
  std::expected<SymmetricCipherKey, error::Unspecified> out =
      std::unexpected(error::Unspecified{});
  if (ok) {
    if (wide) {
      out = SymmetricCipherKey(Aes256{schedules});
    } else {
      out = SymmetricCipherKey(Aes128{schedules});
    }
  }
  wipe_bytes(reinterpret_cast<uint8_t*>(&schedules), sizeof schedules);
  return out;
}

std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes128(
    std::span<const uint8_t> key) {
  return aes(key, 16, false);
}

std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes256(
    std::span<const uint8_t> key) {
  return aes(key, 32, true);
}

std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::chacha20(
    std::span<const uint8_t> key) {
  if (key.size() != 32) {
    return std::unexpected(error::Unspecified{});
  }
  ChaCha20 k{};
  std::memcpy(k.key.data(), key.data(), 32);
  SymmetricCipherKey out{k};
  // The key object has its own copy; the temporary is cleared before returning.
  wipe_bytes(k.key.data(), k.key.size());
  return out;
}

SymmetricCipherKey::~SymmetricCipherKey() {
  // The generic lambda sees the active alternative's real type, so sizeof k covers both AES
  // schedules or the 32 ChaCha20 key bytes.
  std::visit([](auto& k) { wipe_bytes(reinterpret_cast<uint8_t*>(&k), sizeof k); }, key_);
}

// Null when the key is ChaCha20, so callers must test the result. The pointer refers into this
// object and must not outlive it.
const tessil::AES_KEY* SymmetricCipherKey::encrypt_key() const {
  if (const auto* k = std::get_if<Aes128>(&key_)) return &k->enc_key;
  if (const auto* k = std::get_if<Aes256>(&key_)) return &k->enc_key;
  return nullptr;
}

const tessil::AES_KEY* SymmetricCipherKey::decrypt_key() const {
  if (const auto* k = std::get_if<Aes128>(&key_)) return &k->dec_key;
  if (const auto* k = std::get_if<Aes256>(&key_)) return &k->dec_key;
  return nullptr;
}

// The reverse of the two above: null for either AES size.
const std::array<uint8_t, 32>* SymmetricCipherKey::chacha20_key() const {
  if (const auto* k = std::get_if<ChaCha20>(&key_)) return &k->key;
  return nullptr;
}

}  // namespace tessil_wrapper::aead
