// ML-KEM sampling: binomial noise, rejection sampling, matrix generation and four-way noise.

#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"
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

// 12-bit encoding of polynomials reduced to 0 .. 3328.
std::string encoded(const mlk_poly* polys, size_t n) {
  std::string hex;
  for (size_t i = 0; i < n; i++) {
    mlk_poly p = polys[i];
    mlkem_poly_reduce(&p);
    uint8_t b[384];
    mlkem_poly_tobytes(b, &p);
    hex += to_hex(b, 384);
  }
  return hex;
}

TEST(MlkemCbd, RowsOfTheBinomialSamplers) {
  struct Row {
    int eta;
    Bytes prefix;
    int first;
  };
  // A coefficient is the count of ones in its low eta bits minus the count in the next eta bits.
  // For eta = 2, 0x03 is 2 - 0 and 0x0C is 0 - 2; for eta = 3, 0x38 is 0 - 3 and 0x3F is 3 - 3.
  const Row rows[] = {
      {2, {0x03}, 2}, {2, {0x0C}, -2}, {2, {0x01}, 1}, {2, {0x0F}, 0},
      {3, {0x07}, 3}, {3, {0x38}, -3}, {3, {0x3F}, 0}, {3, {0x01}, 1},
  };
  for (const auto& r : rows) {
    uint8_t buf[192] = {};
    std::memcpy(buf, r.prefix.data(), r.prefix.size());
    mlk_poly p;
    if (r.eta == 2) {
      mlkem_poly_cbd2(&p, buf);
    } else {
      mlkem_poly_cbd3(&p, buf);
    }
    EXPECT_EQ(p.coeffs[0], r.first) << r.eta << " " << to_hex(r.prefix);
    // The rest of the buffer is zero, so a nonzero value here would mean that bits of coefficient
    // 0 leaked into a neighbour.
    for (int i = 1; i < 256; i++) ASSERT_EQ(p.coeffs[i], 0) << i;
  }
  uint8_t ff[192];
  // With every bit set both halves count eta ones and cancel, at each position.
  std::memset(ff, 0xFF, sizeof ff);
  mlk_poly p;
  mlkem_poly_cbd2(&p, ff);
  for (const int16_t c : p.coeffs) ASSERT_EQ(c, 0);
  mlkem_poly_cbd3(&p, ff);
  for (const int16_t c : p.coeffs) ASSERT_EQ(c, 0);
  // Coefficient positions: eta 2 takes four bits per coefficient, eta 3 six.
  uint8_t buf[192] = {};
  buf[127] = 0xC0;  // coefficient 255 of cbd2: both bits of its y
  mlkem_poly_cbd2(&p, buf);
  EXPECT_EQ(p.coeffs[255], -2);
  std::memset(buf, 0, sizeof buf);
  // The last group starts at byte 189, so bits 21..23 are the top three bits of byte 191, and 0x07
  // << 5 is 0xE0.
  buf[191] = 0x07 << 5;  // bits 21..23 of the last 24-bit group: the y bits of coefficient 255
  mlkem_poly_cbd3(&p, buf);
  EXPECT_EQ(p.coeffs[255], -3);
  std::memset(buf, 0, sizeof buf);
  // One y bit alone counts as 1, which shows that the bits are summed and not read as a number.
  buf[191] = 0x80;  // only the top bit
  mlkem_poly_cbd3(&p, buf);
  EXPECT_EQ(p.coeffs[255], -1);
}

