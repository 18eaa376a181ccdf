// Per-polynomial ML-KEM operations: reduction, Montgomery form, addition and subtraction, the
// multiplication cache, the 12-bit coding, the message coding and the binomial noise.

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"

// Converts polynomials between bytes, message bits, noise and coefficients, and does the
// arithmetic around the transforms. Where a native routine exists, the public function tries it
// first and runs the portable _c version unless it reports success. A native back end may keep
// transformed coefficients in its own order, so the transform, multiplication cache, base
// multiplication and byte coding of a polynomial must agree on one order.
TESSIL_BEGIN_NAMESPACE

void mlk_poly_reduce_c(int16_t r[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    // The Barrett result may be negative; the second step moves it into 0 to 3328, the range the
    // byte encoder relies on.
    r[i] = mlk_scalar_signed_to_unsigned_q(mlk_barrett_reduce(r[i]));
  }
}

void mlk_poly_tomont_c(int16_t r[MLKEM_N]) {
  // The Montgomery product removes one factor of 2^16, so multiplying by 2^32 mod 3329 leaves x *
  // 2^16.
  for (unsigned i = 0; i < MLKEM_N; i++) r[i] = mlk_fqmul(r[i], MLKEM_MONT_SQUARED);
}

// x[j] = a[2j+1] * gamma_j, where gamma_2i = zetas[64 + i] and gamma_(2i+1) = -gamma_2i.
void mlk_poly_mulcache_compute_c(int16_t x[MLKEM_N / 2], const int16_t a[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N / 4; i++) {
    const int16_t zeta = mlk_zetas[64 + i];
    x[2 * i] = mlk_fqmul(a[4 * i + 1], zeta);
    // Neighbouring pairs use opposite signs of one zeta: for i = 1, a[5] is multiplied by
    // zetas[65] and a[7] by its negative. The AVX2 cache leaves out this negation and its base
    // multiplication subtracts instead, so the two caches are not interchangeable.
    x[2 * i + 1] = mlk_fqmul(a[4 * i + 3], static_cast<int16_t>(-zeta));
  }
}

void mlkem_poly_reduce(mlk_poly* r) {
  if (mlk_poly_reduce_native(r->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_reduce_c(r->coeffs);
}

void mlkem_poly_tomont(mlk_poly* r) {
  if (mlk_poly_tomont_native(r->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_tomont_c(r->coeffs);
}

void mlkem_poly_add(mlk_poly* r, const mlk_poly* b) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    // Nothing is reduced, so the caller must keep the sum within int16_t: 26632 + 3328 fits, while
    // 26632 + 26632 would wrap.
    r->coeffs[i] = static_cast<int16_t>(static_cast<int32_t>(r->coeffs[i]) + b->coeffs[i]);
  }
}

void mlkem_poly_sub(mlk_poly* r, const mlk_poly* b) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    r->coeffs[i] = static_cast<int16_t>(static_cast<int32_t>(r->coeffs[i]) - b->coeffs[i]);
  }
}

