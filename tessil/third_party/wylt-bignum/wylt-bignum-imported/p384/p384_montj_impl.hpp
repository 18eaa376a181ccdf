// The P-384 Montgomery-Jacobian point operations, written once for both forms. The including
// unit defines TESSIL_P384_STEPS (the namespace of its field steps: p384_alt or p384_adx) and
// TESSIL_P384_ATTR (its function attributes), then includes this file, which defines the
// operations with internal linkage inside that namespace.
//
// Points are X, Y, Z (6 limbs each, Montgomery form, reduced); Z = 0 is the point at infinity.
// The curve is y^2 = x^3 - 3·x + b; the doubling relies on a = -3 and neither operation reads b.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace TESSIL_P384_STEPS {

// p3 = 2·p1 by the a = -3 Jacobian doubling in sixteen fixed steps (5 squares, 3 products):
// M = 3·(X^2 - Z^4) and S = 4·X·Y^2 give X3 = M^2 - 2·S, Y3 = M·(S - X3) - 8·Y^4, Z3 = 2·Y·Z.
// No special case: Z1 = 0 gives Z3 = 0 (so does Y1 = 0), and all zeros give all zeros. The input
// is last read in step 8, before the first write, so p3 may be p1.
TESSIL_P384_ATTR [[gnu::always_inline, maybe_unused]] static inline void montjdouble(
    uint64_t p3[18], const uint64_t p1[18]) {
  uint64_t zz[6], yy[6], xpz[6], xmz[6], m[6], ypz[6], m2[6], xyy[6], ypz2[6], d[6], u[6],
      y4[6], dm[6];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 6;
  const uint64_t* z1 = p1 + 12;
  montsqr(zz, z1);              // 1: Z1^2
  montsqr(yy, y1);              // 2: Y1^2
  add_carry_only(xpz, x1, zz);  // 3: X1 + Z1^2, possibly in [p, 2^384)
  sub(xmz, x1, zz);             // 4: X1 - Z1^2
  montmul(m, xmz, xpz);         // 5: X1^2 - Z1^4, reduced because xmz is
  add(ypz, y1, z1);             // 6: Y1 + Z1
  montsqr(m2, m);               // 7: m^2
  montmul(xyy, x1, yy);         // 8: X1·Y1^2
  montsqr(ypz2, ypz);           // 9: (Y1 + Z1)^2
  cmsub_12_9(d, xyy, m2);       // 10: 12·xyy - 9·m2
  sub(u, ypz2, zz);             // 11: (Y1 + Z1)^2 - Z1^2
  montsqr(y4, yy);              // 12: Y1^4
  sub(p3 + 12, u, yy);          // 13: Z3 = 2·Y1·Z1
  montmul(dm, d, m);            // 14: d·m
  cmsub_4_1(p3, xyy, d);        // 15: X3 = 4·xyy - d
  cmsub_3_8(p3 + 6, dm, y4);    // 16: Y3 = 3·dm - 8·y4
}

}  // namespace TESSIL_P384_STEPS
}  // namespace
TESSIL_END_NAMESPACE
