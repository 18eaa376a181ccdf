// GHASH with PCLMULQDQ: four blocks per pass with H^4 .. H^1 and one reduction, then two and one.
#define TESSIL_GHASH_TARGET "pclmul,ssse3"
#include "tessil/asm/x86_64/ghash_clmul_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_GHASH_ENTRY void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) {
  clmul_init_table(Htable, H, 2);
}

TESSIL_GHASH_ENTRY void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]) {
  clmul_gmult(Xi, Htable);
}

TESSIL_GHASH_ENTRY void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in,
                                     size_t len) {
  __m128i x = load_reversed(Xi);
  size_t blocks = len / 16;
  if (blocks >= 4) {
    for (; blocks >= 4; blocks -= 4, in += 64) x = ghash_blocks<4>(x, in, Htable);
  }
  for (; blocks >= 2; blocks -= 2, in += 32) x = ghash_blocks<2>(x, in, Htable);
  if (blocks == 1) x = ghash_blocks<1>(x, in, Htable);
  store_reversed(Xi, x);
}

TESSIL_END_NAMESPACE
