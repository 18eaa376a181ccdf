/*
 * Checks the ML-DSA reference arithmetic, rounding and packing against models that share no code
 * with them: Python scripts, a schoolbook product, a bit-by-bit field reader and tables of fixed
 * values. Random inputs come from generators with fixed seeds, so a failure repeats on the next
 * run. Further tests feed malformed hint encodings to the signature decoder and expect the process
 * to stop on unsupported parameter values. The last test marks coefficients as undefined, so that
 * memcheck reports branches and addresses that depend on them.
 */
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/ntt.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/packing.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/poly.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/polyvec.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/reduce.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/rounding.hpp"
#include "tessil/test/ml_dsa.hpp"
#include "tessil/test/openssl.hpp"

namespace {

using namespace tessil;

// Held in 64 bits so that products of two residues fit: (q - 1)^2 is just under 2^46.
constexpr int64_t kQ = ML_DSA_Q;

using tessil_test::params_for;

// The C++ remainder takes the sign of v, hence the second step: -1 stays -1, then becomes q - 1.
// The result lies in 0 to q - 1.
int64_t ml_dsa_mod_q(int64_t v) { return ((v % kQ) + kQ) % kQ; }

// Reads `bits`-bit fields least significant bit first, one bit at a time: an oracle for the
// packers' layout that shares nothing with them.
uint32_t read_field(const uint8_t* bytes, size_t index, unsigned bits) {
  uint32_t v = 0;
  for (unsigned b = 0; b < bits; ++b) {
    // Position in the whole bit stream. With 10-bit fields, bit 0 of field 1 is stream bit 10,
    // which is bit 2 of byte 1.
    const size_t at = index * bits + b;
    v |= static_cast<uint32_t>((bytes[at / 8] >> (at % 8)) & 1) << b;
  }
  return v;
}

TEST(MlDsaParams, TheThreeSetsCarryTheirStandardValues) {
  struct Row {
    int set;
    size_t k, l, eta, tau, beta, gamma1;
    int32_t gamma2;
    size_t omega, ctilde, vech, z, w1, eta_bytes, pk, sk, sig;
  };
  // The columns depend on each other. For 44, beta = 39 * 2 = 78, the public key is 32 + 4 * 320 =
  // 1312 bytes, the private key 128 + 8 * 96 + 4 * 416 = 2560, and the signature 32 + 4 * 576 + 84
  // = 2420.
  const Row rows[] = {
      {44, 4, 4, 2, 39, 78, 1 << 17, 95232, 80, 32, 84, 576, 192, 96, 1312, 2560, 2420},
      {65, 6, 5, 4, 49, 196, 1 << 19, 261888, 55, 48, 61, 640, 128, 128, 1952, 4032, 3309},
      {87, 8, 7, 2, 60, 120, 1 << 19, 261888, 75, 64, 83, 640, 128, 96, 2592, 4896, 4627},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    const ml_dsa_params p = params_for(r.set);
    EXPECT_EQ(p.k, r.k);
    EXPECT_EQ(p.l, r.l);
    EXPECT_EQ(p.eta, r.eta);
    EXPECT_EQ(p.tau, r.tau);
    EXPECT_EQ(p.beta, r.beta);
    EXPECT_EQ(p.gamma1, r.gamma1);
    EXPECT_EQ(p.gamma2, r.gamma2);
    EXPECT_EQ(p.omega, r.omega);
    EXPECT_EQ(p.c_tilde_bytes, r.ctilde);
    EXPECT_EQ(p.poly_vech_packed_bytes, r.vech);
    EXPECT_EQ(p.poly_z_packed_bytes, r.z);
    EXPECT_EQ(p.poly_w1_packed_bytes, r.w1);
    EXPECT_EQ(p.poly_eta_packed_bytes, r.eta_bytes);
    EXPECT_EQ(p.public_key_bytes, r.pk);
    EXPECT_EQ(p.secret_key_bytes, r.sk);
    EXPECT_EQ(p.bytes, r.sig);
  }
}

TEST(MlDsaNtt, ConstantsAndTheTableAgreeWithTheirDefinitions) {
  // Unsigned multiplication wraps modulo 2^32, so a product of 1 shows that the two are inverses
  // there, which Montgomery reduction depends on.
  EXPECT_EQ(static_cast<uint32_t>(ML_DSA_Q) * static_cast<uint32_t>(ML_DSA_QINV), 1u);
  // 41978 * 256 = 2^64 (mod q): the inverse transform's final factor.
  const auto two_64_mod_q = static_cast<int64_t>((static_cast<unsigned __int128>(1) << 64) % kQ);
  // A Montgomery multiplication by 41978 divides by 2^32, which leaves a factor of 2^32 / 256: the
  // 256 of the transform is cancelled and one Montgomery factor stays in.
  EXPECT_EQ(41978 * 256 % kQ, two_64_mod_q);
  EXPECT_EQ(ml_dsa_zetas[0], 0);
  EXPECT_EQ(ml_dsa_zetas[1], 25847);
  EXPECT_EQ(ml_dsa_zetas[2], -2608894);

  // The committed generator and the compiled table are the same numbers.
  const std::string script = std::string("import runpy, sys\n") +
                             "m = runpy.run_path(sys.argv[2])\n"
                             "print(' '.join(str(v) for v in m['zetas']()))\n";
  std::string expected;
  // The table must hold centred residues, and 4190208 is (q - 1) / 2.
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    expected += (i ? " " : "") + std::to_string(ml_dsa_zetas[i]);
    EXPECT_LE(ml_dsa_zetas[i], 4190208);
    EXPECT_GE(ml_dsa_zetas[i], -4190208);
  }
  // The first script argument is the input file, empty here, so the generator's path arrives as
  // argv[2]. The added newline is the one that print writes.
  EXPECT_EQ(tessil_test::python_output(script, "", {KIV_SOURCE_DIR "/tessil/tools/ml_dsa_zetas.py"}), expected + "\n");
}

