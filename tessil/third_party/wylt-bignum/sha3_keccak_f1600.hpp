#pragma once
// The Keccak-f[1600] permutation (FIPS 202, 24 rounds) on 25 lanes, lane (x, y) at index 5y + x.
// Constant time: no branch or memory address depends on the state.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

void sha3_keccak_f1600(uint64_t A[25], const uint64_t iotas[24]);

TESSIL_END_NAMESPACE
