#pragma once
// ML-KEM byte encodings: the 12-bit coding of NTT-domain polynomials, the division-free
// compressions with their bit packing, and the message coding (FIPS 203 ByteEncode_d,
// ByteDecode_d, Compress_d and Decompress_d). Coefficient i of a d-bit packing occupies bits
// d*i .. d*i + d - 1 of a little-endian bit string. Everything here is constant time in the
// coefficients and message bits.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t MLKEM_POLYCOMPRESSEDBYTES_D4 = 128;
inline constexpr size_t MLKEM_POLYCOMPRESSEDBYTES_D5 = 160;
inline constexpr size_t MLKEM_POLYCOMPRESSEDBYTES_D10 = 320;
inline constexpr size_t MLKEM_POLYCOMPRESSEDBYTES_D11 = 352;
inline constexpr size_t MLKEM_SYMBYTES = 32;

// round(2^d * u / 3329) mod 2^d for 0 <= u < 3329, with no division. For d = 1, 4 and 5 the
// sum wraps in unsigned 32-bit arithmetic, and that wrap is the reduction mod 2^d; d = 10 and
// 11 need 64-bit products. Each multiplier is 2^d times round(2^m / 3329).
inline uint32_t mlk_scalar_compress_d1(int16_t u) {
  return (static_cast<uint32_t>(u) * 1290168u + (1u << 30)) >> 31;
}
inline uint32_t mlk_scalar_compress_d4(int16_t u) {
  return (static_cast<uint32_t>(u) * 1290160u + (1u << 27)) >> 28;
}
inline uint32_t mlk_scalar_compress_d5(int16_t u) {
  return (static_cast<uint32_t>(u) * 1290176u + (1u << 26)) >> 27;
}
inline uint32_t mlk_scalar_compress_d10(int16_t u) {
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(u)) * 2642263040ull;
  return static_cast<uint32_t>((d + (1ull << 32)) >> 33) & 0x3FF;
}
inline uint32_t mlk_scalar_compress_d11(int16_t u) {
  const uint64_t d = static_cast<uint64_t>(static_cast<uint32_t>(u)) * 5284526080ull;
  return static_cast<uint32_t>((d + (1ull << 32)) >> 33) & 0x7FF;
}

// round(3329 * t / 2^d), in [0, 3329).
inline int16_t mlk_scalar_decompress_d4(uint32_t t) {
  return static_cast<int16_t>((t * MLKEM_Q + 8) >> 4);
}
inline int16_t mlk_scalar_decompress_d5(uint32_t t) {
  return static_cast<int16_t>((t * MLKEM_Q + 16) >> 5);
}
inline int16_t mlk_scalar_decompress_d10(uint32_t t) {
  return static_cast<int16_t>((t * MLKEM_Q + 512) >> 10);
}
inline int16_t mlk_scalar_decompress_d11(uint32_t t) {
  return static_cast<int16_t>((t * MLKEM_Q + 1024) >> 11);
}

// 12-bit coding of NTT-domain polynomials. tobytes needs 0 <= c < 3329 (run mlkem_poly_reduce
// first); frombytes gives 0 .. 4095 as decoded, with no reduction and no check.
void mlkem_poly_tobytes(uint8_t r[MLKEM_POLYBYTES], const mlk_poly* a);
void mlkem_poly_frombytes(mlk_poly* r, const uint8_t a[MLKEM_POLYBYTES]);
// The portable forms.
void mlk_poly_tobytes_c(uint8_t r[MLKEM_POLYBYTES], const int16_t a[MLKEM_N]);
void mlk_poly_frombytes_c(int16_t r[MLKEM_N], const uint8_t a[MLKEM_POLYBYTES]);

// Compression of a polynomial with 0 <= c < 3329 into packed d-bit fields, and back.
void mlkem_poly_compress_d4(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D4], const mlk_poly* a);
void mlkem_poly_compress_d5(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D5], const mlk_poly* a);
void mlkem_poly_compress_d10(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D10], const mlk_poly* a);
void mlkem_poly_compress_d11(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D11], const mlk_poly* a);
void mlkem_poly_decompress_d4(mlk_poly* r, const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D4]);
void mlkem_poly_decompress_d5(mlk_poly* r, const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D5]);
void mlkem_poly_decompress_d10(mlk_poly* r, const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D10]);
void mlkem_poly_decompress_d11(mlk_poly* r, const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D11]);

// Message coding: bit j of msg[i] gives coefficient 8i + j, 1665 for a one and 0 for a zero;
// back, a coefficient (0 <= c < 3329) gives a one exactly for 833 <= c <= 2496.
void mlkem_poly_frommsg(mlk_poly* r, const uint8_t msg[MLKEM_SYMBYTES]);
void mlkem_poly_tomsg(uint8_t msg[MLKEM_SYMBYTES], const mlk_poly* a);

// Per parameter set: k polynomials back to back.
#define MLK_DECLARE_POLYVEC_CODING(set)                                       \
  void mlkem##set##_polyvec_tobytes(uint8_t* r, const mlk_poly* a);           \
  void mlkem##set##_polyvec_frombytes(mlk_poly* r, const uint8_t* a);         \
  void mlkem##set##_poly_compress_du(uint8_t* r, const mlk_poly* a);          \
  void mlkem##set##_poly_decompress_du(mlk_poly* r, const uint8_t* a);        \
  void mlkem##set##_polyvec_compress_du(uint8_t* r, const mlk_poly* a);       \
  void mlkem##set##_polyvec_decompress_du(mlk_poly* r, const uint8_t* a);     \
  void mlkem##set##_poly_compress_dv(uint8_t* r, const mlk_poly* a);          \
  void mlkem##set##_poly_decompress_dv(mlk_poly* r, const uint8_t* a);

MLK_DECLARE_POLYVEC_CODING(512)
MLK_DECLARE_POLYVEC_CODING(768)
MLK_DECLARE_POLYVEC_CODING(1024)

#undef MLK_DECLARE_POLYVEC_CODING

TESSIL_END_NAMESPACE