TEST(MlDsaReduce, ScalarOperationsKeepTheirRanges) {
  EXPECT_EQ(ml_dsa_caddq(-1), ML_DSA_Q - 1);
  EXPECT_EQ(ml_dsa_caddq(0), 0);
  EXPECT_EQ(ml_dsa_caddq(ML_DSA_Q - 1), ML_DSA_Q - 1);
  // The largest value to which 2^22 can be added without leaving int32_t. It is built from two
  // halves because 1 << 31 does not fit in an int.
  constexpr int32_t kTop = (1 << 30) + ((1 << 30) - (1 << 22) - 1);  // 2^31 - 2^22 - 1
  std::mt19937_64 rng(7);
  std::vector<int32_t> inputs = {kTop, -kTop, 0, 1, -1, ML_DSA_Q, -ML_DSA_Q, 6283008, 6283009};
  // The cast keeps 32 random bits and the shift halves them, so these inputs lie in -2^30 to 2^30
  // - 1.
  for (int i = 0; i < 100000; ++i) inputs.push_back(static_cast<int32_t>(rng()) >> 1);
  for (const int32_t a : inputs) {
    if (a > kTop) continue;
    const int32_t r = ml_dsa_reduce32(a);
    EXPECT_GE(r, -6283009) << a;
    EXPECT_LE(r, 6283008) << a;
    // reduce32 returns some small representative, possibly negative, so both sides are brought to
    // 0..q-1 before they are compared.
    EXPECT_EQ(ml_dsa_mod_q(r), ml_dsa_mod_q(a)) << a;
  }
  for (int i = 0; i < 100000; ++i) {
    // Spans -q to q - 1, so the product stays well below the 2^31 * q that Montgomery reduction
    // can take.
    const auto a = static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * kQ)) - kQ);
    const auto b = static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * kQ)) - kQ);
    const int32_t r = ml_dsa_fqmul(a, b);
    EXPECT_LT(r, ML_DSA_Q);
    EXPECT_GT(r, -ML_DSA_Q);
    // r * 2^32 = a * b (mod q)
    EXPECT_EQ(ml_dsa_mod_q(static_cast<int64_t>(r) * (int64_t{1} << 32) % kQ), ml_dsa_mod_q(int64_t{a} * b));
  }
}

// The negacyclic product modulo q, the long way.
std::vector<int64_t> schoolbook(const ml_dsa_poly& a, const ml_dsa_poly& b) {
  std::vector<int64_t> c(ML_DSA_N, 0);
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    for (size_t j = 0; j < ML_DSA_N; ++j) {
      // Reducing each term keeps it below q in size, so the 256 terms summed into one coefficient
      // stay far inside int64_t.
      const int64_t p = int64_t{a.coeffs[i]} * b.coeffs[j] % kQ;
      if (i + j < ML_DSA_N) {
        c[i + j] += p;
      } else {
        // X^256 equals -1 in this ring, so a term past the top wraps round with its sign flipped:
        // i = 200 and j = 100 subtract from coefficient 44.
        c[i + j - ML_DSA_N] -= p;
      }
    }
  }
  for (auto& v : c) v = ml_dsa_mod_q(v);
  return c;
}

// The arguments are copies because the transforms work in place. The pointwise product leaves a
// factor of 2^-32, which the inverse transform's Montgomery factor cancels. Reducing and then
// adding q to negative values gives 0..q-1, the same form that schoolbook returns.
std::vector<int64_t> through_ntt(ml_dsa_poly a, ml_dsa_poly b) {
  ml_dsa_poly c;
  ml_dsa_poly_ntt(&a);
  ml_dsa_poly_ntt(&b);
  ml_dsa_poly_pointwise_montgomery(&c, &a, &b);
  ml_dsa_poly_invntt_tomont(&c);
  ml_dsa_poly_reduce(&c);
  ml_dsa_poly_caddq(&c);
  std::vector<int64_t> out(c.coeffs, c.coeffs + ML_DSA_N);
  return out;
}

