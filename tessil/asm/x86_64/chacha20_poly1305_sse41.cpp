// The stitched ChaCha20-Poly1305 kernels' entry points and their 128-bit path (SSE4.1, four
// blocks per pass).
#define TESSIL_CP_TARGET "sse4.1"
#define TESSIL_CP_WIDE 0
#include "tessil/asm/x86_64/chacha20_poly1305_impl.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

// The mask 0x120 is 0x20 + 0x100, bits 5 and 8, where CPUID leaf 7 reports AVX2 and BMI2 in EBX.
bool wide_path() { return tessil_cap_mask(2, 0x120); }  // AVX2 and BMI2

}  // namespace

// Makes no processor check of its own, so SSE4.1 is a precondition for a direct caller.
TESSIL_CP_ENTRY void chacha20_poly1305_open_sse41(uint8_t* out, const uint8_t* in, size_t in_len,
                                                  const uint8_t* ad, size_t ad_len,
                                                  chacha20_poly1305_open_data* data) {
  // The empty asm after this call emits no instruction; its memory clobber makes the compiler
  // finish the kernel's stores first and keeps the call from becoming a tail jump.
  cp_open(out, in, in_len, ad, ad_len, data, 4);
  __asm__ volatile("" ::: "memory");
}

TESSIL_CP_ENTRY void chacha20_poly1305_seal_sse41(uint8_t* out, const uint8_t* in, size_t in_len,
                                                  const uint8_t* ad, size_t ad_len,
                                                  chacha20_poly1305_seal_data* data) {
  cp_seal(out, in, in_len, ad, ad_len, data, 4);
}

void chacha20_poly1305_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_open_data* data) {
  // The return matters: without it the second kernel would run over the same buffers, and with in
  // equal to out it would read bytes already converted.
  if (wide_path()) return chacha20_poly1305_open_avx2(out, in, in_len, ad, ad_len, data);
  chacha20_poly1305_open_sse41(out, in, in_len, ad, ad_len, data);
}

// Picks the kernel by the same test as chacha20_poly1305_open, evaluated on each call.
void chacha20_poly1305_seal(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_seal_data* data) {
  if (wide_path()) return chacha20_poly1305_seal_avx2(out, in, in_len, ad, ad_len, data);
  chacha20_poly1305_seal_sse41(out, in, in_len, ad, ad_len, data);
}

TESSIL_END_NAMESPACE
