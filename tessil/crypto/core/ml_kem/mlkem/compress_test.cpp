// ML-KEM byte encodings: 12-bit coding, compression with its packing, and message coding.

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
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

// Picks the scalar function from a run-time d so that the tests can loop over the widths. Any d
// not listed falls through to the 11-bit form.
uint32_t compress(unsigned d, int u) {
  switch (d) {
    case 1:
      return mlk_scalar_compress_d1(static_cast<int16_t>(u));
    case 4:
      return mlk_scalar_compress_d4(static_cast<int16_t>(u));
    case 5:
      return mlk_scalar_compress_d5(static_cast<int16_t>(u));
    case 10:
      return mlk_scalar_compress_d10(static_cast<int16_t>(u));
    default:
      return mlk_scalar_compress_d11(static_cast<int16_t>(u));
  }
}

// There is no case for d = 1, which would land in the 11-bit default, so the callers leave
// decompression out for that width.
int decompress(unsigned d, uint32_t t) {
  switch (d) {
    case 4:
      return mlk_scalar_decompress_d4(t);
    case 5:
      return mlk_scalar_decompress_d5(t);
    case 10:
      return mlk_scalar_decompress_d10(t);
    default:
      return mlk_scalar_decompress_d11(t);
  }
}

// The caller provides 32 * d bytes at r, the packed size of 256 fields of d bits.
void poly_compress(unsigned d, uint8_t* r, const mlk_poly* a) {
  switch (d) {
    case 4:
      return mlkem_poly_compress_d4(r, a);
    case 5:
      return mlkem_poly_compress_d5(r, a);
    case 10:
      return mlkem_poly_compress_d10(r, a);
    default:
      return mlkem_poly_compress_d11(r, a);
  }
}

void poly_decompress(unsigned d, mlk_poly* r, const uint8_t* a) {
  switch (d) {
    case 4:
      return mlkem_poly_decompress_d4(r, a);
    case 5:
      return mlkem_poly_decompress_d5(r, a);
    case 10:
      return mlkem_poly_decompress_d10(r, a);
    default:
      return mlkem_poly_decompress_d11(r, a);
  }
}