TEST(MlkemRejection, RowsOfTheScalarSampler) {
  int16_t r[256];
  const Bytes ff(12, 0xFF);
  // Twelve bytes hold eight candidates of 4095, all too large, so the count stays 0.
  EXPECT_EQ(mlk_rej_uniform(r, 256, 0, ff.data(), 12), 0u);
  // Unpacks to 0xD00 = 3328, the largest value accepted, and 0, the smallest.
  const Bytes edge = from_hex("000d00");
  EXPECT_EQ(mlk_rej_uniform(r, 256, 0, edge.data(), 3), 2u);
  EXPECT_EQ(r[0], 3328);
  EXPECT_EQ(r[1], 0);
  // The first candidate is 0xD01 = 3329, the smallest value rejected; the second is 3328 and must
  // land in r[0], leaving no gap.
  const Bytes over = from_hex("010dd0");
  EXPECT_EQ(mlk_rej_uniform(r, 256, 0, over.data(), 3), 1u);
  EXPECT_EQ(r[0], 3328);
  // From offset 255, two acceptable candidates: one is written, the count stops at 256.
  r[255] = -1;
  // The candidates are 0x201 and 0x030. The second has no place left, since r ends at index 255.
  const Bytes two = from_hex("010203");
  EXPECT_EQ(mlk_rej_uniform(r, 256, 255, two.data(), 3), 256u);
  EXPECT_EQ(r[255], 0x201);
  // A trailing partial triple is not read.
  EXPECT_EQ(mlk_rej_uniform(r, 256, 0, two.data(), 2), 0u);
  // The whole front agrees with the portable sampler on any 504 bytes.
  std::mt19937_64 rng(15);
  for (int trial = 0; trial < 50; trial++) {
    const Bytes buf = tessil_test::random_bytes(rng, 504);
    int16_t a[256], b[256];
    const unsigned na = mlk_rej_uniform(a, 256, 0, buf.data(), 504);
    const unsigned nb = mlk_rej_uniform_scalar(b, 256, 0, buf.data(), 504);
    ASSERT_EQ(na, nb);
    // Only the first na values are compared: the arrays start uninitialised, and 504 random bytes
    // need not yield all 256 coefficients.
    EXPECT_EQ(std::memcmp(a, b, na * sizeof(int16_t)), 0);
  }
}

