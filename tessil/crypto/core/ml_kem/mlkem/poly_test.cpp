// ML-KEM polynomial arithmetic modulo 3329: the scalar reductions, the transforms, the cached
// base multiplication, the dispatch hooks and the constant-time run.

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/test/cctv.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/ml_kem.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using tessil_test::Q;

using tessil_test::mod_q;

// 2^-16 mod 3329.
int inv_mont() {
  // Exhaustive search keeps this independent of the constants under test. The answer is 169, since
  // 169 * 2285 = 386165 = 116 * 3329 + 1 and 2285 is 65536 mod 3329.
  for (int x = 1; x < Q; x++) {
    if (mod_q(int64_t{x} * 65536) == 1) return x;
  }
  // Not reached while Q is 3329, because 65536 and an odd prime share no factor.
  return 0;
}

// Missing coefficients become zero and entries past the 256th are ignored, so a short list such as
// {1} describes a constant polynomial.
mlk_poly poly_of(const std::vector<int>& coeffs) {
  mlk_poly p{};
  for (size_t i = 0; i < coeffs.size() && i < 256; i++) p.coeffs[i] = static_cast<int16_t>(coeffs[i]);
  return p;
}

// Both ends of the range are included. A fixed seed repeats the values within one standard
// library, but the distribution's algorithm is not fixed by the C++ standard.
mlk_poly random_poly(std::mt19937_64& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  mlk_poly p;
  for (auto& c : p.coeffs) c = static_cast<int16_t>(d(rng));
  return p;
}

// ByteDecode_12 and ByteEncode_12 written out here, so that these tests stand on their own.
std::vector<mlk_poly> decode12(const Bytes& b) {
  // Three bytes hold two 12-bit values, low bits first: 01 23 45 in hex decodes to 0x301 and
  // 0x452. Values up to 4095 come through unreduced, and a tail shorter than 384 bytes is dropped.
  std::vector<mlk_poly> out(b.size() / 384);
  for (size_t p = 0; p < out.size(); p++) {
    for (int i = 0; i < 128; i++) {
      const uint8_t* x = &b[384 * p + 3 * i];
      out[p].coeffs[2 * i] = static_cast<int16_t>(x[0] | ((x[1] & 15) << 8));
      out[p].coeffs[2 * i + 1] = static_cast<int16_t>((x[1] >> 4) | (x[2] << 4));
    }
  }
  return out;
}

// Coefficients must already lie in 0 .. 4095. A negative or larger c0 would spill into the upper
// half of the middle byte, which belongs to c1, so callers reduce first.
Bytes encode12(const std::vector<mlk_poly>& polys) {
  Bytes out;
  for (const auto& p : polys) {
    for (int i = 0; i < 128; i++) {
      const int c0 = p.coeffs[2 * i], c1 = p.coeffs[2 * i + 1];
      out.push_back(static_cast<uint8_t>(c0));
      out.push_back(static_cast<uint8_t>((c0 >> 8) | (c1 << 4)));
      out.push_back(static_cast<uint8_t>(c1 >> 4));
    }
  }
  return out;
}

// Works on a copy, so the caller's polynomial keeps its unreduced values for further checks.
std::vector<int> reduced(mlk_poly p) {
  mlkem_poly_reduce(&p);
  return std::vector<int>(p.coeffs, p.coeffs + 256);
}

// The k-fold base multiplication of one parameter set, by k.
void basemul_k(unsigned k, mlk_poly* r, const mlk_poly* a, const mlk_poly* b,
               const mlk_poly_mulcache* cache) {
  switch (k) {
    case 2:
      mlkem512_polyvec_basemul_acc_montgomery_cached(r, a, b, cache);
      break;
    case 3:
      mlkem768_polyvec_basemul_acc_montgomery_cached(r, a, b, cache);
      break;
    // Stands for k = 4; another k would also land here and read four terms.
    default:
      mlkem1024_polyvec_basemul_acc_montgomery_cached(r, a, b, cache);
      break;
  }
}