void mlkem_poly_mulcache_compute(mlk_poly_mulcache* x, const mlk_poly* a) {
  if (mlk_poly_mulcache_compute_native(x->coeffs, a->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_mulcache_compute_c(x->coeffs, a->coeffs);
}

// Pair i, (c0, c1), becomes bytes 3i .. 3i + 2.
void mlk_poly_tobytes_c(uint8_t r[MLKEM_POLYBYTES], const int16_t a[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N / 2; i++) {
    const uint16_t c0 = static_cast<uint16_t>(a[2 * i]);
    const uint16_t c1 = static_cast<uint16_t>(a[2 * i + 1]);
    // Coefficients must be in 0 to 4095, since high bits of c0 would spill into the nibble of c1.
    // The pair 0xABC, 0x123 becomes the bytes BC, 3A, 12.
    r[3 * i] = static_cast<uint8_t>(c0 & 0xFF);
    r[3 * i + 1] = static_cast<uint8_t>((c0 >> 8) | ((c1 << 4) & 0xFF));
    r[3 * i + 2] = static_cast<uint8_t>(c1 >> 4);
  }
}

void mlk_poly_frombytes_c(int16_t r[MLKEM_N], const uint8_t a[MLKEM_POLYBYTES]) {
  for (unsigned i = 0; i < MLKEM_N / 2; i++) {
    const uint16_t b0 = a[3 * i], b1 = a[3 * i + 1], b2 = a[3 * i + 2];
    // Values are not reduced, so input bytes can yield coefficients from 3329 to 4095.
    r[2 * i] = static_cast<int16_t>(b0 | ((b1 & 0x0F) << 8));
    r[2 * i + 1] = static_cast<int16_t>((b1 >> 4) | (b2 << 4));
  }
}

void mlkem_poly_tobytes(uint8_t r[MLKEM_POLYBYTES], const mlk_poly* a) {
  if (mlk_poly_tobytes_native(r, a->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_tobytes_c(r, a->coeffs);
}

void mlkem_poly_frombytes(mlk_poly* r, const uint8_t a[MLKEM_POLYBYTES]) {
  if (mlk_poly_frombytes_native(r->coeffs, a) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_frombytes_c(r->coeffs, a);
}

void mlkem_poly_frommsg(mlk_poly* r, const uint8_t msg[MLKEM_SYMBYTES]) {
  for (unsigned i = 0; i < MLKEM_SYMBYTES; i++) {
    for (unsigned j = 0; j < 8; j++) {
      // The barrier hides from the compiler that the value is a single bit, so that it does not
      // turn the selection into a branch on the message.
      const uint32_t bit = mlk_value_barrier_u32(static_cast<uint32_t>(msg[i] >> j)) & 1;
      r->coeffs[8 * i + j] = mlk_ct_sel_int16(MLKEM_HALF_Q, 0, static_cast<uint16_t>(bit));
    }
  }
}

void mlkem_poly_tomsg(uint8_t msg[MLKEM_SYMBYTES], const mlk_poly* a) {
  for (unsigned i = 0; i < MLKEM_SYMBYTES; i++) {
    uint32_t byte = 0;
    for (unsigned j = 0; j < 8; j++) byte |= mlk_scalar_compress_d1(a->coeffs[8 * i + j]) << j;
    msg[i] = static_cast<uint8_t>(byte);
  }
}

void mlkem_poly_cbd2(mlk_poly* r, const uint8_t buf[128]) {
  for (unsigned i = 0; i < MLKEM_N / 8; i++) {
    const uint32_t t = CRYPTO_load_u32_le(buf + 4 * i);
    // Each 2-bit field of d counts the ones in two bits of t, at most 2, so no carry crosses
    // fields. The low nibble 0111 gives x = 2 and y = 1, hence coefficient 1; the range is -2 to
    // 2.
    const uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    // Unrolled, every shift count is a constant.
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; j++) {
      const int32_t x = static_cast<int32_t>((d >> (4 * j)) & 3);
      const int32_t y = static_cast<int32_t>((d >> (4 * j + 2)) & 3);
      r->coeffs[8 * i + j] = static_cast<int16_t>(x - y);
    }
  }
}

void mlkem_poly_cbd3(mlk_poly* r, const uint8_t buf[192]) {
  for (unsigned i = 0; i < MLKEM_N / 4; i++) {
    // Built from single bytes because a four-byte load in the last round would read past the 192
    // bytes.
    const uint32_t t = static_cast<uint32_t>(buf[3 * i]) |
                       (static_cast<uint32_t>(buf[3 * i + 1]) << 8) |
                       (static_cast<uint32_t>(buf[3 * i + 2]) << 16);
    // Each 3-bit field counts three bits. The low six bits 001111 give x = 3 and y = 1, hence
    // coefficient 2.
    const uint32_t d = (t & 0x249249u) + ((t >> 1) & 0x249249u) + ((t >> 2) & 0x249249u);
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; j++) {
      const int32_t x = static_cast<int32_t>((d >> (6 * j)) & 7);
      const int32_t y = static_cast<int32_t>((d >> (6 * j + 3)) & 7);
      r->coeffs[4 * i + j] = static_cast<int16_t>(x - y);
    }
  }
}

TESSIL_END_NAMESPACE
