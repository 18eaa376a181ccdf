#pragma once
// The round-3 Kyber code's own FIPS 202: a portable Keccak-f[1600], absorb-once SHAKE128 and
// SHAKE256 with block-wise squeezing, and one-shot SHA3-256, SHA3-512 and SHAKE256. A state
// is the 25 lanes and the position of the next output byte in the current block.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t PQREF_SHAKE128_RATE = 168;
inline constexpr size_t PQREF_SHAKE256_RATE = 136;
inline constexpr size_t PQREF_SHA3_256_RATE = 136;
inline constexpr size_t PQREF_SHA3_512_RATE = 72;

struct keccak_state {
  uint64_t s[25];
  unsigned int pos;
};

void pqref_kyber_fips202_ref_shake128_absorb_once(keccak_state* state, const uint8_t* in,
                                                  size_t inlen);
void pqref_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                    keccak_state* state);
void pqref_kyber_fips202_ref_shake256_absorb_once(keccak_state* state, const uint8_t* in,
                                                  size_t inlen);
void pqref_kyber_fips202_ref_shake256_squeezeblocks(uint8_t* out, size_t nblocks,
                                                    keccak_state* state);
void pqref_kyber_fips202_ref_shake256_squeeze(uint8_t* out, size_t outlen, keccak_state* state);
void pqref_kyber_fips202_ref_shake256(uint8_t* out, size_t outlen, const uint8_t* in,
                                      size_t inlen);
void pqref_kyber_fips202_ref_sha3_256(uint8_t h[32], const uint8_t* in, size_t inlen);
void pqref_kyber_fips202_ref_sha3_512(uint8_t h[64], const uint8_t* in, size_t inlen);

// For tests: the padded, not yet permuted state after absorbing `in` with rate r and domain p.
void pqref_kyber_fips202_ref_absorb_for_testing(uint64_t s[25], size_t r, const uint8_t* in,
                                                size_t inlen, uint8_t p);

TESSIL_END_NAMESPACE