// FIPS 203 MultiplyNTTs of one pair, summed over k terms, times 2^-16, mod 3329.
std::vector<int> basemul_reference(unsigned k, const mlk_poly* a, const mlk_poly* b) {
  const int im = inv_mont();
  std::vector<int> out(256);
  for (int i = 0; i < 128; i++) {
    // Table entries carry a factor 2^16, which im removes. Neighbouring pairs share one entry with
    // opposite signs: pairs 0 and 1 use +zetas[64] and -zetas[64], pairs 2 and 3 use zetas[65].
    const int64_t gamma = mlk_zetas[64 + i / 2] * int64_t{im} * (i % 2 ? -1 : 1);
    int64_t t0 = 0, t1 = 0;
    for (unsigned m = 0; m < k; m++) {
      const int64_t a0 = a[m].coeffs[2 * i], a1 = a[m].coeffs[2 * i + 1];
      const int64_t b0 = b[m].coeffs[2 * i], b1 = b[m].coeffs[2 * i + 1];
      // Both factors are brought below 3329 before the second multiplication, and 64-bit sums
      // leave ample room, so the reference does not depend on the tight bounds it is used to
      // check.
      t0 += a0 * b0 + mod_q(a1 * b1) * mod_q(gamma);
      t1 += a0 * b1 + a1 * b0;
    }
    out[2 * i] = mod_q(mod_q(t0) * int64_t{im});
    out[2 * i + 1] = mod_q(mod_q(t1) * int64_t{im});
  }
  return out;
}

TEST(MlkemScalar, BarrettReduceOverEverySixteenBitValue) {
  // The counter is an int because a 16-bit one could not pass 32767 to end the loop.
  for (int a = -32768; a <= 32767; a++) {
    const int r = mlk_barrett_reduce(static_cast<int16_t>(a));
    ASSERT_GE(r, -1664) << a;
    ASSERT_LE(r, 1664) << a;
    ASSERT_EQ(mod_q(r), mod_q(a)) << a;
  }
  // These are the points where the rounding quotient changes. For 1665, 20159 * 1665 + 2^25 =
  // 67119167 is just above 2^26, so t = 1 and the result is 1665 - 3329; for 1664 the sum is
  // 67099008 and t = 0.
  EXPECT_EQ(mlk_barrett_reduce(1665), -1664);
  EXPECT_EQ(mlk_barrett_reduce(-1665), 1664);
  EXPECT_EQ(mlk_barrett_reduce(1664), 1664);
}

TEST(MlkemScalar, MontgomeryReduceAtItsInputBounds) {
  const int im = inv_mont();
  ASSERT_EQ(mod_q(int64_t{im} * 65536), 1);
  const int32_t small = 32768 * Q - 1;          // |a| below 2^15 * 3329: result below 3329
  // This is 2^31 - 2^15 * 3329 - 1. With t at its lowest, -32768, the subtraction inside the
  // reduction adds 109084672 and reaches exactly 2147483647, the largest 32-bit signed value.
  const int32_t large = 2038398976 - 1;         // the largest accepted magnitude
  std::mt19937_64 rng(167);
  std::vector<int32_t> inputs = {0, 1, -1, small, -small, large, -large, 65535, -65536};
  for (int i = 0; i < 20000; i++) {
    // The remainder runs from 0 to 2 * large, which does not fit 32 signed bits, so the shift down
    // to -large .. large is done in 64 bits before narrowing.
    inputs.push_back(static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * uint64_t(large) + 1)) - large));
  }
  for (const int32_t a : inputs) {
    const int r = mlk_montgomery_reduce(a);
    ASSERT_EQ(mod_q(r), mod_q(int64_t{a} * im)) << a;
    // The tighter output range is promised only for small inputs; the larger ones are checked for
    // their residue alone.
    if (a <= small && a >= -small) {
      ASSERT_LT(std::abs(r), Q) << a;
    }
  }
  // fqmul by a zeta or a constant below 3329 / 2 gives a value below 3329 for any 16-bit input.
  for (int a = -32768; a <= 32767; a++) {
    // The largest product here is 32768 * 1664 = 54525952, about half of 2^15 * 3329, which puts
    // it inside the range where the result stays below 3329.
    for (const int16_t b : {int16_t{1664}, int16_t{-1664}, MLKEM_INVNTT_SCALE, mlk_zetas[1]}) {
      const int r = mlk_fqmul(static_cast<int16_t>(a), b);
      ASSERT_LT(std::abs(r), Q) << a << " " << b;
      // The expected value needs 64 bits: 54525952 * 169 is already past 2^33.
      ASSERT_EQ(mod_q(r), mod_q(int64_t{a} * b * im)) << a << " " << b;
    }
  }
}