ml_dsa_poly random_poly(std::mt19937_64& rng, int64_t lo, int64_t hi) {
  ml_dsa_poly p;
  // Both ends are included: lo = -2 and hi = 2 give rng() % 5 - 2. The bounds are 64-bit so that
  // the width of the range cannot overflow.
  for (auto& c : p.coeffs) c = static_cast<int32_t>(lo + static_cast<int64_t>(rng() % (hi - lo + 1)));
  return p;
}

TEST(MlDsaNtt, TransformMultiplyInvertIsTheNegacyclicProduct) {
  std::mt19937_64 rng(2024);
  // Against python's integers for a few pairs, then against the schoolbook product for many.
  std::string script = "import sys\nq = 8380417\npairs = [l.split('|') for l in open(sys.argv[1]).read().split('\\n') if l]\n"
                       "for pa, pb in pairs:\n"
                       "    a = list(map(int, pa.split())); b = list(map(int, pb.split()))\n"
                       "    c = [0] * 256\n"
                       "    for i in range(256):\n"
                       "        for j in range(256):\n"
                       "            if i + j < 256: c[i + j] += a[i] * b[j]\n"
                       "            else: c[i + j - 256] -= a[i] * b[j]\n"
                       "    print(' '.join(str(v % q) for v in c))\n";
  // Each pair is one input line, a's coefficients, a bar, then b's, and each product is one output
  // line. Both strings grow in the same order, so a single script run covers all eight pairs.
  std::string input, expected;
  for (int n = 0; n < 8; ++n) {
    const ml_dsa_poly a = random_poly(rng, -kQ + 1, kQ - 1);
    const ml_dsa_poly b = random_poly(rng, -kQ + 1, kQ - 1);
    for (size_t i = 0; i < ML_DSA_N; ++i) input += (i ? " " : "") + std::to_string(a.coeffs[i]);
    input += "|";
    for (size_t i = 0; i < ML_DSA_N; ++i) input += (i ? " " : "") + std::to_string(b.coeffs[i]);
    input += "\n";
    const auto c = through_ntt(a, b);
    for (size_t i = 0; i < ML_DSA_N; ++i) expected += (i ? " " : "") + std::to_string(c[i]);
    expected += "\n";
  }
  EXPECT_EQ(tessil_test::python_output(script, input), expected);

  for (int n = 0; n < 10000; ++n) {
    // Secret-sized, then full-range inputs, as the signing and verifying paths give them.
    const int64_t bound = n % 2 ? kQ - 1 : (int64_t{1} << 19);
    const ml_dsa_poly a = random_poly(rng, -bound, bound);
    const ml_dsa_poly b = random_poly(rng, -kQ + 1, kQ - 1);
    // ASSERT ends the test at the first bad pair instead of printing thousands of vectors.
    ASSERT_EQ(through_ntt(a, b), schoolbook(a, b)) << "pair " << n;
  }
}

TEST(MlDsaRounding, TheStatedRows) {
  int32_t a0 = 0;
  // The split is a = a1 * 2^13 + a0 with a0 in -4095..4096. 8380416 is 1023 * 8192 exactly, 4096
  // still belongs to the lower multiple, and 4097 = 8192 - 4095 moves to the next.
  EXPECT_EQ(ml_dsa_power2round(&a0, 8380416), 1023);
  EXPECT_EQ(a0, 0);
  EXPECT_EQ(ml_dsa_power2round(&a0, 4096), 0);
  EXPECT_EQ(a0, 4096);
  EXPECT_EQ(ml_dsa_power2round(&a0, 4097), 1);
  EXPECT_EQ(a0, -4095);

  // Sets 44 and 65 cover both values of gamma2; 87 uses the same one as 65.
  for (const int set : {44, 65}) {
    const ml_dsa_params p = params_for(set);
    SCOPED_TRACE(set);
    // q - 1 is 44 * 2 * 95232, or 16 * 2 * 261888, so its high part would be one past the last. It
    // wraps to 0 and the low part drops to -1 to make up for it.
    EXPECT_EQ(ml_dsa_decompose(&p, &a0, 8380416), 0);
    EXPECT_EQ(a0, -1);
    const int32_t g = p.gamma2;
    // No hint is needed for low parts from -gamma2 to gamma2, except that -gamma2 itself needs one
    // unless the high part is 0.
    EXPECT_EQ(ml_dsa_make_hint(&p, -g, 0), 0);
    EXPECT_EQ(ml_dsa_make_hint(&p, -g, 1), 1);
    EXPECT_EQ(ml_dsa_make_hint(&p, g, 5), 0);
    EXPECT_EQ(ml_dsa_make_hint(&p, g + 1, 0), 1);
    EXPECT_EQ(ml_dsa_make_hint(&p, -g - 1, 0), 1);
    EXPECT_EQ(ml_dsa_make_hint(&p, 0, 3), 0);
  }

  ml_dsa_poly a{};
  EXPECT_EQ(ml_dsa_poly_chknorm(&a, 1047553), 1);  // above (q - 1) / 8: fails whatever a holds
  EXPECT_EQ(ml_dsa_poly_chknorm(&a, 1047552), 0);
  const int32_t B = 1000;
  // The bound is strict: a coefficient of size B already fails, with either sign, and B - 1
  // passes.
  a.coeffs[77] = -B;
  EXPECT_EQ(ml_dsa_poly_chknorm(&a, B), 1);
  a.coeffs[77] = B;
  EXPECT_EQ(ml_dsa_poly_chknorm(&a, B), 1);
  a.coeffs[77] = B - 1;
  a.coeffs[255] = -(B - 1);
  EXPECT_EQ(ml_dsa_poly_chknorm(&a, B), 0);
}

