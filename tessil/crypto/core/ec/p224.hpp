#pragma once
// The inside of the P-224 method: field elements in four 56-bit limbs (radix 2^56) with
// 128-bit products, for p = 2^224 - 2^96 + 1. An element's limbs may exceed 56 bits between
// operations and its value need not be below p; the canonical form is the value modulo p with
// every limb below 2^56. Every operation here is constant time.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ec/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using p224_limb = uint64_t;
using p224_widelimb = unsigned __int128;
using p224_felem = p224_limb[4];
// The unreduced product of two elements: seven 128-bit limbs in the same radix.
using p224_widefelem = p224_widelimb[7];

// A group element's plain value (four 64-bit words) into 56-bit limbs, and the canonical form
// of a reduced element back.
void p224_generic_to_felem(p224_felem out, const EC_FELEM* in);
void p224_felem_to_generic(EC_FELEM* out, const p224_felem in);
// The value modulo p with limbs below 2^56, for a reduced input (below 2p, limbs 0 to 2 below
// 2^56).
void p224_felem_contract(p224_felem out, const p224_felem in);

void p224_felem_mul(p224_widefelem out, const p224_felem a, const p224_felem b);
void p224_felem_square(p224_widefelem out, const p224_felem a);
// A wide element to a reduced one: limbs 0 to 2 below 2^56, the value below 2p.
void p224_felem_reduce(p224_felem out, const p224_widefelem in);
// -in, reduced.
void p224_felem_neg(p224_felem out, const p224_felem in);
// 1 when the limbs hold 0, p or 2p in the layouts a reduced element can have, else 0.
p224_limb p224_felem_is_zero(const p224_felem in);
// in^(p - 2): the inverse, and 0 for 0.
void p224_felem_inv(p224_felem out, const p224_felem in);

// 2 (x_in, y_in, z_in); the outputs may be the inputs.
void p224_point_double(p224_felem x_out, p224_felem y_out, p224_felem z_out,
                       const p224_felem x_in, const p224_felem y_in, const p224_felem z_in);
// P1 + P2 for every input, infinity included; with `mixed` P2 is affine and z2 is 1, or 0 for
// the table's point at infinity. The outputs may be the inputs. Its one branch on data hands
// equal finite points to the doubling.
void p224_point_add(p224_felem x3, p224_felem y3, p224_felem z3, const p224_felem x1,
                    const p224_felem y1, const p224_felem z1, int mixed, const p224_felem x2,
                    const p224_felem y2, const p224_felem z2);

TESSIL_END_NAMESPACE
