// GHASH with PCLMULQDQ and AVX: eight blocks per pass with H^8 .. H^1 and one reduction; a
// remainder below eight blocks in one aggregated step with the matching lower powers.
#define TESSIL_GHASH_TARGET "pclmul,avx"
#include "tessil/asm/x86_64/ghash_clmul_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_GHASH_ENTRY void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) {
  clmul_init_table(Htable, H, 4);
}

// The PCLMULQDQ multiply: H and its Karatsuba half sit in the same slots of both tables.
void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]) { gcm_gmult_clmul(Xi, Htable); }

TESSIL_GHASH_ENTRY void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in,
                                   size_t len) {
  __m128i x = load_reversed(Xi);
  size_t blocks = len / 16;
  for (; blocks >= 8; blocks -= 8, in += 128) x = ghash_blocks<8>(x, in, Htable);
  switch (blocks) {
    case 1: x = ghash_blocks<1>(x, in, Htable); break;
    case 2: x = ghash_blocks<2>(x, in, Htable); break;
    case 3: x = ghash_blocks<3>(x, in, Htable); break;
    case 4: x = ghash_blocks<4>(x, in, Htable); break;
    case 5: x = ghash_blocks<5>(x, in, Htable); break;
    case 6: x = ghash_blocks<6>(x, in, Htable); break;
    case 7: x = ghash_blocks<7>(x, in, Htable); break;
    default: break;
  }
  store_reversed(Xi, x);
  __asm__ volatile("vzeroupper" ::: "memory");
}

TESSIL_END_NAMESPACE