TEST(MlkemScalar, MasksAndSelection) {
  EXPECT_EQ(mlk_ct_cmask_neg_i16(-1), 0xFFFF);
  // The most negative input matters because the mask comes from sign extension, not from negating
  // x.
  EXPECT_EQ(mlk_ct_cmask_neg_i16(-32768), 0xFFFF);
  EXPECT_EQ(mlk_ct_cmask_neg_i16(0), 0);
  EXPECT_EQ(mlk_ct_cmask_neg_i16(32767), 0);
  EXPECT_EQ(mlk_ct_cmask_nonzero_u16(0), 0);
  EXPECT_EQ(mlk_ct_cmask_nonzero_u16(1), 0xFFFF);
  EXPECT_EQ(mlk_ct_cmask_nonzero_u16(0xFFFF), 0xFFFF);
  EXPECT_EQ(mlk_ct_cmask_nonzero_u8(0), 0);
  // With only the top bit set, 0 - 0x80 is 0xFFFFFF80 in 32 bits, whose upper byte is still 0xFF.
  EXPECT_EQ(mlk_ct_cmask_nonzero_u8(0x80), 0xFF);
  EXPECT_EQ(mlk_ct_sel_int16(7, -9, 0), -9);
  // The condition's low byte is zero, so this fails if the selection looks at fewer than 16 bits
  // of it.
  EXPECT_EQ(mlk_ct_sel_int16(7, -9, 0x100), 7);
  EXPECT_EQ(mlk_ct_sel_uint8(7, 9, 0), 9);
  EXPECT_EQ(mlk_ct_sel_uint8(7, 9, 1), 7);
  // These are exactly the inputs with |c| < 3329, the range for which one conditional addition is
  // enough.
  for (int c = -3328; c <= 3328; c++) {
    const int r = mlk_scalar_signed_to_unsigned_q(static_cast<int16_t>(c));
    ASSERT_EQ(r, mod_q(c)) << c;
  }
}

TEST(MlkemPoly, ReduceAndTomontOverEverySixteenBitValue) {
  // Each of the 256 rounds loads 256 consecutive values, so together they cover all 65536 inputs,
  // and the last base is 32512.
  for (int base = -32768; base <= 32767; base += 256) {
    mlk_poly p, m;
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(base + i);
    m = p;
    mlkem_poly_reduce(&p);
    mlkem_poly_tomont(&m);
    for (int i = 0; i < 256; i++) {
      const int a = base + i;
      ASSERT_GE(p.coeffs[i], 0) << a;
      ASSERT_LT(p.coeffs[i], Q) << a;
      ASSERT_EQ(p.coeffs[i], mod_q(a)) << a;
      // A general estimate for a Montgomery product with 1353 gives (1353 + 3329) / 2 = 2341, so
      // the tighter 2321 rests on trying all inputs, as done here.
      ASSERT_LE(std::abs(m.coeffs[i]), 2321) << a;
      ASSERT_EQ(mod_q(m.coeffs[i]), mod_q(int64_t{a} * 65536)) << a;
    }
  }
  mlk_poly edge = poly_of({-32768, 32767, 1});
  mlkem_poly_reduce(&edge);
  // -32768 + 10 * 3329 = 522, and 32767 - 9 * 3329 = 2806 on the next line.
  EXPECT_EQ(edge.coeffs[0], 522);
  EXPECT_EQ(edge.coeffs[1], 2806);
  mlk_poly one = poly_of({1});
  mlkem_poly_tomont(&one);
  mlkem_poly_reduce(&one);
  // 2285 is 65536 mod 3329. The extra reduction is needed because the Montgomery step may leave a
  // negative representative.
  EXPECT_EQ(one.coeffs[0], 2285);
  EXPECT_EQ(one.coeffs[1], 0);
}

TEST(MlkemPoly, AddAndSubAreUnreducedSixteenBitArithmetic) {
  // The sums land exactly on 32767 and -32768, so a hidden reduction or saturation below the
  // 16-bit limits would show, and the subtraction must restore the starting values.
  mlk_poly r = poly_of({30000, -30000, 5});
  const mlk_poly b = poly_of({2767, -2768, -7});
  mlkem_poly_add(&r, &b);
  EXPECT_EQ(r.coeffs[0], 32767);
  EXPECT_EQ(r.coeffs[1], -32768);
  EXPECT_EQ(r.coeffs[2], -2);
  mlkem_poly_sub(&r, &b);
  EXPECT_EQ(r.coeffs[0], 30000);
  EXPECT_EQ(r.coeffs[1], -30000);
  EXPECT_EQ(r.coeffs[2], 5);
}