// FIPS 204 Algorithms 36 to 40 in python, over a million a per gamma2: the decomposition, and
// UseHint with the hint 0 and 1. Compared through a rolling checksum, with the first rows listed
// in full so that a difference shows where it starts.
TEST(MlDsaRounding, DecomposeAndUseHintFollowTheStandardModel) {
  constexpr int kSamples = 1000000;
  constexpr int kListed = 300;
  // modpm centres a remainder in (-m/2, m/2]. Masking with M makes Python's unbounded integers
  // wrap at 2^64, as uint64_t does in the loop below, so both sides draw the same samples and
  // build the same checksum.
  const std::string script =
      "import sys\nq = 8380417\n"
      "def modpm(r, m):\n    r %= m\n    return r - m if r > m // 2 else r\n"
      "def decompose(r, g2):\n"
      "    rp = r % q\n    r0 = modpm(rp, 2 * g2)\n"
      "    if rp - r0 == q - 1: return 0, r0 - 1\n"
      "    return (rp - r0) // (2 * g2), r0\n"
      "def use_hint(h, r, g2):\n"
      "    m = (q - 1) // (2 * g2)\n    r1, r0 = decompose(r, g2)\n"
      "    if h == 1 and r0 > 0: return (r1 + 1) % m\n"
      "    if h == 1 and r0 <= 0: return (r1 - 1) % m\n"
      "    return r1\n"
      "M = (1 << 64) - 1\n"
      "for g2 in (95232, 261888):\n"
      "    acc = 0\n    rows = []\n    x = 12345\n"
      "    for i in range(" + std::to_string(kSamples) + "):\n"
      "        x = (x * 6364136223846793005 + 1442695040888963407) & M\n"
      "        a = (x >> 33) % q\n"
      "        r1, r0 = decompose(a, g2)\n        u0 = use_hint(0, a, g2)\n        u1 = use_hint(1, a, g2)\n"
      "        acc = (acc * 1000003 + a * 7 + r1 * 11 + (r0 % (1 << 32)) * 13 + u0 * 17 + u1 * 19) & M\n"
      "        if i < " + std::to_string(kListed) + ": rows.append(f'{a},{r1},{r0},{u0},{u1}')\n"
      "    print(' '.join(rows), acc)\n";
  const std::string out = tessil_test::python_output(script, "");
  std::string ours;
  // This order must follow the script's loop over gamma2: 44 stands for 95232, 65 for 261888.
  for (const int set : {44, 65}) {
    const ml_dsa_params p = params_for(set);
    uint64_t acc = 0, x = 12345;
    std::string rows;
    for (int i = 0; i < kSamples; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // Takes the top 31 bits of x, since the low bits of a generator of this kind repeat with
      // short periods.
      const auto a = static_cast<int32_t>((x >> 33) % static_cast<uint64_t>(kQ));
      int32_t r0;
      const int32_t r1 = ml_dsa_decompose(&p, &r0, a);
      const int32_t u0 = ml_dsa_use_hint(&p, a, 0);
      const int32_t u1 = ml_dsa_use_hint(&p, a, 1);
      // r0 may be negative, so both sides add its value modulo 2^32: -1 counts as 4294967295. The
      // factors and the order of terms must stay the same as in the script.
      acc = acc * 1000003 + static_cast<uint64_t>(a) * 7 + static_cast<uint64_t>(r1) * 11 +
            static_cast<uint64_t>(static_cast<uint32_t>(r0)) * 13 + static_cast<uint64_t>(u0) * 17 +
            static_cast<uint64_t>(u1) * 19;
      if (i < kListed) {
        rows += (i ? " " : "") + std::to_string(a) + "," + std::to_string(r1) + "," +
                std::to_string(r0) + "," + std::to_string(u0) + "," + std::to_string(u1);
      }
    }
    ours += rows + " " + std::to_string(acc) + "\n";
  }
  EXPECT_EQ(out, ours);
}

