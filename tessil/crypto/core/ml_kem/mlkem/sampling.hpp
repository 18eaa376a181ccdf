#pragma once
// ML-KEM sampling: the centred binomial noise (FIPS 203 SamplePolyCBD), noise generation four
// polynomials at a time over the four-way SHAKE256 (PRF), and the rejection sampler that
// expands the public seed rho into the matrix (SampleNTT), four entries at a time over the
// four-way SHAKE128. Noise buffers are secret and wiped before return; the rejection sampler
// runs in variable time on public data only.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

TESSIL_BEGIN_NAMESPACE

// 3 SHAKE128 blocks: enough for one entry with high probability.
inline constexpr size_t MLK_GEN_MATRIX_NBLOCKS = 3;

// eta = 2 from 128 bytes (-2 <= c <= 2); eta = 3 from 192 bytes (-3 <= c <= 3).
void mlkem_poly_cbd2(mlk_poly* r, const uint8_t buf[128]);
void mlkem_poly_cbd3(mlk_poly* r, const uint8_t buf[192]);

// Appends to r[offset..] the 12-bit candidates of buf below 3329, in stream order, until
// `target` coefficients are filled or the bytes run out; returns the new count.
unsigned mlk_rej_uniform(int16_t* r, unsigned target, unsigned offset, const uint8_t* buf,
                         unsigned buflen);
// The portable sampler.
unsigned mlk_rej_uniform_scalar(int16_t* r, unsigned target, unsigned offset,
                                const uint8_t* buf, unsigned buflen);

// Four matrix entries from four 64-byte seed slots (34 meaningful bytes each: rho and two
// index bytes), the four SHAKE128 streams advancing together.
void mlkem_poly_rej_uniform_x4(mlk_poly* vec0, mlk_poly* vec1, mlk_poly* vec2, mlk_poly* vec3,
                               uint8_t seed[4 * 64]);
// One entry from a 34-byte seed.
void mlkem_poly_rej_uniform(mlk_poly* entry, const uint8_t seed[34]);

// The k * k matrix from the 32-byte rho: with transposed = 0 entry i * k + j is
// SampleNTT(rho || j || i) (the matrix itself), otherwise SampleNTT(rho || i || j) (its
// transpose).
void mlkem512_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed);
void mlkem768_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed);
void mlkem1024_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed);

// r_i = CBD_eta1(SHAKE256(seed || nonce_i)); eta1 = 3 for ML-KEM-512, 2 for -768 and -1024.
void mlkem512_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                    const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                    uint8_t nonce2, uint8_t nonce3);
void mlkem768_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                    const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                    uint8_t nonce2, uint8_t nonce3);
void mlkem1024_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                     const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                     uint8_t nonce2, uint8_t nonce3);
// ML-KEM-512: r0, r1 with eta1 = 3, r2, r3 with eta2 = 2.
void mlkem512_poly_getnoise_eta1122_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                       const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                       uint8_t nonce2, uint8_t nonce3);
// One eta2 = 2 polynomial through a single SHAKE256.
void mlkem512_poly_getnoise_eta2(mlk_poly* r, const uint8_t seed[32], uint8_t nonce);
void mlkem1024_poly_getnoise_eta2(mlk_poly* r, const uint8_t seed[32], uint8_t nonce);

TESSIL_END_NAMESPACE
