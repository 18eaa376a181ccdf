// The ML-KEM AVX2 back end, each routine called directly against its portable counterpart,
// and its tables against their generator.

#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/avx2.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/ml_kem.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/run.hpp"


namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::kAVX2;
using tessil_test::kBMI2;
using tessil_test::kPOPCNT;
using tessil_test::kSSE41;
using tessil_test::kSSSE3;

using tessil_test::Q;
using tessil_test::mod_q;

// Both bounds are inclusive and must fit in int16_t, because the cast would otherwise change the
// value. The caller passes the generator in, so a test's fixed seed gives the same sequence of
// polynomials on each run.
mlk_poly random_poly(std::mt19937_64& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  mlk_poly p;
  for (auto& c : p.coeffs) c = static_cast<int16_t>(d(rng));
  return p;
}

// Position 128h + 16r + c of the back end's order holds standard index 128h + 8c + r.
int standard_index(int position) {
  // Worked example: position 17 splits into h = 0, r = 1, c = 1 and gives 8 + 1 = 9, while
  // position 1 gives 8. The mapping is one to one over 0 .. 255, which to_custom and to_standard
  // both rely on.
  const int h = position / 128, r = (position % 128) / 16, c = position % 16;
  return 128 * h + 8 * c + r;
}
// Gathers: each output position fetches the standard coefficient that belongs there. Because
// standard_index is a permutation, to_standard undoes this exactly.
mlk_poly to_custom(const mlk_poly& p) {
  mlk_poly out;
  for (int i = 0; i < 256; ++i) out.coeffs[i] = p.coeffs[standard_index(i)];
  return out;
}
// Scatters through the same index function. The output starts uninitialised, and each slot is
// still written exactly once because no two positions share a standard index.
mlk_poly to_standard(const mlk_poly& p) {
  mlk_poly out;
  for (int i = 0; i < 256; ++i) out.coeffs[standard_index(i)] = p.coeffs[i];
  return out;
}

// Compares residues, not raw values, since two correct routines may leave different
// representatives, such as -1 and 3328. A failed ASSERT here returns from this helper only; the
// calling test goes on.
void expect_congruent(const mlk_poly& x, const mlk_poly& y, const char* what) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(mod_q(x.coeffs[i]), mod_q(y.coeffs[i])) << what << " at " << i;
  }
}
// The bound is strict and applies to the magnitude. The coefficient is promoted to int before
// std::abs, so even -32768 has a representable absolute value.
void expect_below(const mlk_poly& x, int bound, const char* what) {
  for (int i = 0; i < 256; ++i) ASSERT_LT(std::abs(x.coeffs[i]), bound) << what << " at " << i;
}

// Stands at the head of the tests that need AVX2 alone. The sampler test names its longer list of
// features itself, and the table test has no such line because it only reads data.
#define REQUIRE_AVX2() TESSIL_REQUIRE_CPU(kAVX2)

TEST(MlkemAvx2, TheOrderOfTheBackEnd) {
  REQUIRE_AVX2();
  mlk_poly p;
  // Each coefficient holds its own index, so after the permutation the value at a position names
  // the place it came from. Position 17 must then hold 9.
  for (int s = 0; s < 256; ++s) p.coeffs[s] = static_cast<int16_t>(s);
  mlkem_nttunpack_avx2(p.coeffs);
  for (int h = 0; h < 2; ++h) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 16; ++c) {
        ASSERT_EQ(p.coeffs[128 * h + 16 * r + c], 128 * h + 8 * c + r);
      }
    }
  }
}