// What verification relies on: a value moved off w by a small amount, with the hint made from
// the moved low part, rounds back to w's high part.
TEST(MlDsaRounding, TheHintRecoversTheHighPart) {
  std::mt19937_64 rng(99);
  for (const int set : {44, 65}) {
    const ml_dsa_params p = params_for(set);
    for (int i = 0; i < 200000; ++i) {
      const auto w = static_cast<int32_t>(rng() % static_cast<uint64_t>(kQ));
      // delta runs from -gamma2/2 to gamma2/2. The shift is less than one interval of width 2 *
      // gamma2, so the high part moves by at most one step, which a one-bit hint can undo.
      const auto delta = static_cast<int32_t>(static_cast<int64_t>(rng() % (p.gamma2 + 1)) - p.gamma2 / 2);
      int32_t w0;
      const int32_t w1 = ml_dsa_decompose(&p, &w0, w);
      // w0 - delta is what remains of the moved value after w1 * 2 * gamma2 is taken away, so it
      // shows whether the move crossed an interval border.
      const int32_t h = ml_dsa_make_hint(&p, w0 - delta, w1);
      // w - delta can leave 0..q-1, for example w = 10 and delta = 20, which becomes q - 10.
      const auto moved = static_cast<int32_t>(ml_dsa_mod_q(int64_t{w} - delta));
      ASSERT_EQ(ml_dsa_use_hint(&p, moved, h), w1) << set << " w=" << w << " delta=" << delta;
    }
  }
}

// Describes one coefficient encoding, so that a single loop can test them all. Both function
// pointers take the parameter record, whether or not the encoding depends on it.
struct FieldCase {
  const char* name;
  unsigned bits;
  int32_t lo, hi;        // the coefficient range the encoding carries
  int32_t offset;        // stored = offset - coefficient, or the coefficient when 0
  size_t bytes;
  void (*pack)(const ml_dsa_params*, uint8_t*, const ml_dsa_poly*);
  void (*unpack)(const ml_dsa_params*, ml_dsa_poly*, const uint8_t*);
};

// The t1 and t0 routines take no parameter record. These four wrappers drop it so that they fit
// the pointer types in FieldCase.
void t1_pack(const ml_dsa_params*, uint8_t* r, const ml_dsa_poly* a) { ml_dsa_polyt1_pack(r, a); }
void t1_unpack(const ml_dsa_params*, ml_dsa_poly* r, const uint8_t* a) { ml_dsa_polyt1_unpack(r, a); }
void t0_pack(const ml_dsa_params*, uint8_t* r, const ml_dsa_poly* a) { ml_dsa_polyt0_pack(r, a); }
void t0_unpack(const ml_dsa_params*, ml_dsa_poly* r, const uint8_t* a) { ml_dsa_polyt0_unpack(r, a); }

