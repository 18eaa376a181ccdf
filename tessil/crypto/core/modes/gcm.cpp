// GCM (NIST SP 800-38D) over a block function and a 32-bit-counter CTR function, with the
// GHASH implementation chosen per key. On AES-NI keys with an AVX-class table, either the
// 512-bit routines own the whole message (IV set-up and every call, where the processor has
// them) or the stitched AES-GCM routines take the bulk of the _ctr32 calls.
#include "tessil/crypto/core/modes/gcm.hpp"

#include <cassert>
#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

constexpr uint64_t kMaxAad = uint64_t{1} << 61;
constexpr uint64_t kMaxMsg = (uint64_t{1} << 36) - 32;
constexpr size_t kChunk = 3 * 1024;

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void xor_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] ^= uint8_t(v >> (56 - 8 * i));
}

// The 512-bit routines own this message: its key is an AES-NI key with their table (which
// CRYPTO_ghash_init picks only where crypto_gcm_avx512_enabled() holds).
inline bool wide_owns(const GCM128_CONTEXT* ctx) {
  return ctx->gcm_key.use_hw_gcm_crypt && ctx->gcm_key.gmult == &gcm_gmult_avx512;
}

inline void gmult(GCM128_CONTEXT* ctx) { ctx->gcm_key.gmult(ctx->Xi, ctx->gcm_key.Htable); }
inline void ghash(GCM128_CONTEXT* ctx, const uint8_t* in, size_t len) {
  ctx->gcm_key.ghash(ctx->Xi, ctx->gcm_key.Htable, in, len);
}

// Adds `len` to the message total unless it would pass the limit (nothing changes then).
bool add_msg_len(GCM128_CONTEXT* ctx, size_t len) {
  const uint64_t total = ctx->len.msg + len;
  if (total > kMaxMsg || total < ctx->len.msg) return false;
  ctx->len.msg = total;
  return true;
}

void close_aad(GCM128_CONTEXT* ctx) {
  if (ctx->ares != 0) {
    gmult(ctx);
    ctx->ares = 0;
  }
}

// Uses the rest of the key stream in EKi; returns the bytes taken from `in`. `hash_in` says
// whether the input (decryption) or the output (encryption) is the ciphertext.
size_t finish_partial_block(GCM128_CONTEXT* ctx, const uint8_t* in, uint8_t* out, size_t len,
                            bool hash_in) {
  unsigned n = ctx->mres;
  if (n == 0) return 0;
  if (n >= 16) {
    // A whole block still to be multiplied (the 512-bit decryption can leave one).
    gmult(ctx);
    ctx->mres = 0;
    return 0;
  }
  size_t used = 0;
  while (n != 0 && used < len) {
    const uint8_t c = in[used];
    out[used] = c ^ ctx->EKi[n];
    ctx->Xi[n] ^= hash_in ? c : out[used];
    used++;
    n = (n + 1) % 16;
  }
  if (n == 0) gmult(ctx);
  ctx->mres = n;
  return used;
}

// A final 1-15 bytes: one more key-stream block, hashed but not yet multiplied.
void start_partial_block(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                         size_t len, bool hash_in) {
  ctx->gcm_key.block(ctx->Yi, ctx->EKi, key);
  store_be32(ctx->Yi + 12, load_be32(ctx->Yi + 12) + 1);
  for (size_t i = 0; i < len; i++) {
    const uint8_t c = in[i];
    out[i] = c ^ ctx->EKi[i];
    ctx->Xi[i] ^= hash_in ? c : out[i];
  }
  ctx->mres = static_cast<unsigned>(len);
}

// Whole blocks in chunks of 3072 bytes, each hashed in one call: the ciphertext is the output
// when encrypting (hashed after the chunk) and the input when decrypting (hashed before).
// `crypt(in, out, blocks)` runs counter mode from Yi over the chunk and leaves Yi as it was.
template <typename Crypt>
void crypt_chunks(GCM128_CONTEXT* ctx, const uint8_t* in, uint8_t* out, size_t len, bool enc,
                  Crypt crypt) {
  uint32_t ctr = load_be32(ctx->Yi + 12);
  while (len >= 16) {
    const size_t chunk = len >= kChunk ? kChunk : len & ~size_t{15};
    if (!enc) ghash(ctx, in, chunk);
    crypt(in, out, chunk / 16);
    ctr += static_cast<uint32_t>(chunk / 16);
    store_be32(ctx->Yi + 12, ctr);
    if (enc) ghash(ctx, out, chunk);
    in += chunk;
    out += chunk;
    len -= chunk;
  }
}