TEST(MlkemNtt, ZetaTableIsTheGeneratedOne) {
  const std::string script =
      "import sys\nsys.path.insert(0, sys.argv[2])\n"
      "import mlkem_zetas\nprint(' '.join(str(z) for z in mlkem_zetas.zetas()))\n";
  // The tools directory arrives as the script's second argument, which is the entry the script
  // adds to its import path.
  const std::string printed = tessil_test::python_output(script, "", {std::string(KIV_SOURCE_DIR) + "/tessil/tools"});
  std::istringstream in(printed);
  for (int i = 0; i < 128; i++) {
    int z = 0;
    // Reading fails here if the script printed fewer than 128 numbers, so a script that produced
    // nothing cannot pass.
    ASSERT_TRUE(in >> z) << i;
    EXPECT_EQ(mlk_zetas[i], z) << i;
  }
  // Entry 0 is 17^0 * 2^16, that is 2285, written as 2285 - 3329. These literals also pin the
  // table if the generator and the table were changed together.
  EXPECT_EQ(mlk_zetas[0], -1044);
  EXPECT_EQ(mlk_zetas[1], -758);
  EXPECT_EQ(mlk_zetas[7], 202);
  EXPECT_EQ(mlk_zetas[127], 1628);
}

TEST(MlkemNtt, TransformOfOneAndBackAndMultiplicationByIt) {
  // The standard order of the portable path is what these values are written in.
  const tessil_test::WithoutFeature portable(tessil_test::kAVX2);

  mlk_poly p = poly_of({1});
  mlkem_poly_ntt(&p);
  for (int i = 0; i < 256; i++) {
    ASSERT_LT(std::abs(p.coeffs[i]), 8 * Q);
    // The constant 1 leaves remainder 1 + 0 * X in each of the 128 pairs, hence ones at even and
    // zeros at odd positions. Residues are compared because the transform's output is unreduced.
    ASSERT_EQ(mod_q(p.coeffs[i]), i % 2 == 0 ? 1 : 0) << i;
  }
  mlk_poly back = p;
  mlkem_poly_invntt_tomont(&back);
  const auto r = reduced(back);
  // The inverse transform leaves a factor 2^16, so 1 returns as 2285.
  EXPECT_EQ(r[0], 2285);
  for (int i = 1; i < 256; i++) ASSERT_EQ(r[i], 0) << i;

  // a = the reduced transform of 1: the product with any b is b * 2^-16.
  mlk_poly a = p;
  // The first operand of the base multiplication must be in 0 .. 4095, while the transform may
  // leave negative values.
  mlkem_poly_reduce(&a);
  std::mt19937_64 rng(1);
  const int im = inv_mont();
  for (const unsigned k : {2u, 3u, 4u}) {
    std::vector<mlk_poly> av(k), bv(k);
    std::vector<mlk_poly_mulcache> cache(k);
    for (unsigned m = 0; m < k; m++) {
      // Zero polynomials in the other terms reduce the sum to term 0, while their b stays random,
      // so pairing a with the wrong term would change the result.
      av[m] = m == 0 ? a : mlk_poly{};
      bv[m] = random_poly(rng, -32768, 32767);
      mlkem_poly_mulcache_compute(&cache[m], &bv[m]);
    }
    mlk_poly out;
    basemul_k(k, &out, av.data(), bv.data(), cache.data());
    for (int i = 0; i < 256; i++) {
      // The forward transform added no factor, so the single 2^-16 of the base multiplication
      // remains and b returns times 169.
      ASSERT_EQ(mod_q(out.coeffs[i]), mod_q(int64_t{bv[0].coeffs[i]} * im)) << k << " " << i;
    }
  }
}