TEST(MlDsaPacking, EveryPolynomialFieldRoundTripsAtItsExtremesInItsLayout) {
  std::mt19937_64 rng(5);
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    const auto eta = static_cast<int32_t>(p.eta);
    const auto g1 = static_cast<int32_t>(p.gamma1);
    // Signed ranges are stored as offset - coefficient, which is never negative. With eta = 2, the
    // coefficient 2 is stored as 0 and -2 as 4, which fits in 3 bits.
    const FieldCase cases[] = {
        {"eta", p.eta == 2 ? 3u : 4u, -eta, eta, eta, p.poly_eta_packed_bytes, ml_dsa_polyeta_pack,
         ml_dsa_polyeta_unpack},
        {"t1", 10, 0, 1023, 0, 320, t1_pack, t1_unpack},
        {"t0", 13, -(1 << 12) + 1, 1 << 12, 1 << 12, 416, t0_pack, t0_unpack},
        {"z", p.gamma1 == (1 << 17) ? 18u : 20u, -g1 + 1, g1, g1, p.poly_z_packed_bytes,
         ml_dsa_polyz_pack, ml_dsa_polyz_unpack},
    };
    for (const FieldCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(set));
      // Checks the row itself before it is used: eta = 2 needs 3 * 256 = 768 bits, which is 96
      // bytes.
      ASSERT_EQ(c.bytes * 8, c.bits * ML_DSA_N);
      for (int round = 0; round < 20; ++round) {
        ml_dsa_poly a = random_poly(rng, c.lo, c.hi);
        // Random draws could miss the ends of the range, so both are planted at the start, and the
        // last slot, where an overrun would begin, gets each in turn.
        a.coeffs[0] = c.lo;
        a.coeffs[1] = c.hi;
        a.coeffs[255] = round % 2 ? c.lo : c.hi;
        // The extra byte is a guard: a packer that writes one byte too far changes it.
        std::vector<uint8_t> buf(c.bytes + 1, 0xA5);
        c.pack(&p, buf.data(), &a);
        EXPECT_EQ(buf[c.bytes], 0xA5) << "wrote past its size";
        for (size_t i = 0; i < ML_DSA_N; ++i) {
          const uint32_t stored = read_field(buf.data(), i, c.bits);
          ASSERT_EQ(stored, static_cast<uint32_t>(c.offset ? c.offset - a.coeffs[i] : a.coeffs[i])) << i;
        }
        ml_dsa_poly back;
        c.unpack(&p, &back, buf.data());
        ASSERT_EQ(std::memcmp(back.coeffs, a.coeffs, sizeof a.coeffs), 0);
      }
    }
    // w1: 6 bits under gamma2 = 95232 (0..43), 4 bits under 261888 (0..15), pack only.
    const unsigned w1_bits = p.gamma2 == 95232 ? 6 : 4;
    // The high part counts intervals of width 2 * gamma2, of which there are 44 or 16, hence the
    // top values 43 and 15.
    const ml_dsa_poly w1 = random_poly(rng, 0, p.gamma2 == 95232 ? 43 : 15);
    std::vector<uint8_t> buf(p.poly_w1_packed_bytes);
    ml_dsa_polyw1_pack(&p, buf.data(), &w1);
    for (size_t i = 0; i < ML_DSA_N; ++i) {
      ASSERT_EQ(read_field(buf.data(), i, w1_bits), static_cast<uint32_t>(w1.coeffs[i]));
    }
  }
  // A malformed eta = 2 encoding decodes without complaint, down to 2 - 7.
  const ml_dsa_params p44 = params_for(44);
  // With all bits set, each 3-bit field reads 7. 96 bytes is a whole polynomial at this width.
  std::vector<uint8_t> ones(96, 0xFF);
  ml_dsa_poly r;
  ml_dsa_polyeta_unpack(&p44, &r, ones.data());
  EXPECT_EQ(r.coeffs[0], -5);
  // Any other gamma2 leaves the w1 output untouched.
  ml_dsa_params odd = p44;
  odd.gamma2 = 1;
  std::vector<uint8_t> untouched(192, 0x3C);
  ml_dsa_polyw1_pack(&odd, untouched.data(), &r);
  EXPECT_EQ(untouched, std::vector<uint8_t>(192, 0x3C));
}

template <typename Vec>
void fill(std::mt19937_64& rng, Vec* v, size_t n, int32_t lo, int32_t hi) {
  // Only the first n entries are set. Whatever lies beyond them is left as it was, so the tests
  // compare vectors entry by entry up to k or l.
  for (size_t i = 0; i < n; ++i) v->vec[i] = random_poly(rng, lo, hi);
}

