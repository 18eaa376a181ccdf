#pragma once
// The fixed-size curve routines as the elliptic-curve code calls them, and their selectors.
//
// Every routine takes the output array first, then its inputs in operand order; the output may be
// the same array as any input. A routine with two forms is never called directly by the
// elliptic-curve code: it goes through its selector below, or applies the same rule
// (wylt_bignum_use_mulx) immediately before the call. The selectors of the P-384 and P-521
// multiplications and squarings are functions of their own, local to the including unit, so
// that their addresses can fill a method table; the others are expanded where they are called.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE

// z = -x mod p_25519, fully reduced, for x in [0, p_25519] (0 and p_25519 give 0). One form.
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]);

// The inverses by divsteps. Each input need not be reduced (any value that fits its limbs) and a
// multiple of p gives 0; the output is fully reduced and may be the input array. One form each.
// z = 2^512·x^-1 mod p_256: with x in Montgomery form, the inverse in Montgomery form.
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]);
// z = 2^768·x^-1 mod p_384: with x in Montgomery form, the inverse in Montgomery form.
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]);
// z = x^-1 mod p_521.
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]);

TESSIL_END_NAMESPACE