// NTT, base multiplication and inverse NTT against the plain negacyclic product mod 3329,
// computed by python3 for 10^4 pairs. Both sides draw the pairs from one SHAKE128 stream per
// pair and compare SHA3-256 digests of the products, a digest per thousand pairs.
TEST(MlkemNtt, ProductsEqualNegacyclicProductsFromPython) {
  constexpr int kPairs = 10000, kBlock = 1000;
  const std::string script = R"py(
import hashlib, struct, sys
Q = 3329
n_pairs, block = (int(x) for x in open(sys.argv[1]).read().split())
digest = hashlib.sha3_256()
for n in range(n_pairs):
    stream = hashlib.shake_128(b"mlkem products" + n.to_bytes(4, "little")).digest(1024)
    v = struct.unpack("<512H", stream)
    a = [x % 6657 - 3328 for x in v[:256]]
    b = [x % 6657 - 3328 for x in v[256:]]
    # The exact integer product through one big-integer multiplication (32-bit slots hold every
    # sum of 256 products of values below 3329), then X^256 = -1.
    pa = int.from_bytes(struct.pack("<256I", *[x % Q for x in a]), "little")
    pb = int.from_bytes(struct.pack("<256I", *[x % Q for x in b]), "little")
    p = struct.unpack("<512I", (pa * pb).to_bytes(2048, "little"))
    c = [(p[i] - p[i + 256]) % Q for i in range(256)]
    digest.update(struct.pack("<256H", *c))
    if (n + 1) % block == 0:
        print(digest.hexdigest())
        digest = hashlib.sha3_256()
)py";
  std::istringstream theirs(
      tessil_test::python_output(script, std::to_string(kPairs) + " " + std::to_string(kBlock)));
  KECCAK1600_CTX digest;
  ASSERT_EQ(SHA3_256_Init(&digest), 1);
  for (int n = 0; n < kPairs; n++) {
    // The text fills 14 bytes and the last four receive the pair number in little-endian order,
    // matching the label that the script hashes. Any difference would give the two sides unrelated
    // operands.
    uint8_t label[18] = {'m', 'l', 'k', 'e', 'm', ' ', 'p', 'r', 'o', 'd', 'u', 'c', 't', 's'};
    CRYPTO_store_u32_le(label + 14, static_cast<uint32_t>(n));
    uint8_t stream[1024];
    KECCAK1600_CTX shake;
    ASSERT_EQ(SHAKE_Init(&shake, SHAKE128_BLOCKSIZE), 1);
    ASSERT_EQ(SHAKE_Absorb(&shake, label, sizeof label), 1);
    ASSERT_EQ(SHAKE_Final(stream, &shake, sizeof stream), 1);
    mlk_poly a, b;
    for (int i = 0; i < 256; i++) {
      const uint16_t va = static_cast<uint16_t>(stream[2 * i] + 256 * stream[2 * i + 1]);
      // The modulus 6657 is 2 * 3328 + 1, so the result covers -3328 .. 3328, the full input range
      // of the forward transform. The remainder is computed unsigned, before the shift, to agree
      // with Python.
      a.coeffs[i] = static_cast<int16_t>(va % 6657 - 3328);
      const uint16_t vb = static_cast<uint16_t>(stream[512 + 2 * i] + 256 * stream[513 + 2 * i]);
      b.coeffs[i] = static_cast<int16_t>(vb % 6657 - 3328);
    }
    mlkem_poly_ntt(&a);
    mlkem_poly_ntt(&b);
    mlkem_poly_reduce(&a);  // the first operand must lie below 4096
    mlk_poly_mulcache cache;
    // Must follow the transform of b, as the cache holds products of NTT-domain coefficients. b
    // itself may stay unreduced.
    mlkem_poly_mulcache_compute(&cache, &b);
    mlk_poly prod;
    // A zero second term turns the two-term product into a single one. The temporary vectors live
    // until the end of the full expression, so the pointers stay valid throughout the call.
    mlkem512_polyvec_basemul_acc_montgomery_cached(&prod, std::vector<mlk_poly>{a, {}}.data(),
                                                   std::vector<mlk_poly>{b, {}}.data(),
                                                   std::vector<mlk_poly_mulcache>{cache, {}}.data());
    // The 2^16 of the inverse transform cancels the 2^-16 of the base multiplication, so the
    // product needs no further conversion, only the reduction to 0 .. 3328 that the script's
    // values use.
    mlkem_poly_invntt_tomont(&prod);
    mlkem_poly_reduce(&prod);
    uint8_t le[512];
    for (int i = 0; i < 256; i++) {
      // Little-endian 16-bit coefficients, the layout the script packs before hashing; other bytes
      // would change the digest even for equal polynomials.
      le[2 * i] = static_cast<uint8_t>(prod.coeffs[i]);
      le[2 * i + 1] = static_cast<uint8_t>(prod.coeffs[i] >> 8);
    }
    ASSERT_EQ(SHA3_256_Update(&digest, le, sizeof le), 1);
    // Closing the digest after each block narrows a mismatch to a thousand pairs. It is
    // initialised again below so that the next block starts empty, as on the Python side.
    if ((n + 1) % kBlock == 0) {
      uint8_t out[32];
      ASSERT_EQ(SHA3_256_Final(out, &digest), 1);
      std::string line;
      ASSERT_TRUE(std::getline(theirs, line));
      EXPECT_EQ(to_hex(out, 32), line) << "pairs " << n + 1 - kBlock << " to " << n;
      ASSERT_EQ(SHA3_256_Init(&digest), 1);
    }
  }
}