void crypt_blocks(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                  size_t len, bool enc) {
  crypt_chunks(ctx, in, out, len, enc, [ctx, key](const uint8_t* i, uint8_t* o, size_t blocks) {
    uint8_t cb[16];
    std::memcpy(cb, ctx->Yi, 16);
    uint32_t c = load_be32(cb + 12);
    for (size_t b = 0; b < blocks; b++, i += 16, o += 16) {
      ctx->gcm_key.block(cb, ctx->EKi, key);
      store_be32(cb + 12, ++c);
      for (int k = 0; k < 16; k++) o[k] = i[k] ^ ctx->EKi[k];
    }
  });
}

void crypt_blocks_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                        size_t len, ctr128_f stream, bool enc) {
  crypt_chunks(ctx, in, out, len, enc, [ctx, key, stream](const uint8_t* i, uint8_t* o, size_t blocks) {
    stream(i, o, blocks, key, ctx->Yi);
  });
}

// The block-function path (`stream` null) and the CTR-function path, which hands the bulk to
// the stitched routines when the key allows it.
int gcm_crypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out, size_t len,
              bool enc, ctr128_f stream) {
  if (!add_msg_len(ctx, len)) return 0;
  close_aad(ctx);
  if (wide_owns(ctx)) {
    // Their counter and partial-block forms are their own, so every call of the message goes
    // to them, the block-function entry points included.
    assert(key->rounds == 9 || key->rounds == 11 || key->rounds == 13);
    if (len != 0) {
      if (enc) {
        aes_gcm_encrypt_avx512(key, ctx, &ctx->mres, in, len, out);
      } else {
        aes_gcm_decrypt_avx512(key, ctx, &ctx->mres, in, len, out);
      }
      gcm_avx512_calls++;
    }
    return 1;
  }
  const size_t used = finish_partial_block(ctx, in, out, len, !enc);
  in += used;
  out += used;
  len -= used;
  if (ctx->mres != 0) return 1;
  if (stream != nullptr && ctx->gcm_key.use_hw_gcm_crypt && len > 0) {
    const size_t done =
        enc ? aesni_gcm_encrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.Htable, ctx->Xi)
            : aesni_gcm_decrypt(in, out, len, key, ctx->Yi, ctx->gcm_key.Htable, ctx->Xi);
    if (done != 0) gcm_stitched_calls++;
    in += done;
    out += done;
    len -= done;
  }
  if (stream != nullptr) {
    crypt_blocks_ctr32(ctx, key, in, out, len, stream, enc);
  } else {
    crypt_blocks(ctx, key, in, out, len, enc);
  }
  const size_t whole = len & ~size_t{15};
  if (len > whole) start_partial_block(ctx, key, in + whole, out + whole, len - whole, !enc);
  return 1;
}

}  // namespace

int crypto_gcm_clmul_enabled() { return CRYPTO_is_FXSR_capable() && CRYPTO_is_PCLMUL_capable(); }

int crypto_gcm_avx512_enabled() {
  return CRYPTO_is_VAES_capable() && CRYPTO_is_VPCLMULQDQ_capable() &&
         CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512DQ_capable() &&
         CRYPTO_is_AVX512BW_capable() && CRYPTO_is_AVX512VL_capable();
}

void CRYPTO_ghash_init(gmult_func* out_mult, ghash_func* out_hash, u128 out_table[16],
                       int* out_is_avx, const uint8_t gcm_key[16]) {
  *out_is_avx = 0;
  const uint64_t H[2] = {load_be64(gcm_key), load_be64(gcm_key + 8)};
  if (crypto_gcm_avx512_enabled() && crypto_gcm_clmul_enabled()) {
    gcm_init_avx512(out_table, H);
    *out_mult = gcm_gmult_avx512;
    *out_hash = gcm_ghash_avx512;
    *out_is_avx = 1;
    return;
  }
  if (crypto_gcm_clmul_enabled()) {
    if (CRYPTO_is_AVX_capable() && CRYPTO_is_MOVBE_capable()) {
      gcm_init_avx(out_table, H);
      *out_mult = gcm_gmult_avx;
      *out_hash = gcm_ghash_avx;
      *out_is_avx = 1;
      return;
    }
    gcm_init_clmul(out_table, H);
    *out_mult = gcm_gmult_clmul;
    *out_hash = gcm_ghash_clmul;
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    gcm_init_ssse3(out_table, H);
    *out_mult = gcm_gmult_ssse3;
    *out_hash = gcm_ghash_ssse3;
    return;
  }
  gcm_init_nohw(out_table, H);
  *out_mult = gcm_gmult_nohw;
  *out_hash = gcm_ghash_nohw;
}

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, block128_f block,
                            int block_is_hwaes) {
  std::memset(gcm_key, 0, sizeof(*gcm_key));
  gcm_key->block = block;
  uint8_t H[16] = {};
  block(H, H, aes_key);
  int is_avx;
  CRYPTO_ghash_init(&gcm_key->gmult, &gcm_key->ghash, gcm_key->Htable, &is_avx, H);
  gcm_key->use_hw_gcm_crypt = (is_avx && block_is_hwaes) ? 1 : 0;
  TESSIL_cleanse(H, sizeof(H));
}

