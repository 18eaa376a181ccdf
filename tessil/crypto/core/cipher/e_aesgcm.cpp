// The six AES-GCM AEADs: AES-128/256-GCM, and the same with the TLS 1.2 and TLS 1.3 nonce rules
// that refuse to seal twice under one nonce counter.
#include <cstddef>
#include <cstring>

#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/cipher/internal.hpp"
#include "tessil/crypto/core/modes/gcm.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

// Encrypts and authenticates messages with AES-GCM behind a table of AEAD methods. An init expands
// the key into the context's state bytes; a seal or open then copies the derived GCM key into a
// context on the stack, runs AAD, data and tag through it in that order, and wipes it. The TLS
// seals first check and advance a counter kept in the state, then join the common seal path, while
// opening makes no counter check. The method tables are static and are filled on first request, so
// a getter returns the same address every time.
TESSIL_BEGIN_NAMESPACE
namespace {

// Reads 8 bytes, most significant first, at any alignment: 00 00 00 00 00 00 01 02 gives 258.
uint64_t load_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | p[i];
  return v;
}

int aes_gcm_init_key(aead_aes_gcm_ctx* gcm_ctx, size_t* out_tag_len, const uint8_t* key,
                     size_t key_len, size_t tag_len) {
  const size_t key_bits = key_len * 8;
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  // Replaced before the limit is checked, so the default marker is never judged as a length. A
  // shorter request such as 12 is kept and truncates the tag.
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) tag_len = 16;
  if (tag_len > 16) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  // ctr may come back null; sealing and opening test it to choose between the ctr32 calls and the
  // plain ones.
  gcm_ctx->ctr = aes_ctr_set_key(&gcm_ctx->ks.ks, &gcm_ctx->gcm_key, nullptr, key, key_len);
  *out_tag_len = tag_len;
  return 1;
}

// Also serves the TLS inits, whose states are larger: it views the state as aead_aes_gcm_ctx,
// which works because gcm_ctx is the first member of both TLS structs. Moving that member would
// break init and open.
int aead_aes_gcm_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t requested) {
  size_t tag_len;
  if (!aes_gcm_init_key(aead_state<aead_aes_gcm_ctx>(ctx), &tag_len, key, key_len, requested)) {
    return 0;
  }
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

int aead_aes_gcm_tls12_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len,
                            size_t requested) {
  // The counter lies behind gcm_ctx, so the shared init that follows leaves it alone.
  aead_state<aead_aes_gcm_tls12_ctx>(ctx)->min_next_nonce = 0;
  return aead_aes_gcm_init(ctx, key, key_len, requested);
}

int aead_aes_gcm_tls13_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len,
                            size_t requested) {
  auto* s = aead_state<aead_aes_gcm_tls13_ctx>(ctx);
  s->min_next_nonce = 0;
  s->first = 1;
  return aead_aes_gcm_init(ctx, key, key_len, requested);
}

void aead_aes_gcm_cleanup(EVP_AEAD_CTX*) {}

// A per-call GCM context: zeroed, then the key's GCM key copied in. The key record is about
// 300 bytes and is overwritten whole, so only the message fields are zeroed; it is copied in
// 16-byte pieces, which costs a small part of what a string move's start-up does at this size.
void start_message(GCM128_CONTEXT* gcm, const aead_aes_gcm_ctx* gcm_ctx, const uint8_t* nonce,
                   size_t nonce_len) {
  std::memset(gcm, 0, offsetof(GCM128_CONTEXT, gcm_key));
  gcm->mres = 0;
  gcm->ares = 0;
  // The copy loop moves whole 16-byte pieces; with any other size its last step would run past
  // both keys.
  static_assert(sizeof(GCM128_KEY) % 16 == 0);
  auto* to = reinterpret_cast<unsigned char*>(&gcm->gcm_key);
  const auto* from = reinterpret_cast<const unsigned char*>(&gcm_ctx->gcm_key);
#pragma GCC unroll 32
  for (size_t i = 0; i < sizeof(GCM128_KEY); i += 16) std::memcpy(to + i, from + i, 16);
  // Must come after the key copy: for a nonce that is not 12 bytes long, GCM hashes the nonce with
  // the key's hash subkey to form the first counter block.
  CRYPTO_gcm128_setiv(gcm, &gcm_ctx->ks.ks, nonce, nonce_len);
}

// A second call on the same context goes on in the key stream where the first stopped; the seal
// relies on this for extra_in.
int gcm_encrypt(GCM128_CONTEXT* gcm, const aead_aes_gcm_ctx* gcm_ctx, const uint8_t* in,
                uint8_t* out, size_t len) {
  return gcm_ctx->ctr != nullptr
             ? CRYPTO_gcm128_encrypt_ctr32(gcm, &gcm_ctx->ks.ks, in, out, len, gcm_ctx->ctr)
             : CRYPTO_gcm128_encrypt(gcm, &gcm_ctx->ks.ks, in, out, len);
}