// Every entry of the ML-KEM-768 matrix and of its transpose from python3's hashlib.shake_128
// (SampleNTT written out), and the two orders against each other for every set.
TEST(MlkemMatrix, EntriesEqualSingleSamplingsFromPython) {
  // Twenty blocks give 2240 candidates for 256 places, so the script needs no refill step. Its
  // packing reverses the unpacking, 0x201 and 0x030 giving 01 02 03 again. The nine lines come out
  // row by row, with j before i in the seed.
  const std::string script = R"py(
import hashlib, sys
Q = 3329
rho = bytes.fromhex(open(sys.argv[1]).read().strip())
def sample(seed):
    stream = hashlib.shake_128(seed).digest(168 * 20)
    out, pos = [], 0
    while len(out) < 256:
        b0, b1, b2 = stream[pos], stream[pos + 1], stream[pos + 2]
        pos += 3
        d1, d2 = b0 | ((b1 & 15) << 8), (b1 >> 4) | (b2 << 4)
        if d1 < Q: out.append(d1)
        if d2 < Q and len(out) < 256: out.append(d2)
    enc = bytearray()
    for i in range(0, 256, 2):
        enc += bytes([out[i] & 255, (out[i] >> 8) | ((out[i + 1] << 4) & 255), out[i + 1] >> 4])
    return enc.hex()
for i in range(3):
    for j in range(3):
        print(sample(rho + bytes([j, i])))
)py";
  std::mt19937_64 rng(21);
  const Bytes rho = tessil_test::random_bytes(rng, 32);
  std::istringstream theirs(tessil_test::python_output(script, to_hex(rho)));
  mlk_poly a[9], at[9];
  mlkem768_gen_matrix(a, rho.data(), 0);
  mlkem768_gen_matrix(at, rho.data(), 1);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      std::string line;
      // Stops the test if the script printed fewer than nine lines, instead of comparing against
      // an empty string.
      ASSERT_TRUE(std::getline(theirs, line));
      EXPECT_EQ(encoded(&a[i * 3 + j], 1), line) << i << " " << j;
      // The same line must appear at the mirrored index of the transpose: for i = 0, j = 2 that is
      // a[2] and at[6].
      EXPECT_EQ(encoded(&at[j * 3 + i], 1), line) << i << " " << j;
    }
  }
  using Gen = void (*)(mlk_poly*, const uint8_t*, int);
  // These sizes fill whole batches of four, so unlike k = 3 they never reach the single-entry
  // branch of gen_matrix.
  for (const auto& [gen, k] : {std::pair<Gen, int>{mlkem512_gen_matrix, 2}, {mlkem1024_gen_matrix, 4}}) {
    mlk_poly m[16], t[16];
    gen(m, rho.data(), 0);
    gen(t, rho.data(), 1);
    for (int i = 0; i < k; i++) {
      for (int j = 0; j < k; j++) {
        // Raw memory can be compared because both matrices went through the same reordering. With
        // k = 4, i = 1, j = 2 this sets t[6] against m[9].
        ASSERT_EQ(std::memcmp(&t[i * k + j], &m[j * k + i], sizeof(mlk_poly)), 0) << k << " " << i << " " << j;
        for (const int16_t c : m[i * k + j].coeffs) ASSERT_TRUE(c >= 0 && c < Q);
      }
    }
  }
  // The single-entry sampler and the four-way one agree.
  uint8_t slots[4 * 64] = {};
  for (int l = 0; l < 4; l++) {
    std::memcpy(slots + 64 * l, rho.data(), 32);
    // The index pairs (0,3), (1,2), (2,1), (3,0) differ in every lane, so swapped lanes or swapped
    // index bytes would show.
    slots[64 * l + 32] = static_cast<uint8_t>(l);
    slots[64 * l + 33] = static_cast<uint8_t>(3 - l);
  }
  mlk_poly four[4], one;
  mlkem_poly_rej_uniform_x4(&four[0], &four[1], &four[2], &four[3], slots);
  for (int l = 0; l < 4; l++) {
    // Only the first 34 bytes of the 64-byte slot are read. Neither sampler reorders its output,
    // so the results can be compared directly.
    mlkem_poly_rej_uniform(&one, slots + 64 * l);
    EXPECT_EQ(std::memcmp(&one, &four[l], sizeof one), 0) << l;
  }
}

// Each lane of the four-way noise equals one PRF call SHAKE256(seed || nonce) and CBD.
TEST(MlkemNoise, LanesEqualSinglePrfCalls) {
  std::mt19937_64 rng(22);
  const Bytes seed = tessil_test::random_bytes(rng, 32);
  // The reference for one lane, squeezing exactly 64 * eta bytes. For the mixed 512 case it takes
  // 128 bytes where the four-way code takes 192, so a match also confirms that the shorter output
  // is a prefix of the longer.
  auto single = [&](uint8_t nonce, int eta) {
    uint8_t in[33], out[192];
    std::memcpy(in, seed.data(), 32);
    in[32] = nonce;
    SHAKE256(in, 33, out, 64 * eta);
    mlk_poly p;
    if (eta == 2) {
      mlkem_poly_cbd2(&p, out);
    } else {
      mlkem_poly_cbd3(&p, out);
    }
    return p;
  };
  using Noise4 = void (*)(mlk_poly*, mlk_poly*, mlk_poly*, mlk_poly*, const uint8_t*, uint8_t, uint8_t, uint8_t, uint8_t);
  // The two numbers are eta for lanes 0 and 1, then eta for lanes 2 and 3; they differ only in the
  // mixed case.
  const std::tuple<Noise4, int, int, const char*> cases[] = {
      {mlkem512_poly_getnoise_eta1_4x, 3, 3, "512 eta1"},
      {mlkem768_poly_getnoise_eta1_4x, 2, 2, "768 eta1"},
      {mlkem1024_poly_getnoise_eta1_4x, 2, 2, "1024 eta1"},
      {mlkem512_poly_getnoise_eta1122_4x, 3, 2, "512 eta1122"},
  };
  // Out of order and including 255, so a lane that counted up from the first nonce, or used its
  // own index, would fail.
  const uint8_t nonces[4] = {0, 7, 255, 3};
  for (const auto& [fn, eta_first, eta_last, what] : cases) {
    mlk_poly r[4];
    fn(&r[0], &r[1], &r[2], &r[3], seed.data(), nonces[0], nonces[1], nonces[2], nonces[3]);
    for (int l = 0; l < 4; l++) {
      const mlk_poly want = single(nonces[l], l < 2 ? eta_first : eta_last);
      EXPECT_EQ(std::memcmp(&r[l], &want, sizeof want), 0) << what << " lane " << l;
    }
  }
  for (const auto fn : {mlkem512_poly_getnoise_eta2, mlkem1024_poly_getnoise_eta2}) {
    mlk_poly r;
    fn(&r, seed.data(), 8);
    const mlk_poly want = single(8, 2);
    EXPECT_EQ(std::memcmp(&r, &want, sizeof want), 0);
  }
}