TEST(MlkemNtt, ExtremeInputsKeepEveryStatedBound) {
  // The standard order of the portable path is what these values are written in.
  const tessil_test::WithoutFeature portable(tessil_test::kAVX2);

  const int im = inv_mont();
  // Forward transform: inputs of magnitude 3328 in sign patterns, outputs below 8 * 3329.
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    mlk_poly p;
    // The first two trials use uniform signs and the rest random ones. Starting below 3329, seven
    // layers that each add less than 3329 stay below 8 * 3329 = 26632, which still fits 16 bits.
    for (auto& c : p.coeffs) c = static_cast<int16_t>(trial == 0 ? 3328 : trial == 1 ? -3328 : (rng() & 1 ? 3328 : -3328));
    const mlk_poly in = p;
    mlkem_poly_ntt(&p);
    for (int i = 0; i < 256; i++) ASSERT_LT(std::abs(p.coeffs[i]), 8 * Q) << trial << " " << i;
    // And back: the inverse undoes it up to the factor 2^16.
    mlkem_poly_invntt_tomont(&p);
    for (int i = 0; i < 256; i++) {
      // Tighter than the 8 * 3329 that the header promises, as this test runs the portable path.
      ASSERT_LT(std::abs(p.coeffs[i]), Q);
      ASSERT_EQ(mod_q(p.coeffs[i]), mod_q(int64_t{in.coeffs[i]} * 65536)) << trial << " " << i;
    }
  }
  // Inverse transform and cache: any 16-bit value in, below 3329 out.
  for (const int fill : {32767, -32768, -32767}) {
    mlk_poly p;
    // Negating -32768 gives 32768 as an int, which narrows back to -32768, so that round is
    // uniform while the other two mix signs. A period of three keeps the pattern out of step with
    // the power-of-two distances of the transform.
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(i % 3 == 0 ? fill : -fill);
    mlk_poly_mulcache cache;
    mlkem_poly_mulcache_compute(&cache, &p);
    for (int i = 0; i < 128; i++) ASSERT_LT(std::abs(cache.coeffs[i]), Q);
    mlkem_poly_invntt_tomont(&p);
    for (int i = 0; i < 256; i++) ASSERT_LT(std::abs(p.coeffs[i]), Q) << fill;
  }
  // Base multiplication at the corners of its bounds: a = 4095, b = +-32767 or -32768, the
  // caches at +-3328, k = 4 terms; the 32-bit sums must not overflow (UBSan watches) and the
  // results stay below 2^15.
  for (const unsigned k : {2u, 3u, 4u}) {
    for (const int bfill : {32767, -32768}) {
      for (const int cfill : {3328, -3328}) {
        std::vector<mlk_poly> a(k), b(k);
        std::vector<mlk_poly_mulcache> cache(k);
        for (unsigned m = 0; m < k; m++) {
          for (auto& c : a[m].coeffs) c = 4095;
          for (auto& c : b[m].coeffs) c = static_cast<int16_t>(bfill);
          // The cache is set directly instead of computed from b, so that both terms of the even
          // sum can reach their limits together with the same sign.
          for (auto& c : cache[m].coeffs) c = static_cast<int16_t>(cfill);
        }
        mlk_poly r;
        basemul_k(k, &r, a.data(), b.data(), cache.data());
        for (int i = 0; i < 128; i++) {
          // Repeats the even and odd sums in 64 bits with the constant operands. For k = 4 and b =
          // -32768, t1 is -1073479680, the largest magnitude this test reaches.
          const int64_t t0 = int64_t{k} * (4095 * int64_t{bfill} + 4095 * int64_t{cfill});
          const int64_t t1 = int64_t{k} * 2 * 4095 * int64_t{bfill};
          ASSERT_EQ(mod_q(r.coeffs[2 * i]), mod_q(mod_q(t0) * int64_t{im}));
          ASSERT_EQ(mod_q(r.coeffs[2 * i + 1]), mod_q(mod_q(t1) * int64_t{im}));
        }
      }
    }
  }
  // Random operands in their full ranges against FIPS 203 MultiplyNTTs.
  for (const unsigned k : {2u, 3u, 4u}) {
    std::vector<mlk_poly> a(k), b(k);
    std::vector<mlk_poly_mulcache> cache(k);
    for (unsigned m = 0; m < k; m++) {
      // The range is the full 12-bit one, past 3328, because decoded operands need not be reduced.
      a[m] = random_poly(rng, 0, 4095);
      b[m] = random_poly(rng, -32768, 32767);
      // Unlike the corner cases above, the cache comes from b here, so the gammas and their signs
      // are checked too.
      mlkem_poly_mulcache_compute(&cache[m], &b[m]);
    }
    mlk_poly r;
    basemul_k(k, &r, a.data(), b.data(), cache.data());
    const auto want = basemul_reference(k, a.data(), b.data());
    for (int i = 0; i < 256; i++) ASSERT_EQ(mod_q(r.coeffs[i]), want[i]) << k << " " << i;
  }
}

