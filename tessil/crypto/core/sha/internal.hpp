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

TESSIL_END_NAMESPACE