// Compress_d (round half up, mod 2^d) for every u below 3329 and Decompress_d for every d-bit
// t, computed by python3 with exact integer arithmetic.
TEST(MlkemCompress, EveryCoefficientAgainstPython) {
  // Adding Q before dividing by 2 * Q rounds half up in whole numbers. For d = 4 and u = 3225 this
  // is (103200 + 3329) // 6658 = 16, which the reduction mod 16 turns into 0; u = 3224 still gives
  // 15. Decompression rounds the same way: t = 15 gives (99870 + 16) // 32 = 3121.
  const std::string script = R"py(
Q = 3329
for d in (1, 4, 5, 10, 11):
    print(" ".join(str(((2 * (2 ** d) * u + Q) // (2 * Q)) % 2 ** d) for u in range(Q)))
    if d != 1:
        print(" ".join(str((2 * Q * t + 2 ** d) // 2 ** (d + 1)) for t in range(2 ** d)))
)py";
  // The numbers are read back as one whitespace-separated stream, so the loops below must visit d,
  // u and t in the order the script prints them.
  std::istringstream theirs(tessil_test::python_output(script, ""));
  for (const unsigned d : {1u, 4u, 5u, 10u, 11u}) {
    for (int u = 0; u < Q; u++) {
      uint32_t want = 0;
      // Checking the read itself makes short or empty script output fail here, rather than compare
      // against a stale zero.
      ASSERT_TRUE(theirs >> want);
      ASSERT_EQ(compress(d, u), want) << "d " << d << " u " << u;
    }
    if (d == 1) continue;
    for (uint32_t t = 0; t < (1u << d); t++) {
      int want = 0;
      ASSERT_TRUE(theirs >> want);
      ASSERT_EQ(decompress(d, t), want) << "d " << d << " t " << t;
      // A decompressed value must already be a reduced coefficient, because callers encode it
      // without a further reduction.
      ASSERT_LT(decompress(d, t), Q);
    }
  }
}

TEST(MlkemCompress, EdgeTable) {
  struct Row {
    unsigned d;
    uint32_t at_0, at_1664, at_3328;
    int first_wrap;  // the first u whose nearest value is 2^d, or -1
    int top;         // decompress(2^d - 1)
  };
  // For d = 10, 3328 * 1024 / 3329 is about 1023.7, which rounds to 1024 and wraps to 0. For d =
  // 11, 3328 * 2048 / 3329 is about 2047.4, so even the largest coefficient stays at 2047 and no
  // wrap exists, hence the -1. The -1 under top marks d = 1, which has no decompress case.
  const Row rows[] = {
      {1, 0, 1, 0, 2497, -1},
      {4, 0, 8, 0, 3225, 3121},
      {5, 0, 16, 0, 3277, 3225},
      {10, 0, 512, 0, 3328, 3326},
      {11, 0, 1024, 2047, -1, 3327},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(compress(r.d, 0), r.at_0) << r.d;
    EXPECT_EQ(compress(r.d, 1664), r.at_1664) << r.d;
    EXPECT_EQ(compress(r.d, 3328), r.at_3328) << r.d;
    int first = -1;
    // The search starts in the upper half because small u also compress to 0; from 1665 on, a zero
    // can come only from the wrap.
    for (int u = 1665; u < Q && first < 0; u++) {
      if (compress(r.d, u) == 0) first = u;
    }
    EXPECT_EQ(first, r.first_wrap) << r.d;
    if (r.top >= 0) {
      EXPECT_EQ(decompress(r.d, (1u << r.d) - 1), r.top) << r.d;
    }
  }
}

// Going from bytes to coefficients and back is exact because 2^d is below 3329: decompression is
// off by at most one half, which compression scales to less than half a step. For d = 11 that is
// 0.5 * 2048 / 3329, about 0.31. The other direction loses information and is not expected to
// round-trip.
TEST(MlkemCompress, PackingRoundTripsAndFollowsTheBitOrder) {
  std::mt19937_64 rng(168);
  for (const unsigned d : {4u, 5u, 10u, 11u}) {
    // Any packed bytes decompress and compress back to themselves.
    const Bytes packed = tessil_test::random_bytes(rng, 32 * d);
    mlk_poly p;
    poly_decompress(d, &p, packed.data());
    for (const int16_t c : p.coeffs) ASSERT_TRUE(c >= 0 && c < Q);
    Bytes again(32 * d);
    poly_compress(d, again.data(), &p);
    EXPECT_EQ(to_hex(again), to_hex(packed)) << d;
    // Coefficient i sits at bits d*i .. d*i + d - 1, least significant bit first.
    for (int i = 0; i < 256; i++) {
      // Collects the field one bit at a time, independent of the grouped code under test. For d =
      // 10 and i = 1 the first bit is 10, which is bit 2 of byte 1.
      uint32_t t = 0;
      for (unsigned b = 0; b < d; b++) {
        const unsigned bit = d * i + b;
        t |= static_cast<uint32_t>((packed[bit / 8] >> (bit % 8)) & 1) << b;
      }
      ASSERT_EQ(p.coeffs[i], decompress(d, t)) << d << " " << i;
    }
  }
  // The d = 10 layout written out: t0 & 0xFF; (t0 >> 8) | (t1 << 2); ...
  mlk_poly p{};
  // Decompressed values serve as input because compressing them returns exactly the chosen 10-bit
  // fields.
  p.coeffs[0] = static_cast<int16_t>(decompress(10, 0x3FF));
  p.coeffs[1] = static_cast<int16_t>(decompress(10, 0x001));
  p.coeffs[2] = static_cast<int16_t>(decompress(10, 0x200));
  p.coeffs[3] = static_cast<int16_t>(decompress(10, 0x155));
  uint8_t out[320];
  mlkem_poly_compress_d10(out, &p);
  // By hand: 0xFF; 0x3 | (1 << 2) = 0x07; 0x00, as the low bits of 0x200 are clear; 0x20 | 0x40 =
  // 0x60; and 0x155 >> 2 = 0x55.
  EXPECT_EQ(to_hex(out, 5), "ff07006055");
}

TEST(MlkemCoding, TwelveBitCodingIsNotReduced) {
  uint8_t ff[384];
  std::memset(ff, 0xFF, sizeof ff);
  mlk_poly p;
  mlkem_poly_frombytes(&p, ff);
  // Decoding keeps each field as it stands, although 4095 is above the modulus.
  for (const int16_t c : p.coeffs) ASSERT_EQ(c, 4095);
  mlk_poly r = p;
  mlkem_poly_reduce(&r);
  uint8_t out[384];
  mlkem_poly_tobytes(out, &r);
  // The reduction turns 4095 into 766, so the bytes change. The public key check in kem.cpp
  // detects oversized fields by this same difference.
  EXPECT_NE(to_hex(out, 384), to_hex(ff, 384));
  // Fields of 12 bits, two per three bytes.
  const Bytes three = from_hex("010d00");
  // The first three bytes give 0x01 | (0xD << 8) = 3329 and then 0. The last three, 00 D0 FF, give
  // 0 and 0xD | (0xFF << 4) = 4093, which also exercises the end of the buffer.
  uint8_t in[384] = {};
  std::memcpy(in, three.data(), 3);
  in[381] = 0x00, in[382] = 0xD0, in[383] = 0xFF;
  mlkem_poly_frombytes(&p, in);
  EXPECT_EQ(p.coeffs[0], 3329);
  EXPECT_EQ(p.coeffs[1], 0);
  EXPECT_EQ(p.coeffs[254], 0);
  EXPECT_EQ(p.coeffs[255], 4093);
  // No reduction runs in between, so the test expects 3329 and 4093, which both fit in 12 bits, to
  // be packed back unchanged.
  mlkem_poly_tobytes(out, &p);
  EXPECT_EQ(to_hex(out, 384), to_hex(in, 384));
}

TEST(MlkemCoding, MessageBitsAndTheirBoundaries) {
  struct Row {
    int u;
    int bit;
  };
  // The rows sit on both sides of q / 4 = 832.25 and 3q / 4 = 2496.75, where the nearest of 0 and
  // q / 2 changes.
  const Row rows[] = {{0, 0}, {832, 0}, {833, 1}, {1664, 1}, {1665, 1}, {2496, 1}, {2497, 0}, {3328, 0}};
  for (const auto& r : rows) EXPECT_EQ(mlk_scalar_compress_d1(static_cast<int16_t>(r.u)), static_cast<uint32_t>(r.bit)) << r.u;
  for (int u = 0; u < Q; u++) ASSERT_EQ(mlk_scalar_compress_d1(static_cast<int16_t>(u)), (u >= 833 && u <= 2496) ? 1u : 0u) << u;

  std::mt19937_64 rng(9);
  const Bytes msg = tessil_test::random_bytes(rng, 32);
  mlk_poly p;
  mlkem_poly_frommsg(&p, msg.data());
  // Bits are taken least significant first within each byte; a set bit becomes 1665, which is 3329
  // / 2 rounded up.
  for (int i = 0; i < 256; i++) ASSERT_EQ(p.coeffs[i], ((msg[i / 8] >> (i % 8)) & 1) ? 1665 : 0) << i;
  uint8_t back[32];
  mlkem_poly_tomsg(back, &p);
  EXPECT_EQ(to_hex(back, 32), to_hex(msg));
  // Noise below a quarter of q on either side leaves every bit as it was.
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>((p.coeffs[i] + (i % 2 ? 831 : Q - 832)) % Q);
  // The shifts reach the last values that still decode correctly: a one moves to 1665 + 831 = 2496
  // or 1665 - 832 = 833, and a zero to 831 or 3329 - 832 = 2497.
  mlkem_poly_tomsg(back, &p);
  EXPECT_EQ(to_hex(back, 32), to_hex(msg));
}

// The CCTV intermediate values of K-PKE.Encrypt and K-PKE.Decrypt: c1 = Encode(Compress(u)),
// c2 = Encode(Compress(v)), and the decompressed u and v of decryption.
TEST(MlkemCompress, CctvIntermediateValues) {
  // The standard order of the portable path is what these values are written in.
  const tessil_test::WithoutFeature portable(tessil_test::kAVX2);

  // du is the width for u and dv the width for v, so c1 takes 32 * du * k bytes and c2 takes 32 *
  // dv.
  for (const auto& [name, k, du, dv] : {std::tuple{"ML-KEM-512", 2u, 10u, 4u}, {"ML-KEM-768", 3u, 10u, 4u}, {"ML-KEM-1024", 4u, 11u, 5u}}) {
    SCOPED_TRACE(name);
    const auto c = tessil_test::read_cctv(std::string("ML-KEM/intermediate/") + name + ".txt").at(0);
    const Bytes u_bytes = from_hex(tessil_test::cctv_value(c, "u"));
    ASSERT_EQ(u_bytes.size(), 384 * k);
    std::vector<mlk_poly> u(k);
    for (unsigned i = 0; i < k; i++) mlkem_poly_frombytes(&u[i], &u_bytes[384 * i]);
    // Confirms the 12-bit decoding against the decimal listing before u is used, so that a
    // decoding error is not mistaken for one in the compression.
    EXPECT_EQ(std::vector<int>(u[0].coeffs, u[0].coeffs + 256), tessil_test::cctv_decimals(c, "u[0]"));
    Bytes c1(32 * du * k);
    for (unsigned i = 0; i < k; i++) poly_compress(du, &c1[32 * du * i], &u[i]);
    EXPECT_EQ(to_hex(c1), tessil_test::cctv_value(c, "c1"));
    const auto v = tessil_test::cctv_decimals(c, "v");
    ASSERT_EQ(v.size(), 256u);
    mlk_poly vp;
    // The vectors list v as decimals, not as bytes, so it is copied coefficient by coefficient.
    for (int i = 0; i < 256; i++) vp.coeffs[i] = static_cast<int16_t>(v[i]);
    Bytes c2(32 * dv);
    poly_compress(dv, c2.data(), &vp);
    EXPECT_EQ(to_hex(c2), tessil_test::cctv_value(c, "c2"));
    // The ciphertext is c1 followed directly by c2: 640 + 128, 960 + 128 and 1408 + 160 bytes for
    // the three sets.
    EXPECT_EQ(to_hex(c1) + to_hex(c2), tessil_test::cctv_value(c, "c"));

    // Decryption's view: decompressed u and v, 12-bit encoded.
    Bytes ud(384 * k);
    for (unsigned i = 0; i < k; i++) {
      mlk_poly x;
      poly_decompress(du, &x, &c1[32 * du * i]);
      // No reduction is needed before encoding, since decompressed coefficients are already below
      // 3329.
      mlkem_poly_tobytes(&ud[384 * i], &x);
    }
    EXPECT_EQ(to_hex(ud), tessil_test::cctv_value(c, "uᵈ"));
    mlk_poly x;
    poly_decompress(dv, &x, c2.data());
    uint8_t vd[384];
    mlkem_poly_tobytes(vd, &x);
    EXPECT_EQ(to_hex(vd, 384), tessil_test::cctv_value(c, "vᵈ"));
    // The message polynomial mu = Decompress_1(m).
    const Bytes m = from_hex(tessil_test::cctv_value(c, "m"));
    mlk_poly mu;
    mlkem_poly_frommsg(&mu, m.data());
    uint8_t mu_bytes[384];
    mlkem_poly_tobytes(mu_bytes, &mu);
    EXPECT_EQ(to_hex(mu_bytes, 384), tessil_test::cctv_value(c, "μ"));
  }
}

// Checks that each per-set function equals its single-polynomial form applied k times at the right
// stride, with the du and dv that belong to the set.
TEST(MlkemCoding, PolyvecFormsPerSet) {
  std::mt19937_64 rng(3);
  // Sized for the largest k; the smaller sets use the first k entries.
  mlk_poly v[4];
  for (auto& p : v) {
    for (auto& c : p.coeffs) c = static_cast<int16_t>(rng() % Q);
  }
  struct Set {
    void (*tobytes)(uint8_t*, const mlk_poly*);
    void (*frombytes)(mlk_poly*, const uint8_t*);
    void (*compress_du)(uint8_t*, const mlk_poly*);
    void (*compress_dv)(uint8_t*, const mlk_poly*);
    unsigned k, du, dv;
  };
  const Set sets[] = {
      {mlkem512_polyvec_tobytes, mlkem512_polyvec_frombytes, mlkem512_polyvec_compress_du, mlkem512_poly_compress_dv, 2, 10, 4},
      {mlkem768_polyvec_tobytes, mlkem768_polyvec_frombytes, mlkem768_polyvec_compress_du, mlkem768_poly_compress_dv, 3, 10, 4},
      {mlkem1024_polyvec_tobytes, mlkem1024_polyvec_frombytes, mlkem1024_polyvec_compress_du, mlkem1024_poly_compress_dv, 4, 11, 5},
  };
  for (const auto& s : sets) {
    // One extra byte holds a marker that must survive, so a function that writes more than 384 * k
    // bytes is caught. It is popped off before the comparison.
    Bytes all(384 * s.k + 1, 0xAB), each(384 * s.k);
    s.tobytes(all.data(), v);
    for (unsigned i = 0; i < s.k; i++) mlkem_poly_tobytes(&each[384 * i], &v[i]);
    EXPECT_EQ(all.back(), 0xAB);
    all.pop_back();
    EXPECT_EQ(to_hex(all), to_hex(each));
    mlk_poly back[4];
    s.frombytes(back, all.data());
    // The memory comparison is exact because the random coefficients were taken below Q and so
    // survive the 12-bit coding unchanged.
    EXPECT_EQ(std::memcmp(back, v, s.k * sizeof(mlk_poly)), 0);
    Bytes cu(32 * s.du * s.k + 1, 0xCD), cu_each(32 * s.du * s.k);
    s.compress_du(cu.data(), v);
    for (unsigned i = 0; i < s.k; i++) poly_compress(s.du, &cu_each[32 * s.du * i], &v[i]);
    EXPECT_EQ(cu.back(), 0xCD);
    cu.pop_back();
    EXPECT_EQ(to_hex(cu), to_hex(cu_each));
    Bytes cv(32 * s.dv + 1, 0xEF), cv_one(32 * s.dv);
    // Only one polynomial goes in here, since v is a single polynomial in every set.
    s.compress_dv(cv.data(), &v[0]);
    poly_compress(s.dv, cv_one.data(), &v[0]);
    EXPECT_EQ(cv.back(), 0xEF);
    cv.pop_back();
    EXPECT_EQ(to_hex(cv), to_hex(cv_one));
  }
}

// Also run under valgrind's memcheck: coefficients and message marked undefined.
TEST(ConstantTimeMlkemCompress, CompressDecompressAndMessageCoding) {
  std::mt19937_64 rng(4);
  mlk_poly a;
  for (auto& c : a.coeffs) c = static_cast<int16_t>(rng() % Q);
  Bytes msg = tessil_test::random_bytes(rng, 32);
  // 384 bytes cover the largest reader, mlkem_poly_frombytes; each decompression reads just the
  // first 32 * d of them.
  Bytes packed = tessil_test::random_bytes(rng, 384);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(&a, sizeof a);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(msg.data(), msg.size());
  (void)VALGRIND_MAKE_MEM_UNDEFINED(packed.data(), packed.size());
  // One slot for each output below, in the order of the calls, so each step of o must match the
  // size just written.
  uint8_t out[352 + 320 + 160 + 128 + 32 + 384];
  uint8_t* o = out;
  // While the inputs are marked undefined, memcheck reports any branch or memory address that
  // depends on them, which is how a timing leak would show.
  mlkem_poly_compress_d11(o, &a), o += 352;
  mlkem_poly_compress_d10(o, &a), o += 320;
  mlkem_poly_compress_d5(o, &a), o += 160;
  mlkem_poly_compress_d4(o, &a), o += 128;
  mlkem_poly_tomsg(o, &a), o += 32;
  mlkem_poly_tobytes(o, &a);
  mlk_poly r[6];
  mlkem_poly_decompress_d11(&r[0], packed.data());
  mlkem_poly_decompress_d10(&r[1], packed.data());
  mlkem_poly_decompress_d5(&r[2], packed.data());
  mlkem_poly_decompress_d4(&r[3], packed.data());
  mlkem_poly_frommsg(&r[4], msg.data());
  mlkem_poly_frombytes(&r[5], packed.data());
  (void)VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
  (void)VALGRIND_MAKE_MEM_DEFINED(r, sizeof r);
  (void)VALGRIND_MAKE_MEM_DEFINED(&a, sizeof a);
  (void)VALGRIND_MAKE_MEM_DEFINED(msg.data(), msg.size());
  (void)VALGRIND_MAKE_MEM_DEFINED(packed.data(), packed.size());
  // By now everything is marked defined again; otherwise the comparison below, which does branch
  // on the data, would be reported too.
  uint8_t back[32];
  mlkem_poly_tomsg(back, &r[4]);
  EXPECT_EQ(to_hex(back, 32), to_hex(msg));
}

}  // namespace
