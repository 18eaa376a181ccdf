#pragma once
// What the P-384 tests share: 6- and 18-limb values as hex, the forms of the routines, and the
// python3 prelude (the curve from python3-cryptography, Montgomery-Jacobian conversions, affine
// formulas) that the oracle scripts start with.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace p384_test {

using Fe = std::array<uint64_t, 6>;
using Point = std::array<uint64_t, 18>;

// A big-endian hex text (up to 16·k digits) as k limbs.
template <size_t K>
std::array<uint64_t, K> from_hex(std::string hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  std::array<uint64_t, K> out{};
  for (size_t i = 0; i < K && 16 * i < hex.size(); i++) {
    const size_t end = hex.size() - 16 * i;
    const size_t begin = end >= 16 ? end - 16 : 0;
    out[i] = std::stoull(hex.substr(begin, end - begin), nullptr, 16);
  }
  return out;
}
template <size_t K>
std::string hx(const std::array<uint64_t, K>& v) {
  return tessil_test::limbs_hex(v.data(), K);
}

inline const Fe kP = {tessil::p_384[0], tessil::p_384[1], tessil::p_384[2],
                      tessil::p_384[3], tessil::p_384[4], tessil::p_384[5]};

// The routines of one form.
struct Form {
  const char* name;
  void (*montmul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*montsqr)(uint64_t*, const uint64_t*);
  void (*amontsqr)(uint64_t*, const uint64_t*);
  void (*tomont)(uint64_t*, const uint64_t*);
  void (*deamont)(uint64_t*, const uint64_t*);
  void (*montjdouble)(uint64_t*, const uint64_t*);
};

inline const Form kAlt{"alt",
                       tessil::bignum_montmul_p384_alt,
                       tessil::bignum_montsqr_p384_alt,
                       tessil::bignum_amontsqr_p384_alt,
                       tessil::bignum_tomont_p384_alt,
                       tessil::bignum_deamont_p384_alt,
                       tessil::p384_montjdouble_alt};
inline const Form kMulx{"mulx",
                        tessil::bignum_montmul_p384,
                        tessil::bignum_montsqr_p384,
                        tessil::bignum_amontsqr_p384,
                        tessil::bignum_tomont_p384,
                        tessil::bignum_deamont_p384,
                        tessil::p384_montjdouble};

// The portable form, and the MULX form where it can run.
inline std::vector<const Form*> runnable_forms() {
  std::vector<const Form*> forms{&kAlt};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulx);
  return forms;
}

// The python3 prelude: p, n, R, the curve (G and b from python3-cryptography), conversions
// between affine points and 18-limb Montgomery-Jacobian hex, and the affine group law.
inline const char* kPyPrelude = R"PY(
import sys, random
from cryptography.hazmat.primitives.asymmetric import ec
p = 2**384 - 2**128 - 2**96 + 2**32 - 1
n = 0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973
R = 2**384
Ri = pow(R, -1, p)
M384 = R - 1
def pub(k):
    k %= n
    if k == 0:
        return None
    q = ec.derive_private_key(k, ec.SECP384R1()).public_key().public_numbers()
    return (q.x, q.y)
G = pub(1)
b = (G[1] ** 2 - G[0] ** 3 + 3 * G[0]) % p
def mont(v):
    return v * R % p
def unmont(v):
    return v * Ri % p
def to_montj(P, lam):
    x, y = P
    return (mont(x * lam * lam), mont(y * lam ** 3), mont(lam))
def h6(v):
    return '%096x' % v
def h18(X, Y, Z):
    return '%0288x' % (X | Y << 384 | Z << 768)
def split18(h):
    v = int(h, 16)
    return v & M384, (v >> 384) & M384, v >> 768
def affine(X, Y, Z):
    x, y, z = unmont(X), unmont(Y), unmont(Z)
    if z == 0:
        return None
    zi = pow(z, -1, p)
    return (x * zi * zi % p, y * zi ** 3 % p)
def on_curve(P):
    return P is None or (P[1] ** 2 - P[0] ** 3 + 3 * P[0] - b) % p == 0
def aff_add(P, Q):
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0]:
        if (P[1] + Q[1]) % p == 0:
            return None
        l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def sqrt(v):
    r = pow(v, (p + 1) // 4, p)
    return r if r * r % p == v % p else None
def random_point(rnd):
    return pub(rnd.randrange(1, n))
# The doubling's formula on the field values of any reduced triple, back in Montgomery form.
def dbl_formula(X, Y, Z):
    x, y, z = unmont(X), unmont(Y), unmont(Z)
    m = (x * x - z ** 4) % p
    s = 4 * x * y * y
    x3 = (9 * m * m - 2 * s) % p
    y3 = (3 * m * (s - x3) - 8 * y ** 4) % p
    z3 = 2 * y * z % p
    return mont(x3), mont(y3), mont(z3)
)PY";

}  // namespace p384_test
