// The portable GHASH: POLYVAL arithmetic (RFC 8452) with carry-less products built from ordinary
// integer multiplications on bit classes, so no table, branch or address depends on H or data.
#include "tessil/crypto/core/modes/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

using u128_t = unsigned __int128;

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Carry-less 64 x 64 -> 128. Each operand is split into four classes of every fourth bit; the
// products of class pairs are ordinary integer products, and with at most 15 set bits per class
// of the first operand (its lowest four bits are taken out and handled with masks) no column sum
// reaches the next kept bit.
void gcm_mul64_nohw(uint64_t* out_lo, uint64_t* out_hi, uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0x1111111111111110, a1 = a & 0x2222222222222220;
  const uint64_t a2 = a & 0x4444444444444440, a3 = a & 0x8888888888888880;
  const uint64_t b0 = b & 0x1111111111111111, b1 = b & 0x2222222222222222;
  const uint64_t b2 = b & 0x4444444444444444, b3 = b & 0x8888888888888888;
  auto m = [](uint64_t x, uint64_t y) { return static_cast<u128_t>(x) * y; };
  u128_t c0 = m(a0, b0) ^ m(a1, b3) ^ m(a2, b2) ^ m(a3, b1);
  u128_t c1 = m(a0, b1) ^ m(a1, b0) ^ m(a2, b3) ^ m(a3, b2);
  u128_t c2 = m(a0, b2) ^ m(a1, b1) ^ m(a2, b0) ^ m(a3, b3);
  u128_t c3 = m(a0, b3) ^ m(a1, b2) ^ m(a2, b1) ^ m(a3, b0);
  const u128_t k0 = (u128_t{0x1111111111111111} << 64) | 0x1111111111111111;
  u128_t r = (c0 & k0) | (c1 & (k0 << 1)) | (c2 & (k0 << 2)) | (c3 & (k0 << 3));
  uint64_t lo = static_cast<uint64_t>(r), hi = static_cast<uint64_t>(r >> 64);
  // The four low bits of a.
  for (unsigned i = 0; i < 4; i++) {
    const uint64_t mask = 0 - ((a >> i) & 1);
    lo ^= (b << i) & mask;
    hi ^= (i == 0 ? 0 : b >> (64 - i)) & mask;
  }
  *out_lo = lo;
  *out_hi = hi;
}

// x <- x * h * x^-128 mod x^128 + x^127 + x^126 + x^121 + 1 (POLYVAL's dot); x and h are
// {hi, lo} 64-bit halves of little-endian 128-bit values.
void gcm_polyval_nohw(uint64_t x[2], const u128* h) {
  uint64_t lo_lo, lo_hi, hi_lo, hi_hi, mid_lo, mid_hi;
  gcm_mul64_nohw(&lo_lo, &lo_hi, x[1], h->lo);
  gcm_mul64_nohw(&hi_lo, &hi_hi, x[0], h->hi);
  gcm_mul64_nohw(&mid_lo, &mid_hi, x[0] ^ x[1], h->hi ^ h->lo);
  mid_lo ^= lo_lo ^ hi_lo;
  mid_hi ^= lo_hi ^ hi_hi;
  uint64_t r0 = lo_lo, r1 = lo_hi ^ mid_lo, r2 = hi_lo ^ mid_hi, r3 = hi_hi;
  // Two folds of 64 bits each.
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  r2 ^= r0 ^ (r0 >> 1) ^ (r0 >> 2) ^ (r0 >> 7);
  r2 ^= (r1 << 63) ^ (r1 << 62) ^ (r1 << 57);
  r3 ^= r1 ^ (r1 >> 1) ^ (r1 >> 2) ^ (r1 >> 7);
  x[0] = r3;
  x[1] = r2;
}

}  // namespace

void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) {
  // H' = mulX_POLYVAL(ByteReverse(H)): H read big-endian, shifted left by one, reduced.
  const uint64_t carry = 0 - (H[0] >> 63);
  u128 v;
  v.hi = (H[0] << 1) | (H[1] >> 63);
  v.lo = H[1] << 1;
  v.hi ^= 0xc200000000000000 & carry;
  v.lo ^= 1 & carry;
  for (int i = 0; i < 16; i++) Htable[i] = u128{0, 0};
  Htable[0] = v;
}

void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) {
  uint64_t x[2] = {load_be64(Xi), load_be64(Xi + 8)};
  gcm_polyval_nohw(x, &Htable[0]);
  store_be64(Xi, x[0]);
  store_be64(Xi + 8, x[1]);
}

void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  uint64_t x[2] = {load_be64(Xi), load_be64(Xi + 8)};
  for (; len >= 16; in += 16, len -= 16) {
    x[0] ^= load_be64(in);
    x[1] ^= load_be64(in + 8);
    gcm_polyval_nohw(x, &Htable[0]);
  }
  store_be64(Xi, x[0]);
  store_be64(Xi + 8, x[1]);
}

TESSIL_END_NAMESPACE
