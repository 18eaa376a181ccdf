#pragma once
// Power2Round, Decompose, MakeHint and UseHint of FIPS 204 on one coefficient in [0, q).

#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"

TESSIL_BEGIN_NAMESPACE

// Returns a1 and sets *a0 with a = a1 * 2^13 + a0, a0 in (-2^12, 2^12].
int32_t ml_dsa_power2round(int32_t* a0, int32_t a);
// Returns a1 and sets *a0 with a = a1 * 2 * gamma2 + a0 (mod q), the top interval wrapping to
// a1 = 0. Branch-free.
int32_t ml_dsa_decompose(const ml_dsa_params* params, int32_t* a0, int32_t a);
// 1 when the low part a0 carries into the high part a1, else 0. Branch-free.
int32_t ml_dsa_make_hint(const ml_dsa_params* params, int32_t a0, int32_t a1);
// The high part of a corrected by the hint. Public data only.
int32_t ml_dsa_use_hint(const ml_dsa_params* params, int32_t a, int32_t hint);

TESSIL_END_NAMESPACE
