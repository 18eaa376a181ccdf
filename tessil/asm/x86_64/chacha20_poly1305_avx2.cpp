// The 256-bit path of the stitched ChaCha20-Poly1305 kernels: eight blocks per pass in AVX2
// registers, Poly1305 with the BMI2 flag-free multiply.
#define TESSIL_CP_TARGET "avx2,bmi2"
#define TESSIL_CP_WIDE 1
#include "tessil/asm/x86_64/chacha20_poly1305_impl.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_CP_ENTRY void chacha20_poly1305_open_avx2(uint8_t* out, const uint8_t* in, size_t in_len,
                                                 const uint8_t* ad, size_t ad_len,
                                                 chacha20_poly1305_open_data* data) {
  cp_open(out, in, in_len, ad, ad_len, data, 8);
  tessil_clear_ymm();
}

TESSIL_CP_ENTRY void chacha20_poly1305_seal_avx2(uint8_t* out, const uint8_t* in, size_t in_len,
                                                 const uint8_t* ad, size_t ad_len,
                                                 chacha20_poly1305_seal_data* data) {
  cp_seal(out, in, in_len, ad, ad_len, data, 8);
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
