#include "tessil/third_party/wylt-bignum/sha3_keccak_f1600.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

inline uint64_t rotl64(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// The rho offsets by flat index 5y + x.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// One round from `in` to `out`: theta, rho, pi, chi, iota.
__attribute__((always_inline)) inline void keccak_round(uint64_t* out, const uint64_t* in,
                                                        uint64_t rc) {
  uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) c[x] = in[x] ^ in[x + 5] ^ in[x + 10] ^ in[x + 15] ^ in[x + 20];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
  // pi moves lane (x, y) to (y, 2x + 3y).
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) {
    const int x = i % 5, y = i / 5;
    b[5 * ((2 * x + 3 * y) % 5) + y] = rotl64(in[i] ^ d[x], kRho[i]);
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) {
    const int x = i % 5, row = i - x;
    out[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
  }
  out[0] ^= rc;
}

}  // namespace

void sha3_keccak_f1600(uint64_t A[25], const uint64_t iotas[24]) {
  uint64_t scratch[25];
  // Two rounds a pass: to the scratch state and back.
  for (int i = 0; i < 24; i += 2) {
    keccak_round(scratch, A, iotas[i]);
    keccak_round(A, scratch, iotas[i + 1]);
  }
}

TESSIL_END_NAMESPACE