// The NTT-domain values of the CCTV intermediate files: NTT(s), NTT(e), t = A o s + e, and the
// decryption's w = v' - NTT^-1(s o NTT(u')), with the 12-bit coding written out in this file.
TEST(MlkemNtt, CctvIntermediateValues) {
  // The standard order of the portable path is what these values are written in.
  const tessil_test::WithoutFeature portable(tessil_test::kAVX2);

  for (const auto& [name, k] : {std::pair{"ML-KEM-512", 2u}, {"ML-KEM-768", 3u}, {"ML-KEM-1024", 4u}}) {
    SCOPED_TRACE(name);
    const auto cases = tessil_test::read_cctv(std::string("ML-KEM/intermediate/") + name + ".txt");
    ASSERT_EQ(cases.size(), 1u);
    const auto& c = cases[0];
    auto transformed = [&](const std::string& field) {
      auto polys = decode12(from_hex(tessil_test::cctv_value(c, field)));
      for (auto& p : polys) {
        // Moves values to the centred representative, for example 3328 to -1, without changing the
        // residue.
        for (auto& x : p.coeffs) x = static_cast<int16_t>(x > 1664 ? x - Q : x);
        mlkem_poly_ntt(&p);
        // The reduction serves two later uses: encoding requires nonnegative 12-bit values, and
        // the left operand of the base multiplication must lie below 4096.
        mlkem_poly_reduce(&p);
      }
      return polys;
    };
    // The decimal form of the first secret polynomial and its transform.
    mlk_poly s0 = poly_of(tessil_test::cctv_decimals(c, "s[0]"));
    for (auto& x : s0.coeffs) x = static_cast<int16_t>(x > 1664 ? x - Q : x);
    mlkem_poly_ntt(&s0);
    // Reads the same secret from its decimal listing, so a mistake in the 12-bit decoding can be
    // told apart from one in the transform.
    EXPECT_EQ(reduced(s0), tessil_test::cctv_decimals(c, "NTT(s[0])"));

    const auto s_hat = transformed("s");
    const auto e_hat = transformed("e");
    EXPECT_EQ(to_hex(encode12(s_hat)), tessil_test::cctv_value(c, "dkPKE"));
    EXPECT_EQ(to_hex(encode12(e_hat)), tessil_test::cctv_value(c, "NTT(e)"));

    const auto a_hat = decode12(from_hex(tessil_test::cctv_value(c, "A")));
    // The matrix is taken as given in the NTT domain and is not transformed. Row i starts at index
    // i * k.
    ASSERT_EQ(a_hat.size(), k * k);
    std::vector<mlk_poly_mulcache> cache(k);
    // One set of caches serves all rows, since the secret vector is the right operand in each
    // row's product.
    for (unsigned j = 0; j < k; j++) mlkem_poly_mulcache_compute(&cache[j], &s_hat[j]);
    std::vector<mlk_poly> t(k);
    for (unsigned i = 0; i < k; i++) {
      basemul_k(k, &t[i], &a_hat[i * k], s_hat.data(), cache.data());
      // Removes the 2^-16 left by the base multiplication. It has to come before the addition,
      // because e_hat carries no such factor; the sum is then at most 2321 + 3328 = 5649.
      mlkem_poly_tomont(&t[i]);
      mlkem_poly_add(&t[i], &e_hat[i]);
      mlkem_poly_reduce(&t[i]);
    }
    EXPECT_EQ(to_hex(encode12(t)), tessil_test::cctv_value(c, "t"));

    // Decryption: w = v' - NTT^-1(s^T o NTT(u')).
    const auto u_hat = transformed("uᵈ");
    EXPECT_EQ(to_hex(encode12(u_hat)), tessil_test::cctv_value(c, "NTT(uᵈ)"));
    std::vector<mlk_poly_mulcache> ucache(k);
    // The operands change roles here: u_hat is now the right one and needs the caches, while the
    // reduced s_hat meets the bound of the left one.
    for (unsigned j = 0; j < k; j++) mlkem_poly_mulcache_compute(&ucache[j], &u_hat[j]);
    mlk_poly w;
    basemul_k(k, &w, s_hat.data(), u_hat.data(), ucache.data());
    // No Montgomery conversion is needed on this path, because the inverse transform supplies the
    // missing 2^16.
    mlkem_poly_invntt_tomont(&w);
    mlk_poly v = decode12(from_hex(tessil_test::cctv_value(c, "vᵈ"))).at(0);
    // Done in the ordinary domain, after the inverse transform. The difference fits 16 bits: at
    // most 4095 + 26631 = 30726 in magnitude.
    mlkem_poly_sub(&v, &w);
    mlkem_poly_reduce(&v);
    EXPECT_EQ(to_hex(encode12({v})), tessil_test::cctv_value(c, "w"));
  }
}

