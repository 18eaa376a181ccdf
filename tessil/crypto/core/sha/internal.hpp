#pragma once
// The SHA block routines and their selection. Every routine takes the context's state words, a
// pointer to `num` (at least 1) whole blocks at any alignment, and reads nothing beyond them.
// The selectors pick one routine per call from the processor capability words.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using sha32_block_func = void (*)(uint32_t* state, const uint8_t* data, size_t num);
using sha64_block_func = void (*)(uint64_t* state, const uint8_t* data, size_t num);

// Selection predicates.
bool sha1_hw_capable();    // SHA extensions and SSSE3
bool sha1_avx2_capable();  // AVX2, BMI1, BMI2 and SSSE3
bool sha1_avx_capable();   // AVX, SSSE3 and the Intel marker
bool sha256_hw_capable();  // SHA extensions alone
bool sha256_avx_capable();
bool sha512_avx_capable();

// The routine each selector hands its call to under the current capability words.
sha32_block_func sha1_block_impl();
sha32_block_func sha256_block_impl();
sha64_block_func sha512_block_impl();

void sha1_block_data_order(uint32_t* state, const uint8_t* data, size_t num);
void sha256_block_data_order(uint32_t* state, const uint8_t* data, size_t num);
void sha512_block_data_order(uint64_t* state, const uint8_t* data, size_t num);

void sha1_block_data_order_nohw(uint32_t* state, const uint8_t* data, size_t num);
void sha1_block_data_order_ssse3(uint32_t* state, const uint8_t* data, size_t num);
void sha1_block_data_order_avx(uint32_t* state, const uint8_t* data, size_t num);
// Two blocks per pass, one in each 128-bit half; a last odd block fills both halves.
void sha1_block_data_order_avx2(uint32_t* state, const uint8_t* data, size_t num);
void sha1_block_data_order_hw(uint32_t* state, const uint8_t* data, size_t num);

void sha256_block_data_order_nohw(uint32_t* state, const uint8_t* data, size_t num);
void sha256_block_data_order_ssse3(uint32_t* state, const uint8_t* data, size_t num);
void sha256_block_data_order_avx(uint32_t* state, const uint8_t* data, size_t num);
void sha256_block_data_order_hw(uint32_t* state, const uint8_t* data, size_t num);

void sha512_block_data_order_nohw(uint64_t* state, const uint8_t* data, size_t num);
void sha512_block_data_order_avx(uint64_t* state, const uint8_t* data, size_t num);

// The round constants of Keccak-f[1600], round 0 first.
inline constexpr uint64_t keccak_iotas[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// The four Keccak states of a KECCAK1600_CTX_x4 (state k at lanes 25k to 25k + 24) on AVX2:
// `num_blocks` times, permute all four, then write the first r bytes of state k to out[k] and
// advance it by r. r is a multiple of 8, at most 200 (0 permutes without output).
void keccak1600_x4_avx2(uint64_t A[4 * 25], uint8_t* const out[4], size_t num_blocks, size_t r);

TESSIL_END_NAMESPACE
