#pragma once
// The parameter blocks of the stitched ChaCha20-Poly1305 kernels and their entry points.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

union chacha20_poly1305_open_data {
  struct {
    alignas(16) uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
  } in;
  struct {
    uint8_t tag[16];
  } out;
};

union chacha20_poly1305_seal_data {
  struct {
    alignas(16) uint8_t key[32];
    uint32_t counter;
    uint8_t nonce[12];
    // The already-encrypted extra input (the caller's tag area); advanced by the routine.
    const uint8_t* extra_ciphertext;
    size_t extra_ciphertext_len;
  } in;
  struct {
    uint8_t tag[16];
  } out;
};

static_assert(sizeof(chacha20_poly1305_open_data) == 48);
static_assert(sizeof(chacha20_poly1305_seal_data) == 64);
static_assert(offsetof(chacha20_poly1305_open_data, in.counter) == 32);
static_assert(offsetof(chacha20_poly1305_open_data, in.nonce) == 36);
static_assert(offsetof(chacha20_poly1305_seal_data, in.extra_ciphertext) == 48);
static_assert(offsetof(chacha20_poly1305_seal_data, in.extra_ciphertext_len) == 56);

// One pass over the data: ChaCha20 from counter + 1 and Poly1305 over (ad, ciphertext[, extra
// ciphertext]) with the RFC 8439 padding and lengths; the full tag goes to out.tag. The 256-bit
// path (AVX2 and BMI2) is taken from within when the capability words allow it.
void chacha20_poly1305_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_open_data* data);
void chacha20_poly1305_seal(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_seal_data* data);

// The two paths, for tests that call each directly.
void chacha20_poly1305_open_sse41(uint8_t* out, const uint8_t* in, size_t in_len,
                                  const uint8_t* ad, size_t ad_len,
                                  chacha20_poly1305_open_data* data);
void chacha20_poly1305_seal_sse41(uint8_t* out, const uint8_t* in, size_t in_len,
                                  const uint8_t* ad, size_t ad_len,
                                  chacha20_poly1305_seal_data* data);
void chacha20_poly1305_open_avx2(uint8_t* out, const uint8_t* in, size_t in_len,
                                 const uint8_t* ad, size_t ad_len,
                                 chacha20_poly1305_open_data* data);
void chacha20_poly1305_seal_avx2(uint8_t* out, const uint8_t* in, size_t in_len,
                                 const uint8_t* ad, size_t ad_len,
                                 chacha20_poly1305_seal_data* data);

TESSIL_END_NAMESPACE
