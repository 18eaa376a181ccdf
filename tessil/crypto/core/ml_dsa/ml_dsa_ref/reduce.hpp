#pragma once
// Scalar arithmetic modulo q = 8380417: the Montgomery product (radix 2^32), the reduction to a
// small representative, and the conditional addition of q. All three are branch-free.

#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"

TESSIL_BEGIN_NAMESPACE

// a * b * 2^-32 mod q, in (-q, q) for |a * b| < 2^31 * q.
int32_t ml_dsa_fqmul(int32_t a, int32_t b);
// A representative of a in [-6283009, 6283008], for a up to 2^31 - 2^22 - 1.
int32_t ml_dsa_reduce32(int32_t a);
// a + q when a is negative, else a.
int32_t ml_dsa_caddq(int32_t a);

TESSIL_END_NAMESPACE