TEST(MlkemAvx2, ForwardTransform) {
  REQUIRE_AVX2();
  std::mt19937_64 rng(1701);
  // The forward transform is exercised with coefficients of magnitude at most 3328, that is, below
  // q. Random inputs are joined by constant and mixed-sign extremes, which push the sums inside
  // the butterflies furthest.
  std::vector<mlk_poly> inputs = {random_poly(rng, -3328, 3328), random_poly(rng, 0, 3328)};
  mlk_poly extreme;
  for (int i = 0; i < 256; ++i) extreme.coeffs[i] = static_cast<int16_t>(i % 3 ? 3328 : -3328);
  inputs.push_back(extreme);
  for (auto& c : extreme.coeffs) c = 3328;
  inputs.push_back(extreme);
  for (auto& c : extreme.coeffs) c = -3328;
  inputs.push_back(extreme);
  for (int n = 0; n < 100; ++n) inputs.push_back(random_poly(rng, -3328, 3328));
  for (const mlk_poly& in : inputs) {
    mlk_poly fast = in, slow = in;
    mlkem_ntt_avx2(fast.coeffs, mlkem_qdata);
    mlk_poly_ntt_c(slow.coeffs);
    // The output need not be canonical, but it must stay below 8q = 26632 in magnitude, which
    // leaves room inside int16_t for the steps that follow.
    expect_below(fast, 8 * Q, "ntt");
    // Only the fast result is reordered: the portable transform already leaves its output in
    // standard order.
    expect_congruent(to_standard(fast), slow, "ntt");
  }
}

