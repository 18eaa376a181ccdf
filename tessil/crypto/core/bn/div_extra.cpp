// The remainder of a number by a 16-bit divisor in time independent of the number, by a
// reciprocal computed once from the public divisor.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// n mod d for n < 2^32, with m the low 32 bits of floor((2^(32 + p) + d - 1) / d) and
// 2^(p - 1) < d <= 2^p: a multiplication, shifts and subtractions only.
uint32_t mod_u16(uint32_t n, uint16_t d, uint32_t p, uint32_t m) {
  // The quotient is floor(n (2^32 + m) / 2^(32 + p)); the 2^32 part is added by halves so
  // that nothing overflows.
  const uint32_t q = static_cast<uint32_t>((uint64_t{m} * n) >> 32);
  uint32_t t = ((n - q) >> 1) + q;
  t = t >> (p - 1);
  n -= d * t;
  bn_check_secret_zero(~constant_time_lt_w(n, d), "a reciprocal reduction left n >= d");
  return n;
}

// (r 2^16 + a) mod d for r < d.
uint16_t shift_and_add_mod_u16(uint16_t r, uint32_t a, uint16_t d, uint32_t p, uint32_t m) {
  const uint32_t t = (uint32_t{r} << 16) | a;
  return static_cast<uint16_t>(mod_u16(t, d, p, m));
}

}  // namespace

uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d) {
  if (d <= 1) {
    return 0;
  }
  // The divisor is public: one division makes the reciprocal.
  const uint32_t p = BN_num_bits_word(d - 1);
  const uint32_t m =
      static_cast<uint32_t>(((uint64_t{1} << (32 + p)) + d - 1) / d);
  uint16_t r = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    const BN_ULONG w = bn->d[i];
    r = shift_and_add_mod_u16(r, static_cast<uint32_t>(w >> 48), d, p, m);
    r = shift_and_add_mod_u16(r, static_cast<uint32_t>((w >> 32) & 0xffff), d, p, m);
    r = shift_and_add_mod_u16(r, static_cast<uint32_t>((w >> 16) & 0xffff), d, p, m);
    r = shift_and_add_mod_u16(r, static_cast<uint32_t>(w & 0xffff), d, p, m);
  }
  return r;
}

TESSIL_END_NAMESPACE
