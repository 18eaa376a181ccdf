// ML-KEM compression and decompression with their d-bit packing, per polynomial and per
// parameter set.

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Packs 256 fields of d bits (d <= 12) little-endian, least significant bit first. The loop
// shape depends on d alone.
void pack_fields(uint8_t* r, const uint32_t t[MLKEM_N], unsigned d) {
  uint64_t acc = 0;
  unsigned bits = 0;
  for (unsigned i = 0; i < MLKEM_N; i++) {
    acc |= static_cast<uint64_t>(t[i]) << bits;
    bits += d;
    while (bits >= 8) {
      *r++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void unpack_fields(uint32_t t[MLKEM_N], const uint8_t* a, unsigned d) {
  const uint64_t mask = (uint64_t{1} << d) - 1;
  uint64_t acc = 0;
  unsigned bits = 0;
  for (unsigned i = 0; i < MLKEM_N; i++) {
    while (bits < d) {
      acc |= static_cast<uint64_t>(*a++) << bits;
      bits += 8;
    }
    t[i] = static_cast<uint32_t>(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

}  // namespace

#define MLK_DEFINE_COMPRESS(D)                                                           \
  void mlkem_poly_compress_d##D(uint8_t r[MLKEM_POLYCOMPRESSEDBYTES_D##D],               \
                                const mlk_poly* a) {                                     \
    uint32_t t[MLKEM_N];                                                                 \
    for (unsigned i = 0; i < MLKEM_N; i++) t[i] = mlk_scalar_compress_d##D(a->coeffs[i]); \
    pack_fields(r, t, D);                                                                \
  }                                                                                      \
  void mlkem_poly_decompress_d##D(mlk_poly* r,                                           \
                                  const uint8_t a[MLKEM_POLYCOMPRESSEDBYTES_D##D]) {     \
    uint32_t t[MLKEM_N];                                                                 \
    unpack_fields(t, a, D);                                                              \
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