TEST(MlkemAvx2, InverseTransform) {
  REQUIRE_AVX2();
  std::mt19937_64 rng(1702);
  std::vector<mlk_poly> inputs;
  // Unlike the forward transform, the inverse is fed the whole int16_t range, both ends included,
  // so it has to bring its input down before adding coefficients together.
  for (int16_t v : {int16_t{-32768}, int16_t{32767}}) {
    mlk_poly p;
    for (auto& c : p.coeffs) c = v;
    inputs.push_back(p);
  }
  mlk_poly mixed;
  for (int i = 0; i < 256; ++i) mixed.coeffs[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
  inputs.push_back(mixed);
  for (int n = 0; n < 100; ++n) inputs.push_back(random_poly(rng, -32768, 32767));
  for (const mlk_poly& in : inputs) {
    // The input counts as NTT-domain data in the back end's order, so the portable routine gets
    // the same polynomial rearranged. Both outputs are in standard order and are compared without
    // reordering.
    mlk_poly fast = in, slow = to_standard(in);
    mlkem_invntt_avx2(fast.coeffs, mlkem_qdata);
    mlk_poly_invntt_tomont_c(slow.coeffs);
    expect_below(fast, 8 * Q, "invntt");
    expect_congruent(fast, slow, "invntt");
  }
  // The round trip: invntt(ntt(x)) = x * 2^16 mod q.
  mlk_poly x = random_poly(rng, -3328, 3328), y = x;
  mlkem_ntt_avx2(y.coeffs, mlkem_qdata);
  mlkem_invntt_avx2(y.coeffs, mlkem_qdata);
  // The factor 2^16 stays in the result: 65536 mod 3329 is 2285, so a coefficient of 1 comes back
  // congruent to 2285, not to 1.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(mod_q(y.coeffs[i]), mod_q(int64_t{x.coeffs[i]} * 65536));
}

TEST(MlkemAvx2, TwelveBitConverters) {
  REQUIRE_AVX2();
  std::mt19937_64 rng(1703);
  std::vector<Bytes> inputs = {Bytes(384, 0xFF), Bytes(384, 0x00)};
  for (int n = 0; n < 50; ++n) inputs.push_back(tessil_test::random_bytes(rng, 384));
  Bytes high(384);  // every field 3329 .. 4095
  for (int i = 0; i < 128; ++i) {
    // The remainders run from 0 to 766, so both values stay within 3329 .. 4095: they fit in 12
    // bits yet are not canonical.
    const int c0 = 3329 + (i * 7) % 767, c1 = 4095 - (i * 5) % 767;
    // Two 12-bit fields fill three bytes, low bits first. For i = 0, c0 = 0xD01 and c1 = 0xFFF
    // give 01 FD FF; the middle byte holds the top four bits of c0 below the bottom four of c1.
    high[3 * i] = static_cast<uint8_t>(c0);
    high[3 * i + 1] = static_cast<uint8_t>((c0 >> 8) | (c1 << 4));
    high[3 * i + 2] = static_cast<uint8_t>(c1 >> 4);
  }
  inputs.push_back(high);
  for (const Bytes& in : inputs) {
    // Input and output buffers are exactly 384 bytes long, so a vector load or store that runs
    // beyond the end is caught rather than passing unnoticed.
    tessil_test::GuardedBuffer guarded(384);
    std::memcpy(guarded.data(), in.data(), 384);
    mlk_poly fast, slow;
    mlkem_nttfrombytes_avx2(fast.coeffs, guarded.data(), mlkem_qdata);
    mlk_poly_frombytes_c(slow.coeffs, in.data());
    const mlk_poly expected = to_custom(slow);
    ASSERT_EQ(std::memcmp(&fast, &expected, sizeof fast), 0);
    tessil_test::GuardedBuffer out(384);
    mlkem_ntttobytes_avx2(out.data(), fast.coeffs, mlkem_qdata);
    // Getting the same bytes back requires that neither direction reduces mod q: a field of 4095
    // must survive as 4095, since 766 would encode differently.
    ASSERT_EQ(Bytes(out.data(), out.data() + 384), in);
  }
  // Canonical coefficients encode as the portable encoder encodes them in standard order.
  mlk_poly p = random_poly(rng, 0, 3328);
  uint8_t fast[384], slow[384];
  // The temporary from to_custom lives until the end of the full expression, so its coefficient
  // pointer is valid for the whole call.
  mlkem_ntttobytes_avx2(fast, to_custom(p).coeffs, mlkem_qdata);
  mlk_poly_tobytes_c(slow, p.coeffs);
  EXPECT_EQ(std::memcmp(fast, slow, 384), 0);
}

TEST(MlkemAvx2, ReductionAndMontgomeryFormOverEveryInput) {
  REQUIRE_AVX2();
  // 256 rounds of 256 consecutive values put each of the 65536 int16_t values through both
  // routines once.
  for (int base = -32768; base < 32768; base += 256) {
    mlk_poly r, m;
    for (int i = 0; i < 256; ++i) r.coeffs[i] = m.coeffs[i] = static_cast<int16_t>(base + i);
    mlkem_reduce_avx2(r.coeffs, mlkem_qdata);
    mlkem_tomont_avx2(m.coeffs, mlkem_qdata);
    for (int i = 0; i < 256; ++i) {
      const int x = base + i;
      // Reduction is checked for the exact canonical value in 0 .. 3328, whereas the Montgomery
      // conversion below is held only to a magnitude bound and the right residue.
      ASSERT_EQ(r.coeffs[i], mod_q(x)) << x;
      ASSERT_LE(std::abs(m.coeffs[i]), 2321) << x;
      ASSERT_EQ(mod_q(m.coeffs[i]), mod_q(int64_t{x} * 65536)) << x;
    }
  }
  mlk_poly p{};
  p.coeffs[0] = -32768;
  p.coeffs[1] = -1;
  p.coeffs[2] = 3329;
  mlkem_reduce_avx2(p.coeffs, mlkem_qdata);
  // -32768 + 10 * 3329 = 522. Together with -1 and q itself, this pins the canonical range by
  // fixed numbers that do not depend on mod_q.
  EXPECT_EQ(p.coeffs[0], 522);
  EXPECT_EQ(p.coeffs[1], 3328);
  EXPECT_EQ(p.coeffs[2], 0);
}

// The cache entry of pair i (standard pairs) in the back end's layout.
int cache_entry_of_pair(int i) {
  // The result equals 64h + 16 * rho + c. Pair 5 has h = 0, c = 1, rho = 1 and lands at entry 17;
  // pair 70 has h = 1, c = 1, rho = 2 and lands at 97. Odd pairs have t = 1, so they fill the
  // upper 16 entries of each block of 32.
  const int h = i / 64, c = (i % 64) / 4, rho = i % 4;
  const int j = 2 * h + rho / 2, t = rho % 2;
  return 32 * j + 16 * t + c;
}

TEST(MlkemAvx2, MultiplicationCacheNegatesTheOddPairs) {
  REQUIRE_AVX2();
  std::mt19937_64 rng(1704);
  const mlk_poly b = random_poly(rng, -32768, 32767);
  mlk_poly_mulcache fast, slow;
  mlkem_poly_mulcache_compute_avx2(fast.coeffs, to_custom(b).coeffs, mlkem_qdata);
  mlk_poly_mulcache_compute_c(slow.coeffs, b.coeffs);
  int odd_nonzero = 0;
  for (int i = 0; i < 128; ++i) {
    const int entry = fast.coeffs[cache_entry_of_pair(i)];
    ASSERT_LT(std::abs(entry), Q);
    // The back end stores the negated value for odd pairs, so a cache made by one side cannot be
    // fed to the other side's base multiplication, even after reordering.
    ASSERT_EQ(mod_q(entry), mod_q(i % 2 ? -slow.coeffs[i] : slow.coeffs[i])) << i;
    // A zero residue equals its own negation and would hide a missing sign change. Counting the
    // non-zero odd entries shows that the sign was really tested.
    if (i % 2 && mod_q(slow.coeffs[i]) != 0) ++odd_nonzero;
  }
  EXPECT_GT(odd_nonzero, 0);
}

TEST(MlkemAvx2, BaseMultiplication) {
  REQUIRE_AVX2();
  std::mt19937_64 rng(1705);
  using Basemul = void (*)(int16_t*, const int16_t*, const int16_t*, const int16_t*, const int16_t*);
  // Indexed by k - 2, so the order of the entries matters.
  const Basemul routines[] = {mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2,
                              mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3,
                              mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4};
  for (int round = 0; round < 22; ++round) {
    for (unsigned k = 2; k <= 4; ++k) {
      SCOPED_TRACE(k);
      mlk_poly a[4], b[4], fa[4], fb[4];
      mlk_poly_mulcache cache[4], fcache[4];
      for (unsigned m = 0; m < k; ++m) {
        if (round == 0 || round == 1) {
          // The extremes: a all 4095, b all +-32767, without overflow.
          for (auto& c : a[m].coeffs) c = 4095;
          // With k = 4 a cross term a0*b1 + a1*b0 sums eight products, and 8 * 4095 * 32767 =
          // 1073446920 still fits in a signed 32-bit integer. Rounds 0 and 1 drive that sum to
          // either sign; the other 20 rounds are random.
          for (auto& c : b[m].coeffs) c = round == 0 ? 32767 : -32767;
        } else {
          a[m] = random_poly(rng, 0, 4095);
          b[m] = random_poly(rng, -32768, 32767);
        }
        mlk_poly_mulcache_compute_c(cache[m].coeffs, b[m].coeffs);
        fa[m] = to_custom(a[m]);
        fb[m] = to_custom(b[m]);
        // Each side computes its cache with its own routine and from b in its own order, because
        // the two layouts and signs differ.
        mlkem_poly_mulcache_compute_avx2(fcache[m].coeffs, fb[m].coeffs, mlkem_qdata);
      }
      mlk_poly fast, slow;
      // Only the address of the first element is passed, so the k polynomials, and likewise the
      // caches, must lie back to back as they do in these arrays.
      routines[k - 2](fast.coeffs, fa[0].coeffs, fb[0].coeffs, fcache[0].coeffs, mlkem_qdata);
      mlk_polyvec_basemul_acc_montgomery_cached_c(&slow, a, b, cache, k);
      expect_congruent(to_standard(fast), slow, "basemul");
    }
  }
}

TEST(MlkemAvx2, RejectionSamplerAgreesWithThePortableOne) {
  TESSIL_REQUIRE_CPU(kAVX2, kBMI2, kPOPCNT, kSSSE3, kSSE41);
  std::mt19937_64 rng(1706);
  auto both = [](const Bytes& in, const char* what) {
    // The input ends on a guard page: nothing past it is read.
    tessil_test::GuardedBuffer guarded(in.size());
    std::memcpy(guarded.data(), in.data(), in.size());
    int16_t fast[256], slow[256];
    // The fill marks unwritten slots. 0x5A5A is 23130, far above the largest accepted candidate
    // 3328, so no sampled coefficient can be mistaken for it.
    std::memset(fast, 0x5A, sizeof fast);
    const unsigned n = mlkem_rej_uniform_asm(fast, guarded.data(), static_cast<unsigned>(in.size()),
                                             mlkem_rej_uniform_table);
    const unsigned m = mlk_rej_uniform_scalar(slow, 256, 0, in.data(), static_cast<unsigned>(in.size()));
    EXPECT_EQ(n, m) << what;
    // The comparison stops at the smaller count, so a mismatch in the counts does not lead to
    // reading slots of the portable output that were never written.
    EXPECT_EQ(std::memcmp(fast, slow, 2 * std::min(n, m)), 0) << what;
    // With fewer than 256 accepted, the slot right after the last one must still hold the fill;
    // with all 256 there is no such slot to read.
    if (n < 256) {
      EXPECT_EQ(static_cast<uint16_t>(fast[n]), 0x5A5Au) << what;
    }
    return n;
  };
  for (int i = 0; i < 200; ++i) {
    both(tessil_test::random_bytes(rng, 504), "504 random bytes");
    // 168 bytes hold only 112 candidates, so the output can never fill up and the check of the
    // slot after the last one always runs. 504 bytes hold 336, usually enough to reach 256.
    both(tessil_test::random_bytes(rng, 168), "168 random bytes");
  }
  // Both fields of FF FF FF are 4095, which is rejected, so the count is 0. It is also the
  // shortest length the sampler's hook accepts.
  EXPECT_EQ(both(Bytes(12, 0xFF), "12 x 0xFF"), 0u);
  // 00 0D 00 ...: the candidates 3328 then 0.
  Bytes crafted(504, 0);
  for (int i = 0; i < 504; i += 3) crafted[i + 1] = 0x0D;
  tessil_test::GuardedBuffer guarded(504);
  std::memcpy(guarded.data(), crafted.data(), 504);
  int16_t out[256];
  // All 336 candidates are acceptable here, so the routine must stop at 256 by itself; the output
  // array has no room beyond that.
  ASSERT_EQ(mlkem_rej_uniform_asm(out, guarded.data(), 504, mlkem_rej_uniform_table), 256u);
  EXPECT_EQ(out[0], 3328);
  EXPECT_EQ(out[1], 0);
  both(crafted, "crafted");
  // Mostly rejected candidates: 0xFF everywhere but one accepted pair in five groups.
  Bytes sparse(504, 0xFF);
  // 11 11 11 gives 0x111 = 273 twice. The loop marks 34 groups, so 68 candidates are accepted. A
  // step of 15 bytes against batches of 12 moves the accepted pair through all four pair positions
  // of a batch.
  for (int i = 0; i < 504; i += 15) sparse[i] = sparse[i + 1] = sparse[i + 2] = 0x11;
  both(sparse, "sparse");
}

TEST(MlkemAvx2, TablesMatchTheirGenerator) {
  EXPECT_EQ(Bytes(mlkem_rej_uniform_table[0], mlkem_rej_uniform_table[0] + 16), Bytes(16, 0xFF));
  Bytes identity(16);
  for (int i = 0; i < 16; ++i) identity[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Bytes(mlkem_rej_uniform_table[255], mlkem_rej_uniform_table[255] + 16), identity);
  // Index 0x55 has bits 0, 2, 4 and 6 set, and the row lists the bytes of 16-bit lanes 0, 2, 4 and
  // 6 packed to the front, with 0xFF in the remaining places.
  EXPECT_EQ(Bytes(mlkem_rej_uniform_table[0x55], mlkem_rej_uniform_table[0x55] + 16),
            Bytes({0, 1, 4, 5, 8, 9, 12, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Aligned 256-bit loads fault on an address that is not a multiple of 32.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mlkem_qdata) % 32, 0u);
  // Pairs of table offset and expected value. The entries taken from mlk_zetas tie the table to
  // the portable code's own twiddles, so the two sides cannot drift apart at these places.
  const std::pair<int, int> spots[] = {{0, 3329}, {16, -3327}, {32, 20159}, {48, -10079},
                                       {64, 1441}, {80, 20553}, {96, 1353}, {112, 4095},
                                       {164, mlk_zetas[1]}, {192, mlk_zetas[2]}, {416, mlk_zetas[3]},
                                       {624, 32}, {640, mlk_zetas[64]}, {655, mlk_zetas[94]}};
  for (const auto& [offset, value] : spots) EXPECT_EQ(mlkem_qdata[offset], value) << offset;
  // Every companion is its twiddle times 62209 mod 2^16.
  for (int i = 0; i < 64; ++i) {
    // 62209 * 3329 = 3160 * 65536 + 1, so multiplying a companion by q gives the twiddle back mod
    // 2^16. The product fits in int, and the cast keeps its low 16 bits as a signed value like the
    // table's.
    EXPECT_EQ(static_cast<int16_t>(mlkem_qdata[640 + i] * 62209), mlkem_qdata[704 + i]) << i;
  }
  // The committed source is what the generator prints.
  const std::string tools = std::string(KIV_SOURCE_DIR) + "/tessil/tools";
  const std::string printed = test_support::output_of(
      base::process::Command("/usr/bin/python3").arg("mlkem_avx2_tables.py").current_dir(tools));
  // Binary mode keeps the bytes as they are on disk, so the comparison is exact down to line ends.
  // A change to the generator or to the table source alone makes it fail.
  std::FILE* f = std::fopen((std::string(KIV_SOURCE_DIR) +
                             "/tessil/crypto/core/ml_kem/mlkem/native/x86_64/tables.cpp").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string committed;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) committed.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(printed, committed);
}

// Run under each capability mask (tessil.mask.*): every hook asks the capability words; on the
// AVX2 side each front gives its portable form's residues in the back end's order, on the
// portable side exactly the portable form. The sampler's hook needs AVX2, BMI2, POPCNT, SSSE3
// and SSE4.1 together: with BMI2 cleared (mask no_bmi2_adx) it declines while the other
// hooks still take the AVX2 side.
TEST(DispatchMlkemPoly, HooksAndFrontsUnderTheCapabilityWords) {
  // The expectations are built from the capability words directly, not through
  // mlk_sys_check_capability, so that function is itself under test just below.
  const bool native = CRYPTO_is_AVX2_capable();
  const bool native_sampler = native && CRYPTO_is_BMI2_capable() && CRYPTO_is_POPCNT_capable() &&
                              CRYPTO_is_SSSE3_capable() && CRYPTO_is_SSE4_1_capable();
  // The variable only labels failures here; no expectation depends on it.
  const char* mask = std::getenv("TESSIL_TEST_MASK");
  SCOPED_TRACE(mask == nullptr ? "no mask" : mask);
  EXPECT_EQ(mlk_sys_check_capability(MLK_SYS_CAP_AVX2), native);
  EXPECT_EQ(mlk_sys_check_capability(MLK_SYS_CAP_REJ_UNIFORM), native_sampler);
  std::mt19937_64 rng(160);
  const mlk_poly small = random_poly(rng, -3328, 3328);
  const mlk_poly any = random_poly(rng, -32768, 32767);
  auto same = [](const mlk_poly& x, const mlk_poly& y, const char* what) {
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << what;
  };
  // The order of the NTT domain on this side.
  auto ntt_order = [&](const mlk_poly& p) { return native ? to_custom(p) : p; };
  auto from_ntt_order = [&](const mlk_poly& p) { return native ? to_standard(p) : p; };

  mlk_poly p = small, c = small;
  mlkem_poly_ntt(&p);
  mlk_poly_ntt_c(c.coeffs);
  if (native) {
    expect_congruent(to_standard(p), c, "ntt");
  } else {
    // On the portable side the front must match byte for byte, a stricter demand than equal
    // residues.
    same(p, c, "ntt");
  }
  // The random polynomial is taken as NTT-domain data in this side's order, so the portable
  // reference first needs it in standard order.
  p = any, c = from_ntt_order(any);
  mlkem_poly_invntt_tomont(&p);
  mlk_poly_invntt_tomont_c(c.coeffs);
  if (native) {
    expect_congruent(p, c, "invntt");
  } else {
    same(p, c, "invntt");
  }
  p = any, c = any;
  mlkem_poly_reduce(&p);
  mlk_poly_reduce_c(c.coeffs);
  // Canonical values are unique and reduction works on each coefficient separately, so both sides
  // must agree bit for bit with no reordering. The Montgomery conversion below may pick another
  // representative and is compared by residue.
  same(p, c, "reduce");
  p = any, c = any;
  mlkem_poly_tomont(&p);
  mlk_poly_tomont_c(c.coeffs);
  expect_congruent(p, c, "tomont");
  p = small;
  mlk_poly_permute_bitrev_to_custom(p.coeffs);
  same(p, ntt_order(small), "order of a sampled entry");

  // The multiplication cache and the base multiplication, each set's k.
  mlk_poly a[4], b[4], sa[4], sb[4];
  mlk_poly_mulcache cache[4], scache[4];
  for (int m = 0; m < 4; ++m) {
    sa[m] = random_poly(rng, 0, 4095);
    sb[m] = random_poly(rng, -32768, 32767);
    a[m] = ntt_order(sa[m]);
    b[m] = ntt_order(sb[m]);
    mlkem_poly_mulcache_compute(&cache[m], &b[m]);
    mlk_poly_mulcache_compute_c(scache[m].coeffs, sb[m].coeffs);
  }
  for (int i = 0; i < 128; ++i) {
    // Only the first cache is inspected entry by entry; the others are covered through the base
    // multiplications that consume them.
    const int entry = native ? cache[0].coeffs[cache_entry_of_pair(i)] : cache[0].coeffs[i];
    const int sign = native && i % 2 ? -1 : 1;
    ASSERT_EQ(mod_q(entry), mod_q(sign * scache[0].coeffs[i])) << "mulcache " << i;
  }
  for (unsigned k = 2; k <= 4; ++k) {
    mlk_poly r, sr;
    // Each front has its k fixed by its name and uses the first k elements of the shared
    // four-element arrays, while the portable form takes k as an argument.
    if (k == 2) mlkem512_polyvec_basemul_acc_montgomery_cached(&r, a, b, cache);
    if (k == 3) mlkem768_polyvec_basemul_acc_montgomery_cached(&r, a, b, cache);
    if (k == 4) mlkem1024_polyvec_basemul_acc_montgomery_cached(&r, a, b, cache);
    mlk_polyvec_basemul_acc_montgomery_cached_c(&sr, sa, sb, scache, k);
    if (native) {
      expect_congruent(from_ntt_order(r), sr, "basemul");
    } else {
      same(r, sr, "basemul");
    }
  }

  // The 12-bit coding: the NTT domain's order, the same bytes.
  const Bytes bytes = tessil_test::random_bytes(rng, 384);
  mlk_poly decoded, sdecoded;
  mlkem_poly_frombytes(&decoded, bytes.data());
  mlk_poly_frombytes_c(sdecoded.coeffs, bytes.data());
  same(decoded, ntt_order(sdecoded), "frombytes");
  uint8_t encoded[384];
  mlkem_poly_tobytes(encoded, &decoded);
  EXPECT_EQ(Bytes(encoded, encoded + 384), bytes);

  // The sampler: declined unless every instruction set it uses is there; the same coefficients.
  const Bytes stream = tessil_test::random_bytes(rng, 504);
  int16_t fast[256], slow[256];
  const int n = mlk_rej_uniform_native(fast, 256, stream.data(), 504);
  if (native_sampler) {
    const unsigned m = mlk_rej_uniform_scalar(slow, 256, 0, stream.data(), 504);
    ASSERT_EQ(n, static_cast<int>(m));
    EXPECT_EQ(std::memcmp(fast, slow, 2 * m), 0);
  } else {
    EXPECT_EQ(n, MLK_NATIVE_FUNC_FALLBACK);
  }
  // These two calls must be declined whatever the processor offers: 255 is not a whole polynomial,
  // and 500 = 41 * 12 + 8 is not a whole number of 12-byte batches.
  EXPECT_EQ(mlk_rej_uniform_native(fast, 255, stream.data(), 504), MLK_NATIVE_FUNC_FALLBACK);
  EXPECT_EQ(mlk_rej_uniform_native(fast, 256, stream.data(), 500), MLK_NATIVE_FUNC_FALLBACK);
  // The front has to deliver the portable result whether its hook served the call or declined it.
  const unsigned front = mlk_rej_uniform(fast, 256, 0, stream.data(), 504);
  EXPECT_EQ(front, mlk_rej_uniform_scalar(slow, 256, 0, stream.data(), 504));
  EXPECT_EQ(std::memcmp(fast, slow, 2 * front), 0);
}

// Seeded key generation, encapsulation and decapsulation (of valid and of flipped ciphertexts)
// give the same bytes on whatever side the capability words choose and on the portable side.
TEST(DispatchMlkem, SeededOperationsEqualThePortablePath) {
  struct Set {
    const char* name;
    // Sizes in bytes of the public key, secret key and ciphertext; run() sizes its buffers by
    // them, so they must match what the functions write. The function pointers take their outputs
    // first, and enc writes the ciphertext before the shared secret.
    size_t pk, sk, ct;
    int (*keypair)(uint8_t*, uint8_t*, const uint8_t*);
    int (*enc)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
    int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
  };
  const Set sets[] = {
      {"ML-KEM-512", 800, 1632, 768, mlkem512_keypair_derand, mlkem512_enc_derand, mlkem512_dec},
      {"ML-KEM-768", 1184, 2400, 1088, mlkem768_keypair_derand, mlkem768_enc_derand, mlkem768_dec},
      {"ML-KEM-1024", 1568, 3168, 1568, mlkem1024_keypair_derand, mlkem1024_enc_derand, mlkem1024_dec},
  };
  std::mt19937_64 rng(170);
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < 300; ++i) {
      // Drawn once per round and used by both runs, so the side chosen by the capability words is
      // the only thing that differs between them.
      const Bytes d = tessil_test::random_bytes(rng, 64), m = tessil_test::random_bytes(rng, 32);
      struct Out {
        Bytes pk, sk, ct, ss, ss_dec, ss_flipped;
      };
      // Uses EXPECT throughout because a fatal ASSERT expands to a plain return, which does not
      // compile in a lambda that returns a value.
      auto run = [&] {
        Out o{Bytes(s.pk), Bytes(s.sk), Bytes(s.ct), Bytes(32), Bytes(32), Bytes(32)};
        EXPECT_EQ(s.keypair(o.pk.data(), o.sk.data(), d.data()), 0);
        EXPECT_EQ(s.enc(o.ct.data(), o.ss.data(), o.pk.data(), m.data()), 0);
        EXPECT_EQ(s.dec(o.ss_dec.data(), o.ct.data(), o.sk.data()), 0);
        Bytes flipped = o.ct;
        // Flips one bit of byte i. The 300 rounds stay below the smallest ciphertext length, 768,
        // so each round damages a different byte and the remainder never wraps.
        flipped[static_cast<size_t>(i) % s.ct] ^= 0x40;
        // Decapsulation still returns 0 for a damaged ciphertext: the rejection shows only in the
        // shared secret, which the checks below compare.
        EXPECT_EQ(s.dec(o.ss_flipped.data(), flipped.data(), o.sk.data()), 0);
        return o;
      };
      const Out chosen = run();
      Out portable;
      {
        // The inner block limits the guard to the portable run, so the next round's first run sees
        // the original capability words. Each run makes and consumes its own keys and ciphertexts,
        // and no NTT-domain data passes between the sides.
        const tessil_test::WithoutFeature guard(kAVX2);
        portable = run();
      }
      ASSERT_EQ(chosen.pk, portable.pk);
      ASSERT_EQ(chosen.sk, portable.sk);
      ASSERT_EQ(chosen.ct, portable.ct);
      ASSERT_EQ(chosen.ss, portable.ss);
      ASSERT_EQ(chosen.ss_dec, chosen.ss);
      // The secret for a rejected ciphertext must also be the same on both sides, and it must
      // differ from the real one, or the flipped bit went unnoticed.
      ASSERT_EQ(chosen.ss_flipped, portable.ss_flipped);
      ASSERT_NE(chosen.ss_flipped, chosen.ss);
    }
  }
}

}  // namespace
