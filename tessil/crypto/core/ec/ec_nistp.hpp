#pragma once
// Jacobian point arithmetic for the NIST curves with a = -3, independent of the curve: every
// field operation goes through a table of the curve's own routines (`ec_nistp_meth`), so P-384
// and P-521 share the doubling, the addition, the constant-time comb multiplication of the
// generator and the variable-time double multiplication of verification.
//
// Field elements are arrays of up to 9 limbs, least significant first, fully reduced, in the
// curve's representation; zero is all-zero limbs. A Jacobian point is (X, Y, Z) for (X/Z^2,
// Y/Z^3); Z = 0 is infinity. A packed point is X, Y, Z one after another.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ec/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using ec_nistp_felem_limb = uint64_t;
using ec_nistp_felem = ec_nistp_felem_limb[9];

// One curve's operations. Each is constant time and accepts an output that is one of its inputs.
struct ec_nistp_meth {
  size_t felem_num_limbs;
  // The bit length of p; scalars are recoded over as many bits.
  size_t felem_num_bits;
  void (*felem_add)(ec_nistp_felem_limb* c, const ec_nistp_felem_limb* a,
                    const ec_nistp_felem_limb* b);
  void (*felem_sub)(ec_nistp_felem_limb* c, const ec_nistp_felem_limb* a,
                    const ec_nistp_felem_limb* b);
  void (*felem_mul)(ec_nistp_felem_limb* c, const ec_nistp_felem_limb* a,
                    const ec_nistp_felem_limb* b);
  void (*felem_sqr)(ec_nistp_felem_limb* c, const ec_nistp_felem_limb* a);
  void (*felem_neg)(ec_nistp_felem_limb* c, const ec_nistp_felem_limb* a);
  // Zero exactly when a is zero.
  ec_nistp_felem_limb (*felem_nz)(const ec_nistp_felem_limb* a);
  const ec_nistp_felem_limb* felem_one;
  void (*point_dbl)(ec_nistp_felem_limb* x_out, ec_nistp_felem_limb* y_out,
                    ec_nistp_felem_limb* z_out, const ec_nistp_felem_limb* x_in,
                    const ec_nistp_felem_limb* y_in, const ec_nistp_felem_limb* z_in);
  void (*point_add)(ec_nistp_felem_limb* x3, ec_nistp_felem_limb* y3, ec_nistp_felem_limb* z3,
                    const ec_nistp_felem_limb* x1, const ec_nistp_felem_limb* y1,
                    const ec_nistp_felem_limb* z1, int mixed, const ec_nistp_felem_limb* x2,
                    const ec_nistp_felem_limb* y2, const ec_nistp_felem_limb* z2);
  // The generator comb: subtables of 16 affine points (x then y); entry m of subtable k is
  // (2m + 1) 2^(20 k) G.
  const ec_nistp_felem_limb* scalar_mul_base_table;
};

// 2 (x_in, y_in, z_in) by dbl-2001-b; outputs may be the inputs.
void ec_nistp_point_double(const ec_nistp_meth* ctx, ec_nistp_felem_limb* x_out,
                           ec_nistp_felem_limb* y_out, ec_nistp_felem_limb* z_out,
                           const ec_nistp_felem_limb* x_in, const ec_nistp_felem_limb* y_in,
                           const ec_nistp_felem_limb* z_in);
// P1 + P2 by add-2007-bl for every input, infinity included; with `mixed` P2 is affine and z2
// must be felem_one. Outputs may be the inputs. Its one branch on data hands equal finite points
// to the doubling.
void ec_nistp_point_add(const ec_nistp_meth* ctx, ec_nistp_felem_limb* x3,
                        ec_nistp_felem_limb* y3, ec_nistp_felem_limb* z3,
                        const ec_nistp_felem_limb* x1, const ec_nistp_felem_limb* y1,
                        const ec_nistp_felem_limb* z1, int mixed, const ec_nistp_felem_limb* x2,
                        const ec_nistp_felem_limb* y2, const ec_nistp_felem_limb* z2);
// scalar G, constant time; scalar bits at felem_num_bits and above are ignored.
void ec_nistp_scalar_mul_base(const ec_nistp_meth* ctx, ec_nistp_felem_limb* x_out,
                              ec_nistp_felem_limb* y_out, ec_nistp_felem_limb* z_out,
                              const EC_SCALAR* scalar);
// g_scalar G + p_scalar P for public scalars, variable time. With both scalars zero the outputs
// are left as they were.
void ec_nistp_scalar_mul_public(const ec_nistp_meth* ctx, ec_nistp_felem_limb* x_out,
                                ec_nistp_felem_limb* y_out, ec_nistp_felem_limb* z_out,
                                const EC_SCALAR* g_scalar, const ec_nistp_felem_limb* x_p,
                                const ec_nistp_felem_limb* y_p, const ec_nistp_felem_limb* z_p,
                                const EC_SCALAR* p_scalar);
// Packed point <-> three coordinates of `num_limbs_per_coord` limbs each.
void ec_nistp_point_to_coordinates(ec_nistp_felem_limb* x_out, ec_nistp_felem_limb* y_out,
                                   ec_nistp_felem_limb* z_out,
                                   const ec_nistp_felem_limb* xyz_in,
                                   size_t num_limbs_per_coord);
void ec_nistp_coordinates_to_point(ec_nistp_felem_limb* xyz_out,
                                   const ec_nistp_felem_limb* x_in,
                                   const ec_nistp_felem_limb* y_in,
                                   const ec_nistp_felem_limb* z_in, size_t num_limbs_per_coord);

// The P-384 and P-521 tables of operations.
const ec_nistp_meth* p384_methods();
const ec_nistp_meth* p521_methods();

TESSIL_END_NAMESPACE