TEST(MlDsaPacking, KeysAndSignaturesRoundTrip) {
  std::mt19937_64 rng(11);
  for (const int set : {44, 65, 87}) {
    SCOPED_TRACE(set);
    const ml_dsa_params p = params_for(set);
    const auto eta = static_cast<int32_t>(p.eta);
    uint8_t rho[32], key[32], tr[64];
    for (auto& b : rho) b = static_cast<uint8_t>(rng());
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : tr) b = static_cast<uint8_t>(rng());

    polyveck t1, t0, s2, t1b, t0b, s2b;
    polyvecl s1, s1b;
    fill(rng, &t1, p.k, 0, 1023);
    fill(rng, &t0, p.k, -(1 << 12) + 1, 1 << 12);
    fill(rng, &s1, p.l, -eta, eta);
    fill(rng, &s2, p.k, -eta, eta);

    std::vector<uint8_t> pk(p.public_key_bytes), sk(p.secret_key_bytes);
    ml_dsa_pack_pk(&p, pk.data(), rho, &t1);
    uint8_t rho_b[32], key_b[32], tr_b[64];
    ml_dsa_unpack_pk(&p, rho_b, &t1b, pk.data());
    EXPECT_EQ(std::memcmp(rho_b, rho, 32), 0);
    for (size_t i = 0; i < p.k; ++i) EXPECT_EQ(std::memcmp(&t1b.vec[i], &t1.vec[i], sizeof(ml_dsa_poly)), 0);

    ml_dsa_pack_sk(&p, sk.data(), rho, tr, key, &t0, &s1, &s2);
    // rho and K take 32 bytes each and tr 64, so the packed vectors begin at byte 128.
    EXPECT_EQ(std::memcmp(sk.data() + 32, key, 32), 0) << "rho, then K, then tr";
    EXPECT_EQ(std::memcmp(sk.data() + 64, tr, 64), 0);
    ml_dsa_unpack_sk(&p, rho_b, tr_b, key_b, &t0b, &s1b, &s2b, sk.data());
    EXPECT_EQ(std::memcmp(rho_b, rho, 32), 0);
    EXPECT_EQ(std::memcmp(key_b, key, 32), 0);
    EXPECT_EQ(std::memcmp(tr_b, tr, 64), 0);
    for (size_t i = 0; i < p.l; ++i) EXPECT_EQ(std::memcmp(&s1b.vec[i], &s1.vec[i], sizeof(ml_dsa_poly)), 0);
    for (size_t i = 0; i < p.k; ++i) {
      EXPECT_EQ(std::memcmp(&s2b.vec[i], &s2.vec[i], sizeof(ml_dsa_poly)), 0);
      EXPECT_EQ(std::memcmp(&t0b.vec[i], &t0.vec[i], sizeof(ml_dsa_poly)), 0);
    }

    // A signature with omega ones spread over the polynomials, none in one of them.
    polyvecl z, zb;
    // h starts at zero because only its ones are written below; hb is left for the decoder to
    // fill.
    polyveck h{}, hb;
    fill(rng, &z, p.l, -static_cast<int32_t>(p.gamma1) + 1, static_cast<int32_t>(p.gamma1));
    for (size_t n = 0; n < p.omega; ++n) {
      // Starting at 1 keeps polynomial 0 empty, so its count must be 0. Positions may repeat, so
      // there are at most omega ones, and they fit in the hint's index slots.
      const size_t poly = 1 + rng() % (p.k - 1);
      h.vec[poly].coeffs[rng() % ML_DSA_N] = 1;
    }
    std::vector<uint8_t> sig(p.bytes), c(p.c_tilde_bytes), cb(p.c_tilde_bytes);
    for (auto& b : c) b = static_cast<uint8_t>(rng());
    ml_dsa_pack_sig(&p, sig.data(), c.data(), &z, &h);
    ASSERT_EQ(ml_dsa_unpack_sig(&p, cb.data(), &zb, &hb, sig.data()), 0);
    EXPECT_EQ(cb, c);
    for (size_t i = 0; i < p.l; ++i) EXPECT_EQ(std::memcmp(&zb.vec[i], &z.vec[i], sizeof(ml_dsa_poly)), 0);
    for (size_t i = 0; i < p.k; ++i) EXPECT_EQ(std::memcmp(&hb.vec[i], &h.vec[i], sizeof(ml_dsa_poly)), 0);

    // c~ may already stand where it goes.
    std::vector<uint8_t> in_place = sig;
    // Source and destination are the same bytes at the start of the signature. Packing must leave
    // them as they are and write z and h behind them.
    ml_dsa_pack_sig(&p, in_place.data(), in_place.data(), &z, &h);
    EXPECT_EQ(in_place, sig);
  }
}