// The CCTV intermediate values: A and A^T from rho, s and e from sigma, y, e1 and e2 from r.
TEST(MlkemSampling, CctvIntermediateValues) {
  // The standard order of the portable path is what these values are written in.
  const tessil_test::WithoutFeature portable(tessil_test::kAVX2);

  using Gen = void (*)(mlk_poly*, const uint8_t*, int);
  const std::tuple<const char*, unsigned, Gen> sets[] = {
      {"ML-KEM-512", 2, mlkem512_gen_matrix},
      {"ML-KEM-768", 3, mlkem768_gen_matrix},
      {"ML-KEM-1024", 4, mlkem1024_gen_matrix},
  };
  for (const auto& [name, k, gen] : sets) {
    SCOPED_TRACE(name);
    const auto c = tessil_test::read_cctv(std::string("ML-KEM/intermediate/") + name + ".txt").at(0);
    const Bytes rho = from_hex(tessil_test::cctv_value(c, "ρ"));
    // Sized for k = 4; smaller sets use the first k * k entries, which are packed without gaps.
    mlk_poly a[16];
    gen(a, rho.data(), 0);
    EXPECT_EQ(encoded(a, k * k), tessil_test::cctv_value(c, "A"));
    gen(a, rho.data(), 1);
    EXPECT_EQ(encoded(a, k * k), tessil_test::cctv_value(c, "A^T"));

    const Bytes sigma = from_hex(tessil_test::cctv_value(c, "σ"));
    // The name r occurs twice in these values: occurrence 0 is the 32-byte seed for encryption
    // noise, occurrence 1 the polynomial vector that is held in y here.
    const Bytes coins = from_hex(tessil_test::cctv_value(c, "r", 0));
    mlk_poly s[4], e[4], y[4], e1[4], e2, spare;
    if (k == 2) {
      // Nonces run on across s and e under sigma (0, 1, then 2, 3). They start again at 0 for y
      // because coins is a different seed.
      mlkem512_poly_getnoise_eta1_4x(&s[0], &s[1], &e[0], &e[1], sigma.data(), 0, 1, 2, 3);
      // One mixed call covers y with eta = 3 and e1 with eta = 2, which leaves e2 for a single
      // call with nonce 4.
      mlkem512_poly_getnoise_eta1122_4x(&y[0], &y[1], &e1[0], &e1[1], coins.data(), 0, 1, 2, 3);
      mlkem512_poly_getnoise_eta2(&e2, coins.data(), 4);
    } else if (k == 3) {
      // Three polynomials leave one lane over; its output goes to spare under nonce 0xFF, a value
      // none of the wanted polynomials uses, and is never read.
      mlkem768_poly_getnoise_eta1_4x(&s[0], &s[1], &s[2], &spare, sigma.data(), 0, 1, 2, 0xFF);
      mlkem768_poly_getnoise_eta1_4x(&e[0], &e[1], &e[2], &spare, sigma.data(), 3, 4, 5, 0xFF);
      mlkem768_poly_getnoise_eta1_4x(&y[0], &y[1], &y[2], &spare, coins.data(), 0, 1, 2, 0xFF);
      // Here the fourth lane is put to use: e2 takes nonce 6, right after e1, so this set needs no
      // single call.
      mlkem768_poly_getnoise_eta1_4x(&e1[0], &e1[1], &e1[2], &e2, coins.data(), 3, 4, 5, 6);
    } else {
      mlkem1024_poly_getnoise_eta1_4x(&s[0], &s[1], &s[2], &s[3], sigma.data(), 0, 1, 2, 3);
      mlkem1024_poly_getnoise_eta1_4x(&e[0], &e[1], &e[2], &e[3], sigma.data(), 4, 5, 6, 7);
      mlkem1024_poly_getnoise_eta1_4x(&y[0], &y[1], &y[2], &y[3], coins.data(), 0, 1, 2, 3);
      mlkem1024_poly_getnoise_eta1_4x(&e1[0], &e1[1], &e1[2], &e1[3], coins.data(), 4, 5, 6, 7);
      // Two full groups use up nonces 0 to 7, so e2 gets 8.
      mlkem1024_poly_getnoise_eta2(&e2, coins.data(), 8);
    }
    EXPECT_EQ(encoded(s, k), tessil_test::cctv_value(c, "s"));
    EXPECT_EQ(encoded(e, k), tessil_test::cctv_value(c, "e"));
    EXPECT_EQ(encoded(y, k), tessil_test::cctv_value(c, "r", 1));
    EXPECT_EQ(encoded(e1, k), tessil_test::cctv_value(c, "e1"));
    EXPECT_EQ(encoded(&e2, 1), tessil_test::cctv_value(c, "e2"));
  }
}

