/*
 * Returns python source as one string, to which a test appends its own script, so case generators
 * and checkers share the same field, curve and point packing. Inside it None stands for the point
 * at infinity, and a packed point is one hex number whose lowest bits are X, which matches limbs
 * stored lowest first.
 */
#pragma once
// The python3 prelude of the P-256 and P-384 tests' oracle scripts: p, n, R = 2^bits, the curve
// (G and b from python3-cryptography), conversions between affine points and Montgomery-Jacobian
// points as hex (X | Y << bits | Z << 2·bits), the affine group law and the doubling formula.

#include <string>

namespace nist_test {

// Pass only 256 or 384: any other value selects the P-384 constants while BITS keeps the value
// given, and R would no longer fit p.
inline std::string python_prelude(int bits) {
  const std::string p = bits == 256 ? "2**256 - 2**224 + 2**192 + 2**96 - 1"
                                    : "2**384 - 2**128 - 2**96 + 2**32 - 1";
  const std::string n =
      bits == 256
          ? "0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"
          : "0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973";
  // BITS, p and n must come first, since R, Ri, G and b are computed from them as the script
  // loads. hpt pads to 3·BITS/4 digits, 192 for P-256, so packed points can be compared as text.
  // sqrt relies on both primes being 3 mod 4.
  return "BITS = " + std::to_string(bits) + "\np = " + p + "\nn = " + n + R"PY(
import sys, random
from cryptography.hazmat.primitives.asymmetric import ec
CURVE = ec.SECP256R1 if BITS == 256 else ec.SECP384R1
R = 2**BITS
Ri = pow(R, -1, p)
MASK = R - 1
def pub(k):
    k %= n
    if k == 0:
        return None
    q = ec.derive_private_key(k, CURVE()).public_key().public_numbers()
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
def hpt(X, Y, Z):
    return '%0*x' % (3 * BITS // 4, X | Y << BITS | Z << 2 * BITS)
def splitpt(h):
    v = int(h, 16)
    return v & MASK, (v >> BITS) & MASK, v >> 2 * BITS
def affine(X, Y, Z):
    x, y, z = unmont(X), unmont(Y), unmont(Z)
    if z == 0:
        return None
    zi = pow(z, -1, p)
    return (x * zi * zi % p, y * zi ** 3 % p)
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
}

}  // namespace nist_test
