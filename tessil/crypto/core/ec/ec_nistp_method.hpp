#pragma once
// The method slots the P-384 and P-521 methods fill alike, written once over a curve's traits:
// the conversions between the generic Jacobian point and three limb coordinates, the affine
// coordinates from one inversion, addition and doubling, the variable-point multiplication on
// the verified routine, and the generator and public multiplications of the shared layer.
//
// A traits type gives:
//   kLimbs                          the limbs of a coordinate
//   from_generic(limb*, felem*)     the limbs of a generic element, and back (to_generic)
//   methods()                       the curve's table for the shared layer
//   double_packed(out, in)          the verified doubling of a packed point
//   scalar_mul_packed(out, k, in)   the verified variable-point multiplication
//   mul(c, a, b), sqr(c, a)         field products in the curve's representation
//   invert_z2(zinv2, z)             1 / Z^2 in that representation

#include "tessil/crypto/core/ec/ec_nistp.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

template <class Curve>
struct ec_nistp_method_slots {
  using limb = ec_nistp_felem_limb;
  static constexpr size_t kLimbs = Curve::kLimbs;

  struct Point {
    limb X[kLimbs], Y[kLimbs], Z[kLimbs];
  };
  static Point from_jacobian(const EC_JACOBIAN* p) {
    Point out;
    Curve::from_generic(out.X, &p->X);
    Curve::from_generic(out.Y, &p->Y);
    Curve::from_generic(out.Z, &p->Z);
    return out;
  }
  static void to_jacobian(EC_JACOBIAN* out, const limb* x, const limb* y, const limb* z) {
    Curve::to_generic(&out->X, x);
    Curve::to_generic(&out->Y, y);
    Curve::to_generic(&out->Z, z);
  }

  // The shared layer's doubling slot, on the verified routine.
  static void point_double(limb* x_out, limb* y_out, limb* z_out, const limb* x_in,
                           const limb* y_in, const limb* z_in) {
    limb in[3 * kLimbs], out[3 * kLimbs];
    ec_nistp_coordinates_to_point(in, x_in, y_in, z_in, kLimbs);
    Curve::double_packed(out, in);
    ec_nistp_point_to_coordinates(x_out, y_out, z_out, out, kLimbs);
  }
  // The shared layer's addition slot.
  static void point_add(limb* x3, limb* y3, limb* z3, const limb* x1, const limb* y1,
                        const limb* z1, int mixed, const limb* x2, const limb* y2,
                        const limb* z2) {
    ec_nistp_point_add(Curve::methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
  }

  static int get_affine(const EC_GROUP* group, const EC_JACOBIAN* point, EC_FELEM* x_out,
                        EC_FELEM* y_out) {
    if (ec_GFp_simple_is_at_infinity_public(group, point)) {
      TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
      return 0;
    }
    // One inversion serves both coordinates.
    limb z[kLimbs], zinv2[kLimbs];
    Curve::from_generic(z, &point->Z);
    Curve::invert_z2(zinv2, z);
    if (x_out != nullptr) {
      limb x[kLimbs];
      Curve::from_generic(x, &point->X);
      Curve::mul(x, x, zinv2);
      Curve::to_generic(x_out, x);
    }
    if (y_out != nullptr) {
      // Y Z / Z^4
      limb y[kLimbs], zinv4[kLimbs];
      Curve::from_generic(y, &point->Y);
      Curve::sqr(zinv4, zinv2);
      Curve::mul(y, y, z);
      Curve::mul(y, y, zinv4);
      Curve::to_generic(y_out, y);
    }
    return 1;
  }

  static void add(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a,
                  const EC_JACOBIAN* b) {
    Point p1 = from_jacobian(a);
    const Point p2 = from_jacobian(b);
    ec_nistp_point_add(Curve::methods(), p1.X, p1.Y, p1.Z, p1.X, p1.Y, p1.Z, 0, p2.X, p2.Y,
                       p2.Z);
    to_jacobian(r, p1.X, p1.Y, p1.Z);
  }

  static void dbl(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a) {
    Point p = from_jacobian(a);
    point_double(p.X, p.Y, p.Z, p.X, p.Y, p.Z);
    to_jacobian(r, p.X, p.Y, p.Z);
  }

  static void mul(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                  const EC_SCALAR* scalar) {
    limb in[3 * kLimbs] = {0}, out[3 * kLimbs] = {0};
    const Point pp = from_jacobian(p);
    ec_nistp_coordinates_to_point(in, pp.X, pp.Y, pp.Z, kLimbs);
    Curve::scalar_mul_packed(out, scalar->words, in);
    to_jacobian(r, out, out + kLimbs, out + 2 * kLimbs);
  }

  static void mul_base(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_SCALAR* scalar) {
    Point res = {};
    ec_nistp_scalar_mul_base(Curve::methods(), res.X, res.Y, res.Z, scalar);
    to_jacobian(r, res.X, res.Y, res.Z);
  }

  static void mul_public(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                         const EC_JACOBIAN* p, const EC_SCALAR* p_scalar) {
    // Cleared first: two zero scalars leave the all-zero point, infinity.
    Point res = {};
    const Point pp = from_jacobian(p);
    ec_nistp_scalar_mul_public(Curve::methods(), res.X, res.Y, res.Z, g_scalar, pp.X, pp.Y,
                               pp.Z, p_scalar);
    to_jacobian(r, res.X, res.Y, res.Z);
  }
};

TESSIL_END_NAMESPACE
