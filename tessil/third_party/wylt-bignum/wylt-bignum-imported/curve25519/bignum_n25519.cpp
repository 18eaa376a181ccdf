// Arithmetic modulo the Ed25519 group order n_25519, portable form: the reduction of a number of
// any length (one form) and x·y + c mod n_25519 (_alt).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/n25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x) {
  uint64_t w[4] = {0, 0, 0, 0};
  if (k < 4) {
    // Below 2^192: already reduced.
    for (uint64_t i = 0; i < k; i++) w[i] = x[i];
  } else {
    w[0] = x[k - 4], w[1] = x[k - 3], w[2] = x[k - 2], w[3] = x[k - 1];
    n25519::top_window(w);
    for (uint64_t i = k - 4; i-- > 0;) n25519::shift_in(w, x[i]);
  }
  z[0] = w[0], z[1] = w[1], z[2] = w[2], z[3] = w[3];
}

// The 8-limb x·y + c column by column: a three-limb running sum, c's limbs joining the sums of
// the low four columns.
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]) {
  using u128 = unsigned __int128;
  const uint64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const uint64_t y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
  uint64_t s0 = 0, s1 = 0, s2 = 0, p[8];
  auto word = [&](uint64_t lo, uint64_t hi) __attribute__((always_inline)) {
    u128 s = static_cast<u128>(s0) + lo;
    s0 = static_cast<uint64_t>(s);
    s = static_cast<u128>(s1) + hi + static_cast<uint64_t>(s >> 64);
    s1 = static_cast<uint64_t>(s);
    s2 += static_cast<uint64_t>(s >> 64);
  };
  auto acc = [&](uint64_t a, uint64_t b) __attribute__((always_inline)) {
    const u128 t = static_cast<u128>(a) * b;
    word(static_cast<uint64_t>(t), static_cast<uint64_t>(t >> 64));
  };
  auto shift = [&](uint64_t& out) __attribute__((always_inline)) {
    out = s0;
    s0 = s1;
    s1 = s2;
    s2 = 0;
  };
  word(c[0], 0), acc(x0, y0);
  shift(p[0]);
  word(c[1], 0), acc(x0, y1), acc(x1, y0);
  shift(p[1]);
  word(c[2], 0), acc(x0, y2), acc(x1, y1), acc(x2, y0);
  shift(p[2]);
  word(c[3], 0), acc(x0, y3), acc(x1, y2), acc(x2, y1), acc(x3, y0);
  shift(p[3]);
  acc(x1, y3), acc(x2, y2), acc(x3, y1);
  shift(p[4]);
  acc(x2, y3), acc(x3, y2);
  shift(p[5]);
  acc(x3, y3);
  shift(p[6]);
  p[7] = s0;
  n25519::reduce_8(z, p);
}

TESSIL_END_NAMESPACE