// Puts the ciphertext of in into out, and the encrypted extra_in followed by the tag into out_tag.
// With extra_in_len 1 and tag_len 16, out_tag[0] is the extra byte, out_tag[1] to out_tag[16] are
// the tag, and *out_tag_len becomes 17. On failure *out_tag_len is left alone, though out may
// already hold ciphertext.
int aead_aes_gcm_seal_scatter_impl(const aead_aes_gcm_ctx* gcm_ctx, uint8_t* out, uint8_t* out_tag,
                                   size_t* out_tag_len, size_t max_out_tag_len,
                                   const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                   const uint8_t* ad, size_t ad_len, size_t tag_len) {
  // Runs first, so that extra_in_len + tag_len below can neither wrap nor pass the end of the
  // caller's buffer.
  if (!aead_check_tag_space(extra_in_len, tag_len, max_out_tag_len)) return 0;
  if (nonce_len == 0) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  GCM128_CONTEXT gcm;
  start_message(&gcm, gcm_ctx, nonce, nonce_len);
  // From here on failures go into ok instead of returning, so that the wipe of gcm at the end is
  // reached.
  int ok = 1;
  if (ad_len > 0 && !CRYPTO_gcm128_aad(&gcm, ad, ad_len)) ok = 0;
  // The length limits of GCM refuse without an error reason.
  if (ok && !gcm_encrypt(&gcm, gcm_ctx, in, out, in_len)) ok = 0;
  if (ok && extra_in_len > 0 && !gcm_encrypt(&gcm, gcm_ctx, extra_in, out_tag, extra_in_len)) ok = 0;
  if (ok) {
    CRYPTO_gcm128_tag(&gcm, out_tag + extra_in_len, tag_len);
    *out_tag_len = extra_in_len + tag_len;
  }
  TESSIL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

int aead_aes_gcm_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  return aead_aes_gcm_seal_scatter_impl(aead_state<aead_aes_gcm_ctx>(ctx), out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                                        extra_in_len, ad, ad_len, ctx->tag_len);
}

// in_tag must be the bare tag: after a seal with 1 extra byte, that byte's ciphertext belongs at
// the end of in, and passing all 17 bytes as in_tag is refused. Data is decrypted before the tag
// is compared, so when this returns 0 the contents of out are unauthenticated and must not be
// used.
int aead_aes_gcm_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) {
  const auto* gcm_ctx = aead_state<aead_aes_gcm_ctx>(ctx);
  if (nonce_len == 0) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  if (in_tag_len != ctx->tag_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  GCM128_CONTEXT gcm;
  start_message(&gcm, gcm_ctx, nonce, nonce_len);
  int ok = CRYPTO_gcm128_aad(&gcm, ad, ad_len);
  if (ok) {
    ok = gcm_ctx->ctr != nullptr
             ? CRYPTO_gcm128_decrypt_ctr32(&gcm, &gcm_ctx->ks.ks, in, out, in_len, gcm_ctx->ctr)
             : CRYPTO_gcm128_decrypt(&gcm, &gcm_ctx->ks.ks, in, out, in_len);
  }
  if (ok) {
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&gcm, tag, ctx->tag_len);
    // Stands in place of memcmp, whose early exit could show through timing how many leading tag
    // bytes were right.
    if (CRYPTO_memcmp(tag, in_tag, ctx->tag_len) != 0) {
      TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
      ok = 0;
    }
    TESSIL_cleanse(tag, sizeof(tag));
  }
  TESSIL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

int aead_aes_gcm_tls12_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                    size_t* out_tag_len, size_t max_out_tag_len,
                                    const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                    const uint8_t* ad, size_t ad_len) {
  auto* s = aead_state<aead_aes_gcm_tls12_ctx>(ctx);
  if (nonce_len != 12) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The explicit part of the RFC 5288 nonce is a counter that must grow.
  const uint64_t given = load_be64(nonce + 4);
  // The largest value is refused because given + 1 would wrap to 0 and let every earlier counter
  // in again. Gaps are allowed: with min_next_nonce 3, a counter of 5 passes and makes it 6, after
  // which 5 is refused.
  if (given == UINT64_MAX || given < s->min_next_nonce) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Advanced before sealing, and kept if the seal fails: a nonce is never used twice.
  s->min_next_nonce = given + 1;
  return aead_aes_gcm_seal_scatter_impl(&s->gcm_ctx, out, out_tag, out_tag_len, max_out_tag_len,
                                        nonce, nonce_len, in, in_len, extra_in, extra_in_len, ad,
                                        ad_len, ctx->tag_len);
}

