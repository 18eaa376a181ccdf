// The stitched kernels' radix-2^64 Poly1305 step against the same partial reduction written with
// 128-bit arithmetic, at the values where its hand-made carry chains could go wrong: words at
// and next to 0 and 2^64 - 1, the largest clamped r, and a long chain of all-ones blocks.
#define TESSIL_CP_TARGET "avx2,bmi2"
#define TESSIL_CP_WIDE 1
#include "tessil/asm/x86_64/chacha20_poly1305_impl.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tessil/test/cpu.hpp"

namespace {

using namespace tessil;
using u128 = unsigned __int128;

// h += m + 2^128, then h = (t mod 2^130) + 5 (t >> 130) for t = h r, formed column by column.
void reference_block(uint64_t h[3], uint64_t r0, uint64_t r1, uint64_t m0, uint64_t m1) {
  u128 a = u128{h[0]} + m0;
  h[0] = uint64_t(a);
  a = u128{h[1]} + m1 + uint64_t(a >> 64);
  h[1] = uint64_t(a);
  h[2] += uint64_t(a >> 64) + 1;
  const u128 d0 = u128{h[0]} * r0;
  const u128 d1 = u128{h[0]} * r1 + u128{h[1]} * r0;
  const u128 d2 = u128{h[1]} * r1 + u128{h[2]} * r0;
  const u128 d3 = u128{h[2]} * r1;
  const uint64_t t0 = uint64_t(d0);
  u128 c = (d0 >> 64) + uint64_t(d1);
  const uint64_t t1 = uint64_t(c);
  c = (c >> 64) + (d1 >> 64) + uint64_t(d2);
  const uint64_t t2 = uint64_t(c);
  const u128 t3 = (c >> 64) + (d2 >> 64) + d3;
  ASSERT_EQ(uint64_t(t3 >> 64), 0u);
  const uint64_t q0 = t2 & ~uint64_t{3}, q1 = uint64_t(t3);
  a = u128{t0} + q0;
  h[0] = uint64_t(a);
  a = u128{t1} + q1 + uint64_t(a >> 64);
  h[1] = uint64_t(a);
  h[2] = (t2 & 3) + uint64_t(a >> 64);
  a = u128{h[0]} + ((q0 >> 2) | (q1 << 62));
  h[0] = uint64_t(a);
  a = u128{h[1]} + (q1 >> 2) + uint64_t(a >> 64);
  h[1] = uint64_t(a);
  h[2] += uint64_t(a >> 64);
}

__attribute__((target("avx2,bmi2"))) Poly kernel_block(Poly p, uint64_t m0, uint64_t m1) {
  poly_block(p, m0, m1);
  return p;
}

::testing::AssertionResult same_step(const uint64_t h[3], uint64_t r0, uint64_t r1, uint64_t m0,
                                     uint64_t m1) {
  uint64_t want[3] = {h[0], h[1], h[2]};
  reference_block(want, r0, r1, m0, m1);
  const Poly got = kernel_block(Poly{h[0], h[1], h[2], r0, r1}, m0, m1);
  if (got.h0 == want[0] && got.h1 == want[1] && got.h2 == want[2]) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "h " << h[2] << ":" << h[1] << ":" << h[0] << " r "
                                       << r1 << ":" << r0 << " m " << m1 << ":" << m0;
}

TEST(ChaChaPolyKernelArithmetic, BlockStepEqualsTheWideReferenceAtTheCarryEdges) {
  TESSIL_REQUIRE_CPU(tessil_test::kAVX2);
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2);
  const uint64_t words[] = {0, 1, 2, 3, 4, 5, 0x3fffffffffffffff, 0x7fffffffffffffff,
                            0x8000000000000000, 0xfffffffffffffffa, 0xfffffffffffffffb,
                            0xfffffffffffffffe, 0xffffffffffffffff};
  std::mt19937_64 rng(173);
  std::vector<std::pair<uint64_t, uint64_t>> rs = {
      {0x0ffffffc0fffffff, 0x0ffffffc0ffffffc}, {0, 0}, {1, 0}, {0, 4}, {0x0ffffffc0fffffff, 0}};
  for (int i = 0; i < 4; i++) rs.emplace_back(rng() & 0x0ffffffc0fffffff, rng() & 0x0ffffffc0ffffffc);
  // The step leaves h2 at most 5 (two low bits of t2 and two carries).
  for (const uint64_t h0 : words) {
    for (const uint64_t h1 : words) {
      for (uint64_t h2 = 0; h2 <= 5; h2++) {
        const uint64_t h[3] = {h0, h1, h2};
        for (const auto& [r0, r1] : rs) {
          for (const uint64_t m : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, rng()}) {
            ASSERT_TRUE(same_step(h, r0, r1, m, m));
            ASSERT_TRUE(same_step(h, r0, r1, m, ~m));
          }
        }
      }
    }
  }
  // A long chain of all-ones blocks under the largest r: h stays partially reduced (h2 small)
  // and both agree on every step.
  uint64_t h[3] = {~uint64_t{0}, ~uint64_t{0}, 5};
  for (int i = 0; i < 100000; i++) {
    ASSERT_TRUE(same_step(h, 0x0ffffffc0fffffff, 0x0ffffffc0ffffffc, ~uint64_t{0}, ~uint64_t{0}));
    reference_block(h, 0x0ffffffc0fffffff, 0x0ffffffc0ffffffc, ~uint64_t{0}, ~uint64_t{0});
    ASSERT_LE(h[2], 5u);
  }
}

}  // namespace
