// The Edwards25519 routines with two forms, written once for both: the point decoder. The
// including unit defines TESSIL_X25519_STEPS (the namespace of its field steps: p25519_alt or
// p25519_adx) and TESSIL_X25519_ATTR (its function attributes), then includes this file, which
// defines the routines with internal linkage in that namespace.

#include <cstdint>
#include <cstring>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
#ifndef TESSIL_EDWARDS25519_CONSTANTS
#define TESSIL_EDWARDS25519_CONSTANTS
// d = -121665/121666 mod p_25519, the curve's constant (not a square).
inline constexpr uint64_t edwards25519_d[4] = {0x75eb4dca135978a3, 0x00700a4d4141d8ab,
                                               0x8cc740797779e898, 0x52036cee2b6ffe73};
// The even square root of -1: 2^((p_25519 - 1)/4) mod p_25519.
inline constexpr uint64_t edwards25519_sqrt_m1[4] = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478,
                                                     0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};
#endif
namespace TESSIL_X25519_STEPS {

// RFC 8032 point decoding: z = (x, y) from the 32-byte encoding c; returns 0 when c is the
// canonical encoding of a curve point, 1 otherwise, and writes z in either case (on failure a
// candidate x and the input's y). Every input runs every step: one exponentiation
// r = (u·v)^(2^252 - 3) with u = y^2 - 1 and v = d·y^2 + 1 gives both the candidate root
// s0 = u·r of u/v and e = r^2·(u·v), which is 0 or ±1 when u/v is a square and ±i otherwise.
TESSIL_X25519_ATTR [[gnu::always_inline, maybe_unused]] static inline uint64_t edwards25519_decode_impl(uint64_t z[8],
                                                                             const uint8_t c[32]) {
  uint64_t y[4];
  std::memcpy(y, c, 32);
  const uint64_t sign = y[3] >> 63;
  y[3] &= 0x7fffffffffffffff;

  // y >= p_25519 exactly when y + 19 reaches 2^255.
  using u128 = unsigned __int128;
  u128 t = static_cast<u128>(y[0]) + 19;
  t = static_cast<u128>(y[1]) + static_cast<uint64_t>(t >> 64);
  t = static_cast<u128>(y[2]) + static_cast<uint64_t>(t >> 64);
  uint64_t bad = (y[3] + static_cast<uint64_t>(t >> 64)) >> 63;

  uint64_t y2[4], u[4], v[4], w[4], t1[4], t2[4], t3[4], r[4], e[4], s0[4], s1[4];
  nsqr_p25519(y2, 1, y);
  // u = y2 - 20 over 256 bits with bit 255 flipped: y2 - 1 + p_25519.
  t = static_cast<u128>(y2[0]) - 20;
  u[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(y2[1]) - static_cast<uint64_t>(t >> 127);
  u[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(y2[2]) - static_cast<uint64_t>(t >> 127);
  u[2] = static_cast<uint64_t>(t);
  u[3] = (y2[3] - static_cast<uint64_t>(t >> 127)) ^ 0x8000000000000000;
  // v = d·y2 + 1, in [1, p_25519]: no reduction after the addition.
  mul_p25519(v, edwards25519_d, y2);
  t = static_cast<u128>(v[0]) + 1;
  v[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[1]) + static_cast<uint64_t>(t >> 64);
  v[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(v[2]) + static_cast<uint64_t>(t >> 64);
  v[2] = static_cast<uint64_t>(t);
  v[3] += static_cast<uint64_t>(t >> 64);
  mul_p25519(w, u, v);

  // r = w^(2^252 - 3).
  nsqr_p25519(t1, 1, w);
  mul_p25519(t1, t1, w);  // w^3
  nsqr_p25519(t2, 2, t1);
  mul_p25519(t1, t2, t1);  // w^(2^4 - 1)
  nsqr_p25519(t2, 1, t1);
  mul_p25519(t3, t2, w);  // w^(2^5 - 1)
  nsqr_p25519(t2, 5, t3);
  mul_p25519(t1, t2, t3);  // w^(2^10 - 1)
  nsqr_p25519(t2, 10, t1);
  mul_p25519(t1, t2, t1);  // w^(2^20 - 1)
  nsqr_p25519(t2, 5, t1);
  mul_p25519(t3, t2, t3);  // w^(2^25 - 1)
  nsqr_p25519(t2, 25, t3);
  mul_p25519(t1, t2, t3);  // w^(2^50 - 1)
  nsqr_p25519(t2, 50, t1);
  mul_p25519(t1, t2, t1);  // w^(2^100 - 1)
  nsqr_p25519(t2, 25, t1);
  mul_p25519(t3, t2, t3);  // w^(2^125 - 1)
  nsqr_p25519(t2, 125, t3);
  mul_p25519(t3, t2, t3);  // w^(2^250 - 1)
  nsqr_p25519(t2, 2, t3);
  mul_p25519(r, t2, w);  // w^(2^252 - 3)

  nsqr_p25519(e, 1, r);
  mul_p25519(e, e, w);
  mul_p25519(s0, u, r);
  mul_p25519(s1, s0, edwards25519_sqrt_m1);

  // A: e is 0 or 1; B: e = p_25519 - 1. x = s0 under A, else s1; neither means no root.
  const uint64_t a_bits = (e[0] & ~uint64_t{1}) | e[1] | e[2] | e[3];
  const uint64_t b_bits = (e[0] ^ (p_25519[0] - 1)) | (e[1] ^ p_25519[1]) | (e[2] ^ p_25519[2]) |
                          (e[3] ^ p_25519[3]);
  const uint64_t is_a = ((a_bits | (0 - a_bits)) >> 63) ^ 1;
  const uint64_t is_b = ((b_bits | (0 - b_bits)) >> 63) ^ 1;
  bad |= (is_a | is_b) ^ 1;
  uint64_t x[4];
  select_4(x, s1, s0, is_a);

  // x = 0: the status takes the sign bit and x stays 0. Otherwise x becomes p_25519 - x where
  // its low bit differs from the sign (neg leaves 0 as 0 in any case).
  const uint64_t x_bits = x[0] | x[1] | x[2] | x[3];
  const uint64_t x_zero = ((x_bits | (0 - x_bits)) >> 63) ^ 1;
  bad |= x_zero & sign;
  uint64_t nx[4];
  neg(nx, x);
  select_4(x, x, nx, (x[0] & 1) ^ sign);

  z[0] = x[0], z[1] = x[1], z[2] = x[2], z[3] = x[3];
  z[4] = y[0], z[5] = y[1], z[6] = y[2], z[7] = y[3];
  return value_barrier_u64(bad);
}

}  // namespace TESSIL_X25519_STEPS
}  // namespace
TESSIL_END_NAMESPACE