// Recovers the sequence number from the nonce and lets it only grow. If the first nonce ends in
// A7, mask is A7 and the number is 0; a next nonce ending in A6 gives A6 ^ A7 = 1, and a repeat of
// it is refused because min_next_nonce is then 2. The state changes through a const ctx without a
// lock, so seals on one context must not overlap.
int aead_aes_gcm_tls13_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                    size_t* out_tag_len, size_t max_out_tag_len,
                                    const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                    size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                    const uint8_t* ad, size_t ad_len) {
  auto* s = aead_state<aead_aes_gcm_tls13_ctx>(ctx);
  if (nonce_len != 12) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The record nonce is the static IV XOR the sequence number, and the first record of a key has
  // sequence number 0: the first nonce gives the mask.
  uint64_t given = load_be64(nonce + 4);
  if (s->first) {
    // Cleared before the seal runs, so the mask stays fixed even when this first seal fails.
    s->first = 0;
    s->mask = given;
    given = 0;
  } else {
    given ^= s->mask;
    if (given == UINT64_MAX) {
      TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
      return 0;
    }
  }
  if (given < s->min_next_nonce) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  s->min_next_nonce = given + 1;
  return aead_aes_gcm_seal_scatter_impl(&s->gcm_ctx, out, out_tag, out_tag_len, max_out_tag_len,
                                        nonce, nonce_len, in, in_len, extra_in, extra_in_len, ad,
                                        ad_len, ctx->tag_len);
}

// A fill routine zeroes its record, then names its fields; every other slot stays null.
void fill_aes_gcm(EVP_AEAD* out, uint8_t key_len, uint16_t id,
                  int (*init)(EVP_AEAD_CTX*, const uint8_t*, size_t, size_t),
                  decltype(EVP_AEAD::seal_scatter) seal_scatter) {
  std::memset(out, 0, sizeof(*out));
  out->key_len = key_len;
  out->nonce_len = 12;
  out->overhead = 16;
  out->max_tag_len = 16;
  out->aead_id = id;
  out->seal_scatter_supports_extra_in = 1;
  out->init = init;
  out->cleanup = aead_aes_gcm_cleanup;
  out->seal_scatter = seal_scatter;
  // One open serves all variants, because a repeated nonce is refused only when sealing.
  out->open_gather = aead_aes_gcm_open_gather;
}

// The six records, filled once each on first use.
struct GcmRecordSpec {
  uint8_t key_len;
  uint16_t id;
  decltype(EVP_AEAD::init) init;
  decltype(EVP_AEAD::seal_scatter) seal_scatter;
  bool tls13;
};
// A row's position is the template argument that the public getters pass, so reordering rows would
// hand out the wrong cipher.
constexpr GcmRecordSpec kGcmRecords[6] = {
    {16, 16, aead_aes_gcm_init, aead_aes_gcm_seal_scatter, false},
    {32, 18, aead_aes_gcm_init, aead_aes_gcm_seal_scatter, false},
    {16, 21, aead_aes_gcm_tls12_init, aead_aes_gcm_tls12_seal_scatter, false},
    {32, 22, aead_aes_gcm_tls12_init, aead_aes_gcm_tls12_seal_scatter, false},
    {16, 23, aead_aes_gcm_tls13_init, aead_aes_gcm_tls13_seal_scatter, true},
    {32, 24, aead_aes_gcm_tls13_init, aead_aes_gcm_tls13_seal_scatter, true},
};
EVP_AEAD g_gcm_records[6];
CRYPTO_once_t g_gcm_record_once[6] = {CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT,
                                      CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT, CRYPTO_ONCE_INIT};

// Only the TLS 1.3 records carry the state serialisation slots.
template <int I>
void fill_gcm_record() {
  const GcmRecordSpec& spec = kGcmRecords[I];
  fill_aes_gcm(&g_gcm_records[I], spec.key_len, spec.id, spec.init, spec.seal_scatter);
  if (spec.tls13) {
    g_gcm_records[I].serialize_state = aead_aes_gcm_tls13_serialize_state;
    g_gcm_records[I].deserialize_state = aead_aes_gcm_tls13_deserialize_state;
  }
}

// CRYPTO_once takes a function without arguments, so the index is a template parameter and each
// record gets its own fill function and flag.
template <int I>
const EVP_AEAD* gcm_record() {
  CRYPTO_once(&g_gcm_record_once[I], fill_gcm_record<I>);
  return &g_gcm_records[I];
}

}  // namespace

const EVP_AEAD* EVP_aead_aes_128_gcm() { return gcm_record<0>(); }
const EVP_AEAD* EVP_aead_aes_256_gcm() { return gcm_record<1>(); }
const EVP_AEAD* EVP_aead_aes_128_gcm_tls12() { return gcm_record<2>(); }
const EVP_AEAD* EVP_aead_aes_256_gcm_tls12() { return gcm_record<3>(); }
const EVP_AEAD* EVP_aead_aes_128_gcm_tls13() { return gcm_record<4>(); }
const EVP_AEAD* EVP_aead_aes_256_gcm_tls13() { return gcm_record<5>(); }

TESSIL_END_NAMESPACE
