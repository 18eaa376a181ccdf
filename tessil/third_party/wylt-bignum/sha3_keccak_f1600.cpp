#include "tessil/third_party/wylt-bignum/sha3_keccak_f1600.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

inline uint64_t rotl64(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// The rho offsets by flat index 5y + x.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// One round from `in` to `out`: theta, rho, pi, chi, iota, one output row at a time. pi moves
// lane (x, y) to (y, 2x + 3y), so row Y of the rho-pi result takes, in column X, input lane
// (X + 3Y mod 5, X); each row is finished by chi before the next is formed, which keeps the
// values in flight to the five column parities, the five of the row and their outputs.
__attribute__((always_inline)) inline void keccak_round(uint64_t* out, const uint64_t* in,
                                                        uint64_t rc) {
  uint64_t c[5], d[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) c[x] = in[x] ^ in[x + 5] ^ in[x + 10] ^ in[x + 15] ^ in[x + 20];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
  for (int y = 0; y < 5; y++) {
    uint64_t b[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) {
      const int src = 5 * x + (x + 3 * y) % 5;
      b[x] = rotl64(in[src] ^ d[(x + 3 * y) % 5], kRho[src]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) out[5 * y + x] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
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