// Also run under valgrind's memcheck: the noise bytes and seeds marked undefined. The matrix
// sampler sees only the public rho and is not run here.
TEST(ConstantTimeMlkemNoise, CbdAndFourWayNoise) {
  std::mt19937_64 rng(6);
  Bytes buf = tessil_test::random_bytes(rng, 192);
  Bytes seed = tessil_test::random_bytes(rng, 32);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(buf.data(), buf.size());
  (void)VALGRIND_MAKE_MEM_UNDEFINED(seed.data(), seed.size());
  // Seven of the eight places are filled; r[7] is never written, which is why the loop below stops
  // at 7.
  mlk_poly r[8];
  mlkem_poly_cbd2(&r[0], buf.data());
  mlkem_poly_cbd3(&r[1], buf.data());
  mlkem512_poly_getnoise_eta1122_4x(&r[2], &r[3], &r[4], &r[5], seed.data(), 0, 1, 2, 3);
  // Writes over the results of the mixed call, so the range check below sees this call's output in
  // r[2..5]. Memcheck still follows both calls, as it reports branches and addresses that depend
  // on undefined bytes while they execute.
  mlkem768_poly_getnoise_eta1_4x(&r[2], &r[3], &r[4], &r[5], seed.data(), 0, 1, 2, 3);
  mlkem1024_poly_getnoise_eta2(&r[6], seed.data(), 4);
  (void)VALGRIND_MAKE_MEM_DEFINED(r, sizeof r);
  (void)VALGRIND_MAKE_MEM_DEFINED(buf.data(), buf.size());
  (void)VALGRIND_MAKE_MEM_DEFINED(seed.data(), seed.size());
  // The checks branch on coefficient values, so they must come after the results are marked
  // defined, or memcheck would report the test itself. The bound of 3 is the widest range, that of
  // eta = 3.
  for (int i = 0; i < 7; i++) {
    for (const int16_t c : r[i].coeffs) ASSERT_TRUE(c >= -3 && c <= 3);
  }
}

}  // namespace
