// AES-GCM on 512-bit vectors (VAES, VPCLMULQDQ, AVX-512 F/DQ/BW/VL): the GHASH table of
// sixteen powers, GHASH, the IV set-up and the combined counter-mode-plus-GHASH encryption and
// decryption. The pieces are in aes_gcm_avx512_impl.hpp; this unit defines only the entry
// points. Every entry that may have held hash-key powers in its frame (a call over 256 bytes)
// wipes them, and burns the stack below itself for whatever the compiler spilled.
#include "tessil/asm/x86_64/aes_gcm_avx512_impl.hpp"

#include "tessil/asm/x86_64/clear_vectors.hpp"
#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

// Zeroes the stack area the routines' frames and spills occupied.
__attribute__((noinline)) void burn_stack() {
  alignas(64) unsigned char area[4096];
  TESSIL_cleanse(area, sizeof(area));
  __asm__ volatile("" : : "r"(area) : "memory");
}

inline void finish_call(GcmFrame* f, size_t len) {
  if (len > 256) {
    TESSIL_cleanse(f->htable, sizeof(f->htable));
  }
}

template <bool Enc>
TESSIL_AVX512_TARGET __attribute__((noinline)) void gcm_crypt_call(const AES_KEY* key,
                                                                   GCM128_CONTEXT* ctx,
                                                                   unsigned* mres,
                                                                   const uint8_t* in, size_t len,
                                                                   uint8_t* out) {
  GcmFrame f;
  switch (key->rounds) {
    case 9: gcm_crypt_avx512<9, Enc>(key, ctx, mres, in, len, out, &f); break;
    case 11: gcm_crypt_avx512<11, Enc>(key, ctx, mres, in, len, out, &f); break;
    case 13: gcm_crypt_avx512<13, Enc>(key, ctx, mres, in, len, out, &f); break;
    default: return;
  }
  finish_call(&f, len);
  tessil_clear_zmm();
}

}  // namespace

TESSIL_AVX512_TARGET void gcm_init_avx512(u128 Htable[16], const uint64_t H[2]) {
  uint8_t* t = reinterpret_cast<uint8_t*>(Htable);
  const __m128i h1 = shifted_hash_key(H);
  const __m128i h2 = ghash_mul(h1, h1);
  // (H^4, H^3) = (H^2, H) * H^2, then rows of four by H^4 and H^8.
  const __m256i h21 = _mm256_set_m128i(h1, h2);
  const __m256i h43 = _mm512_castsi512_si256(
      ghash_mul(_mm512_castsi256_si512(h21), _mm512_broadcast_i32x4(h2)));
  const V row1 = _mm512_inserti64x4(_mm512_castsi256_si512(h43), h21, 1);  // H^4 H^3 H^2 H^1
  const V h4 = lane_broadcast(row1, 0);
  const V row2 = ghash_mul(row1, h4);                                      // H^8 .. H^5
  const V h8 = lane_broadcast(row2, 0);
  const V row3 = ghash_mul(row1, h8);                                      // H^12 .. H^9
  const V row4 = ghash_mul(row2, h8);                                      // H^16 .. H^13
  store_row(t, row4);
  store_row(t + 64, row3);
  store_row(t + 128, row2);
  store_row(t + 192, row1);
  tessil_clear_zmm();
}

TESSIL_AVX512_TARGET void gcm_gmult_avx512(uint8_t Xi[16], const u128 Htable[16]) {
  const __m128i x = reflect(load_block(Xi));
  store_block(Xi, reflect(ghash_mul(x, load_block(table_power(Htable, 1)))));
  tessil_clear_zmm();
}

namespace {

TESSIL_AVX512_TARGET __attribute__((noinline)) void ghash_call(uint8_t Xi[16], const u128 Htable[16],
                                                               const uint8_t* in, size_t len) {
  GcmFrame f;
  const __m128i x = ghash_bytes(reflect(load_block(Xi)), Htable, &f, in, len);
  store_block(Xi, reflect(x));
  finish_call(&f, len);
  tessil_clear_zmm();
}

TESSIL_AVX512_TARGET __attribute__((noinline)) void setiv_call(const AES_KEY* key, GCM128_CONTEXT* ctx,
                                                               const uint8_t* iv, size_t len) {
  __m128i j0;
  if (len == 12) {
    j0 = _mm_mask_loadu_epi8(load_block(kGcmAvx512.one_f), 0x0FFF, iv);
  } else {
    GcmFrame f;
    __m128i x = ghash_bytes(_mm_setzero_si128(), ctx->gcm_key.Htable, &f, iv, len);
    x = _mm_xor_si128(x, _mm_set_epi64x(0, static_cast<long long>(uint64_t{len} * 8)));
    x = ghash_mul(x, load_block(table_power(ctx->gcm_key.Htable, 1)));
    j0 = reflect(x);
    finish_call(&f, len);
  }
  store_block(ctx->EK0, aes_block(key, j0));
  store_block(ctx->Yi, reflect(j0));
  tessil_clear_zmm();
}

}  // namespace

void gcm_ghash_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  ghash_call(Xi, Htable, in, len);
  if (len > 256) burn_stack();
}

void gcm_setiv_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, const uint8_t* iv, size_t len) {
  setiv_call(key, ctx, iv, len);
  if (len > 256) burn_stack();
}

void aes_gcm_encrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* mres, const uint8_t* in,
                            size_t len, uint8_t* out) {
  if (len == 0) return;
  gcm_crypt_call<true>(key, ctx, mres, in, len, out);
  if (len > 256) burn_stack();
}

void aes_gcm_decrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* mres, const uint8_t* in,
                            size_t len, uint8_t* out) {
  if (len == 0) return;
  gcm_crypt_call<false>(key, ctx, mres, in, len, out);
  if (len > 256) burn_stack();
}

TESSIL_END_NAMESPACE