void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t len) {
  std::memset(ctx->Yi, 0, sizeof(ctx->Yi));
  std::memset(ctx->Xi, 0, sizeof(ctx->Xi));
  ctx->len.aad = 0;
  ctx->len.msg = 0;
  ctx->ares = 0;
  ctx->mres = 0;
  if (wide_owns(ctx)) {
    gcm_setiv_avx512(key, ctx, iv, len);
    return;
  }
  uint32_t ctr;
  if (len == 12) {
    std::memcpy(ctx->Yi, iv, 12);
    ctx->Yi[15] = 1;
    ctr = 1;
  } else {
    // J0 = GHASH(IV || 0-pad || [len(IV) in bits]_64).
    const uint64_t bits = uint64_t{len} * 8;
    for (; len >= 16; iv += 16, len -= 16) {
      for (int i = 0; i < 16; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
    }
    if (len != 0) {
      for (size_t i = 0; i < len; i++) ctx->Yi[i] ^= iv[i];
      ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
    }
    xor_be64(ctx->Yi + 8, bits);
    ctx->gcm_key.gmult(ctx->Yi, ctx->gcm_key.Htable);
    ctr = load_be32(ctx->Yi + 12);
  }
  ctx->gcm_key.block(ctx->Yi, ctx->EK0, key);
  store_be32(ctx->Yi + 12, ctr + 1);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len) {
  if (ctx->len.msg != 0) return 0;
  const uint64_t total = ctx->len.aad + len;
  if (total > kMaxAad || total < ctx->len.aad) return 0;
  ctx->len.aad = total;
  unsigned n = ctx->ares;
  if (n != 0) {
    while (n != 0 && len != 0) {
      ctx->Xi[n] ^= *aad++;
      len--;
      n = (n + 1) % 16;
    }
    if (n != 0) {
      ctx->ares = n;
      return 1;
    }
    gmult(ctx);
  }
  const size_t whole = len & ~size_t{15};
  if (whole != 0) {
    ghash(ctx, aad, whole);
    aad += whole;
    len -= whole;
  }
  for (size_t i = 0; i < len; i++) ctx->Xi[i] ^= aad[i];
  ctx->ares = static_cast<unsigned>(len);
  return 1;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) {
  return gcm_crypt(ctx, key, in, out, len, true, nullptr);
}

int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len) {
  return gcm_crypt(ctx, key, in, out, len, false, nullptr);
}

int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                                uint8_t* out, size_t len, ctr128_f stream) {
  return gcm_crypt(ctx, key, in, out, len, true, stream);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                                uint8_t* out, size_t len, ctr128_f stream) {
  return gcm_crypt(ctx, key, in, out, len, false, stream);
}

namespace {

void gcm_finish_tag(GCM128_CONTEXT* ctx) {
  if (ctx->mres != 0 || ctx->ares != 0) gmult(ctx);
  xor_be64(ctx->Xi, ctx->len.aad * 8);
  xor_be64(ctx->Xi + 8, ctx->len.msg * 8);
  gmult(ctx);
  for (int i = 0; i < 16; i++) ctx->Xi[i] ^= ctx->EK0[i];
}

}  // namespace

int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len) {
  gcm_finish_tag(ctx);
  if (tag != nullptr && len <= 16) return CRYPTO_memcmp(ctx->Xi, tag, len) == 0;
  return 0;
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len) {
  gcm_finish_tag(ctx);
  std::memcpy(tag, ctx->Xi, len <= 16 ? len : 16);
}

TESSIL_END_NAMESPACE
