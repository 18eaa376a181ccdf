#pragma once
// The machine-level P-256 kernels: Montgomery multiplication and squaring modulo the field prime
// p and the group order n (R = 2^256), negation modulo p, the field helpers the point formulas
// chain, the variable-time binary extended Euclidean inversion, the Jacobian point doubling and
// additions (a = -3) and the constant-time table selections. Numbers are four 64-bit words,
// least significant first; results are fully reduced when the inputs are. The public entries
// choose the MULX/ADX form (`...x`) or the base form (`...q`, or the entry itself), and the AVX2
// or the 128-bit selection, at every call from the capability words; the forms give the same
// words.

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

// A Jacobian point (affine x = X/Z^2, y = Y/Z^3), coordinates in Montgomery form modulo p and
// fully reduced. Z = 0 is the point at infinity, whatever X and Y hold.
struct P256_POINT {
  uint64_t X[4];
  uint64_t Y[4];
  uint64_t Z[4];
};
// An affine point in Montgomery form. As the second operand of the mixed addition, X = Y = 0
// stands for infinity.
struct P256_POINT_AFFINE {
  uint64_t X[4];
  uint64_t Y[4];
};

// r = 2a; r may be a. Infinity doubles to infinity. No branch.
void ecp_nistz256_point_double(P256_POINT* r, const P256_POINT* a);
// r = a + b for every pair: a = b goes through the doubling, a = -b gives all twelve words zero,
// a at infinity gives b unchanged, b at infinity a (both: a). r may be a or b. Constant time but
// for the one exceptional branch (both finite with equal x), which only public inputs or a
// broken schedule reach.
void ecp_nistz256_point_add(P256_POINT* r, const P256_POINT* a, const P256_POINT* b);
// r = a + b for a != b and a != -b (a point added to itself gives Z = 0, not the double); b all
// zero stands for infinity and gives a unchanged; a at infinity gives (b.X, b.Y, Montgomery one).
// r may be a. No branch.
void ecp_nistz256_point_add_affine(P256_POINT* r, const P256_POINT* a, const P256_POINT_AFFINE* b);

// val = in_t[index - 1] for index 1 ... 16 (w5) or 1 ... 64 (w7), all zeros for any other index.
// Every entry is read whatever the index. in_t is aligned to 32 bytes (the AVX2 form reads it
// with aligned loads; 16 suffices for the 128-bit form); val has no alignment requirement.
void ecp_nistz256_select_w5(P256_POINT* val, const P256_POINT in_t[16], int index);
void ecp_nistz256_select_w7(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index);

// The forms behind the point and selection entries, for the dispatch and the tests: the base
// forms (`q`), the MULX/ADX forms (`x`, BMI2 and ADX needed), the 128-bit selections and the
// AVX2 ones (AVX2 needed).
void ecp_nistz256_point_doubleq(P256_POINT* r, const P256_POINT* a);
void ecp_nistz256_point_addq(P256_POINT* r, const P256_POINT* a, const P256_POINT* b);
void ecp_nistz256_point_add_affineq(P256_POINT* r, const P256_POINT* a, const P256_POINT_AFFINE* b);
void ecp_nistz256_point_doublex(P256_POINT* r, const P256_POINT* a);
void ecp_nistz256_point_addx(P256_POINT* r, const P256_POINT* a, const P256_POINT* b);
void ecp_nistz256_point_add_affinex(P256_POINT* r, const P256_POINT* a, const P256_POINT_AFFINE* b);
void ecp_nistz256_select_w5_128(P256_POINT* val, const P256_POINT in_t[16], int index);
void ecp_nistz256_select_w7_128(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index);
void ecp_nistz256_avx2_select_w5(P256_POINT* val, const P256_POINT in_t[16], int index);
void ecp_nistz256_avx2_select_w7(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index);

// Whether the entries take the MULX/ADX forms under the capability words in force (BMI2 and ADX
// both), read at this call.
bool ecp_nistz256_uses_x();

TESSIL_END_NAMESPACE