TEST(MlDsaPacking, TheHintDecoderAcceptsOnlyTheOneEncoding) {
  const ml_dsa_params p = params_for(44);  // omega 80, k 4
  // For set 44 the hint starts at 32 + 4 * 576 = 2336. Its 84 bytes are 80 index slots followed by
  // 4 counts.
  const size_t hint_at = p.c_tilde_bytes + p.l * p.poly_z_packed_bytes;
  struct Row {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // (offset within the hint, value)
    int result;
  };
  const size_t counts = p.omega;
  // The counts are running totals. In the second row, 1, 2, 2, 2 gives slot 0 to polynomial 0 and
  // slot 1 to polynomial 1, and leaves the other two empty. Indices must rise strictly within a
  // polynomial, totals may neither fall nor pass omega, and unused slots must be zero. Without
  // these rules one hint would have several encodings, and so one signature several byte strings.
  const Row rows[] = {
      {"all zero", {}, 0},
      {"one index per polynomial", {{0, 9}, {1, 3}, {counts, 1}, {counts + 1, 2}, {counts + 2, 2}, {counts + 3, 2}}, 0},
      {"counts 3 then 2", {{0, 1}, {1, 2}, {2, 3}, {counts, 3}, {counts + 1, 2}, {counts + 2, 3}, {counts + 3, 3}}, 1},
      {"indices 5, 5", {{0, 5}, {1, 5}, {counts, 2}, {counts + 1, 2}, {counts + 2, 2}, {counts + 3, 2}}, 1},
      {"falling indices", {{0, 6}, {1, 5}, {counts, 2}, {counts + 1, 2}, {counts + 2, 2}, {counts + 3, 2}}, 1},
      {"equal indices across polynomials", {{0, 5}, {1, 5}, {counts, 1}, {counts + 1, 2}, {counts + 2, 2}, {counts + 3, 2}}, 0},
      {"count above omega", {{counts + 3, 81}}, 1},
      {"non-zero byte after the last count", {{0, 4}, {counts, 1}, {counts + 1, 1}, {counts + 2, 1}, {counts + 3, 1}, {1, 7}}, 1},
      {"non-zero last index byte", {{counts - 1, 1}}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Everything outside the hint stays zero in each row, so the hint bytes alone decide the
    // result.
    std::vector<uint8_t> sig(p.bytes, 0);
    for (const auto& [at, v] : r.bytes) sig[hint_at + at] = v;
    std::vector<uint8_t> c(p.c_tilde_bytes);
    polyvecl z;
    polyveck h;
    EXPECT_EQ(ml_dsa_unpack_sig(&p, c.data(), &z, &h, sig.data()), r.result);
  }
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // EXPECT_DEATH reads its pattern as a regular expression, while the expected texts are C++
    // conditions full of parentheses and bars. Unescaped, "||" would mean alternatives, one of
    // them empty, and would match anything.
    if (std::strchr("()|*+?.[]{}^$\\", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

TEST(MlDsaParamsDeathTest, ValuesWithoutAFormStopTheProcessNamingTheTest) {
  // In this style the child process runs the test binary again from the start instead of going on
  // from a bare fork, which suits a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ml_dsa_params p = params_for(44);
  ml_dsa_poly a{};
  uint8_t out[1024];
  // Each case changes one field in a fresh copy of a valid record, so only the check on that field
  // can be what stops the process.
  ml_dsa_params bad_eta = p;
  bad_eta.eta = 3;
  EXPECT_DEATH(ml_dsa_polyeta_pack(&bad_eta, out, &a), escaped("(params->eta == 2) || (params->eta == 4)"));
  ml_dsa_params bad_gamma1 = p;
  bad_gamma1.gamma1 = 1 << 18;
  EXPECT_DEATH(ml_dsa_polyz_unpack(&bad_gamma1, &a, out),
               escaped("(params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19))"));
  ml_dsa_params bad_gamma2 = p;
  bad_gamma2.gamma2 = 1000;
  int32_t a0;
  EXPECT_DEATH(ml_dsa_decompose(&bad_gamma2, &a0, 5),
               escaped("(params->gamma2 == 261888) || (params->gamma2 == 95232)"));
}

// Under memcheck (tessil.memcheck.constant_time) the coefficients are undefined: any branch or
// address that depends on them is reported.
template <typename T>
void secret(T* p, size_t n = sizeof(T)) {
  (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
// Marks results as defined again before the test itself branches on them. Both requests do nothing
// outside valgrind, so the test then checks only the values.
template <typename T>
void declassify(T* p, size_t n = sizeof(T)) {
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
}

TEST(ConstantTimeMlDsa, SecretPathOperationsDoNotBranchOnCoefficients) {
  std::mt19937_64 rng(3);
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    ml_dsa_poly a = random_poly(rng, -kQ + 1, kQ - 1);
    // b holds values in 0..q-1, the form that power2round and decompose work on; a may be
    // negative, as an input to the transform can be.
    ml_dsa_poly b = random_poly(rng, 0, kQ - 1);
    ml_dsa_poly s = random_poly(rng, -static_cast<int32_t>(p.eta), static_cast<int32_t>(p.eta));
    ml_dsa_poly t = random_poly(rng, -(1 << 12) + 1, 1 << 12);
    ml_dsa_poly c, a1, a0, h;
    // 640 bytes hold the largest packed polynomial used here, 256 coefficients of 20 bits.
    uint8_t buf[640];
    // Marking must come after the random fill, because storing defined values would make the
    // memory defined again.
    secret(&a);
    secret(&b);
    secret(&s);
    secret(&t);

    ml_dsa_poly_ntt(&a);
    // Undefinedness travels with the data, so c, and later a1, a0, h and buf, become secret
    // without being marked.
    ml_dsa_poly_pointwise_montgomery(&c, &a, &a);
    ml_dsa_poly_invntt_tomont(&c);
    ml_dsa_poly_reduce(&c);
    ml_dsa_poly_caddq(&c);
    ml_dsa_poly_shiftl(&s);
    ml_dsa_poly_add(&c, &c, &b);
    ml_dsa_poly_sub(&c, &c, &b);
    ml_dsa_poly_power2round(&a1, &a0, &b);
    ml_dsa_poly_decompose(&p, &a1, &a0, &b);
    unsigned ones = ml_dsa_poly_make_hint(&p, &h, &a0, &a1);
    // The bound is computed from the parameters alone and stays defined, so only a0 is secret in
    // this call.
    int norm = ml_dsa_poly_chknorm(&a0, static_cast<int32_t>(p.gamma2 - p.beta));
    ml_dsa_poly_reduce(&s);
    ml_dsa_polyeta_pack(&p, buf, &t);  // t's range suits no eta: only the data flow matters here
    ml_dsa_polyeta_unpack(&p, &s, buf);
    ml_dsa_polyt0_pack(buf, &t);
    ml_dsa_polyt0_unpack(&t, buf);
    ml_dsa_polyz_pack(&p, buf, &a0);
    ml_dsa_polyz_unpack(&p, &a0, buf);

    // The expectations below branch on these values, which were computed from secret data, so
    // memcheck would report the test itself without this step.
    declassify(&ones);
    declassify(&norm);
    declassify(&c);
    EXPECT_LE(ones, ML_DSA_N);
    EXPECT_TRUE(norm == 0 || norm == 1);
  }
}

}  // namespace