// Also run under valgrind's memcheck: with the coefficients marked undefined, no operation may
// branch on or index memory by them.
TEST(ConstantTimeMlkemPoly, EveryOperation) {
  std::mt19937_64 rng(5);
  mlk_poly a[4], b[4];
  mlk_poly_mulcache cache[4];
  for (int m = 0; m < 4; m++) {
    a[m] = random_poly(rng, 0, 4095);
    // b stays below 3329 in magnitude because it is transformed next; a is used as it is, since
    // its range matters here and its meaning does not.
    b[m] = random_poly(rng, -3328, 3328);
  }
  (void)VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof b);
  mlkem1024_polyvec_ntt(b);
  mlkem1024_polyvec_mulcache_compute(cache, b);
  // One result per parameter set, after which the three are treated as a single vector of k = 3.
  mlk_poly r[3];
  mlkem512_polyvec_basemul_acc_montgomery_cached(&r[0], a, b, cache);
  mlkem768_polyvec_basemul_acc_montgomery_cached(&r[1], a, b, cache);
  mlkem1024_polyvec_basemul_acc_montgomery_cached(&r[2], a, b, cache);
  // The results need not form a meaningful computation. The sequence carries undefined data
  // through the remaining operations and ends with a reduction, which gives the final range check
  // something definite to test.
  mlkem768_polyvec_invntt_tomont(r);
  mlkem768_polyvec_tomont(r);
  mlkem768_polyvec_add(r, b);
  mlkem_poly_sub(&r[0], &b[1]);
  mlkem768_polyvec_reduce(r);
  // The scalar helpers are called directly as well, with undefined operands and an undefined
  // selection condition.
  int16_t scalars[4] = {mlk_barrett_reduce(a[0].coeffs[0]), mlk_fqmul(a[0].coeffs[1], b[0].coeffs[1]),
                        mlk_scalar_signed_to_unsigned_q(b[0].coeffs[2]),
                        mlk_ct_sel_int16(a[0].coeffs[3], b[0].coeffs[3], static_cast<uint16_t>(a[1].coeffs[0]))};
  (void)VALGRIND_MAKE_MEM_DEFINED(r, sizeof r);
  (void)VALGRIND_MAKE_MEM_DEFINED(scalars, sizeof scalars);
  (void)VALGRIND_MAKE_MEM_DEFINED(a, sizeof a);
  (void)VALGRIND_MAKE_MEM_DEFINED(b, sizeof b);
  (void)VALGRIND_MAKE_MEM_DEFINED(cache, sizeof cache);
  // The checks branch on the values, so they come after the memory is marked defined again;
  // otherwise memcheck would report the test itself. Outside valgrind those requests do nothing
  // and this range check is what remains.
  for (const auto& p : r) {
    for (const int16_t c : p.coeffs) ASSERT_TRUE(c >= 0 && c < Q);
  }
}

}  // namespace
