#pragma once
// The machine-level P-256 kernels: Montgomery multiplication and squaring modulo the field prime
// p and the group order n (R = 2^256), negation modulo p, the field helpers the point formulas
// chain, and the variable-time binary extended Euclidean inversion. Numbers are four 64-bit
// words, least significant first; results are fully reduced when the inputs are. The public
// entries choose the MULX/ADX form (`...x`) or the base form (`...q`, or the entry itself) at
// every call from the capability words; both give the same words.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// res = a·b·2^-256 mod p and res = a^2·2^-256 mod p for a, b below p; res may alias an input.
void ecp_nistz256_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void ecp_nistz256_sqr_mont(uint64_t res[4], const uint64_t a[4]);
// res = p - a, and 0 for a = 0 (a below p). One form.
void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]);
// res = a·b·2^-256 mod n for a, b below n; res = a after `rep` Montgomery squarings modulo n
// (rep at least 1: 0 ends the process).
void ecp_nistz256_ord_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void ecp_nistz256_ord_sqr_mont(uint64_t res[4], const uint64_t a[4], uint64_t rep);
// 1 with out = a^-1 mod n in [1, n - 1], or 0 (out untouched) when gcd(a, n) is not 1 (a = 0
// included); n odd, a below n. Variable time: public values only. Uses AVX instructions: the
// caller takes it only when the processor has AVX.
int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4], const uint64_t n[4]);

// The two forms behind the entries, for the dispatch and the tests. The `x` forms need BMI2 and
// ADX.
void __ecp_nistz256_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_sqr_montq(uint64_t res[4], const uint64_t a[4]);
void __ecp_nistz256_mul_montx(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_sqr_montx(uint64_t res[4], const uint64_t a[4]);
void ecp_nistz256_ord_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void ecp_nistz256_ord_sqr_montq(uint64_t res[4], const uint64_t a[4], uint64_t rep);
void ecp_nistz256_ord_mul_montx(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void ecp_nistz256_ord_sqr_montx(uint64_t res[4], const uint64_t a[4], uint64_t rep);

// The field helpers of the point formulas: a + b, a - b, b - a and 2·a modulo p for inputs
// below p, one constant-time correction each. The two forms give the same words.
void __ecp_nistz256_add_toq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_sub_fromq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_subq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_mul_by_2q(uint64_t res[4], const uint64_t a[4]);
void __ecp_nistz256_add_tox(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_sub_fromx(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_subx(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);
void __ecp_nistz256_mul_by_2x(uint64_t res[4], const uint64_t a[4]);

TESSIL_END_NAMESPACE
