// ML-KEM compression and decompression with their d-bit packing, per polynomial and per
// parameter set.

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"

// Converts polynomials to packed bytes and back in two steps. Compression maps the 256
// coefficients through the scalar function for d bits into a temporary array, which pack_fields
// then writes out as 32 * d bytes; decompression runs the same path backwards through
// unpack_fields. The first macro builds this pair for one d. The second builds the functions of a
// parameter set on top of it, binding du and dv to a fixed d and stepping through K polynomials
// laid end to end.
TESSIL_BEGIN_NAMESPACE

namespace {

using u128 = unsigned __int128;

// Packs 256 fields of D bits (D <= 12) little-endian, least significant bit first: G fields
// fill B whole bytes, a group at a time through a 128-bit word with every shift fixed.
template <unsigned D>
void pack_fields(uint8_t* r, const uint32_t t[MLKEM_N]) {
  // The smallest group whose D * G bits end on a byte boundary: D = 4 gives G = 2, D = 10 gives G
  // = 4, D = 5 and D = 11 give G = 8. Each of these divides 256, so the loop finishes exactly on
  // the last field.
  constexpr unsigned G = (D % 2 != 0) ? 8 : (D % 4 != 0) ? 4 : (D % 8 != 0) ? 2 : 1;
  constexpr unsigned B = D * G / 8;
  for (unsigned i = 0; i < MLKEM_N; i += G, r += B) {
    // A group for D = 11 is 8 * 11 = 88 bits, too wide for a 64-bit word.
    u128 acc = 0;
#pragma GCC unroll 8
    // There is no mask here, so each t must already be below 2^D; a higher bit would be ORed into
    // the next field. The scalar compressions keep to that range.
    for (unsigned k = 0; k < G; k++) acc |= static_cast<u128>(t[i + k]) << (D * k);
#pragma GCC unroll 11
    for (unsigned b = 0; b < B; b++) r[b] = static_cast<uint8_t>(acc >> (8 * b));
  }
}

// Inverse of pack_fields with the same grouping. It reads exactly 32 * D bytes, and every field it
// gives is below 2^D whatever the input bytes are.
template <unsigned D>
void unpack_fields(uint32_t t[MLKEM_N], const uint8_t* a) {
  constexpr unsigned G = (D % 2 != 0) ? 8 : (D % 4 != 0) ? 4 : (D % 8 != 0) ? 2 : 1;
  constexpr unsigned B = D * G / 8;
  constexpr uint32_t mask = (uint32_t{1} << D) - 1;
  for (unsigned i = 0; i < MLKEM_N; i += G, a += B) {
    u128 acc = 0;
#pragma GCC unroll 11
    for (unsigned b = 0; b < B; b++) acc |= static_cast<u128>(a[b]) << (8 * b);
#pragma GCC unroll 8
    // After the shift the later fields of the group still sit above bit D, so the mask has to cut
    // them off. For D = 10 and k = 1 this keeps bits 10 .. 19 of the group.
    for (unsigned k = 0; k < G; k++) t[i + k] = static_cast<uint32_t>(acc >> (D * k)) & mask;
  }
}

}  // namespace

// Defines the compress and decompress pair for one d. The input of compress must be reduced to 0
// .. 3328 first, since the scalar formulas hold for that range alone; decompress accepts any bytes
// and gives coefficients below 3329.
#define MLK_DEFINE_COMPRESS(D)                                                           \
  void mlkem_poly_compress_d##D(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D##D],               \
                                const mlk_poly* a) {                                     \
    uint32_t t[MLKEM_N];                                                                 \
    for (unsigned i = 0; i < MLKEM_N; i++) t[i] = mlk_scalar_compress_d##D(a->coeffs[i]); \
    pack_fields<D>(r, t);                                                                \
  }                                                                                      \
  void mlkem_poly_decompress_d##D(mlk_poly* r,                                           \
                                  const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D##D]) {     \
    uint32_t t[MLKEM_N];                                                                 \
    unpack_fields<D>(t, a);                                                              \
    for (unsigned i = 0; i < MLKEM_N; i++) r->coeffs[i] = mlk_scalar_decompress_d##D(t[i]); \
  }

MLK_DEFINE_COMPRESS(4)
MLK_DEFINE_COMPRESS(5)
MLK_DEFINE_COMPRESS(10)
MLK_DEFINE_COMPRESS(11)

#undef MLK_DEFINE_COMPRESS

#define MLK_DEFINE_POLYVEC_CODING(set, K, DU, DV)                                          \
  void mlkem##set##_polyvec_tobytes(uint8_t* r, const mlk_poly* a) {                       \
    for (unsigned i = 0; i < K; i++) mlkem_poly_tobytes(r + i * MLKEM_POLYBYTES, &a[i]);   \
  }                                                                                        \
  void mlkem##set##_polyvec_frombytes(mlk_poly* r, const uint8_t* a) {                     \
    for (unsigned i = 0; i < K; i++) mlkem_poly_frombytes(&r[i], a + i * MLKEM_POLYBYTES); \
  }                                                                                        \
  void mlkem##set##_poly_compress_du(uint8_t* r, const mlk_poly* a) {                      \
    mlkem_poly_compress_d##DU(r, a);                                                       \
  }                                                                                        \
  void mlkem##set##_poly_decompress_du(mlk_poly* r, const uint8_t* a) {                    \
    mlkem_poly_decompress_d##DU(r, a);                                                     \
  }                                                                                        \
  void mlkem##set##_polyvec_compress_du(uint8_t* r, const mlk_poly* a) {                   \
    for (unsigned i = 0; i < K; i++) {                                                     \
      mlkem_poly_compress_d##DU(r + i * MLKEM_POLYCOMPRESSEDBYTES_D##DU, &a[i]);           \
    }                                                                                      \
  }                                                                                        \
  void mlkem##set##_polyvec_decompress_du(mlk_poly* r, const uint8_t* a) {                 \
    for (unsigned i = 0; i < K; i++) {                                                     \
      mlkem_poly_decompress_d##DU(&r[i], a + i * MLKEM_POLYCOMPRESSEDBYTES_D##DU);         \
    }                                                                                      \
  }                                                                                        \
  void mlkem##set##_poly_compress_dv(uint8_t* r, const mlk_poly* a) {                      \
    mlkem_poly_compress_d##DV(r, a);                                                       \
  }                                                                                        \
  void mlkem##set##_poly_decompress_dv(mlk_poly* r, const uint8_t* a) {                    \
    mlkem_poly_decompress_d##DV(r, a);                                                     \
  }

MLK_DEFINE_POLYVEC_CODING(512, 2, 10, 4)
MLK_DEFINE_POLYVEC_CODING(768, 3, 10, 4)
MLK_DEFINE_POLYVEC_CODING(1024, 4, 11, 5)

#undef MLK_DEFINE_POLYVEC_CODING

TESSIL_END_NAMESPACE
