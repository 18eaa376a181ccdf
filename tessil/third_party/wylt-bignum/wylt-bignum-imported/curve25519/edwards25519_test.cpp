/*
 * Tests the Edwards25519 decoder and encoder, the point formulas, the base-point multiplication
 * and the double scalar multiplication one by one, then composes them with SHA-512 into Ed25519
 * signing and verification. Each routine sits in a small record of name and function pointer, and
 * the runnable_ functions list the forms this CPU can run with the "alt" form first, so tests take
 * entry 0 as the reference and compare the rest limb for limb. Results then go as hex lines to
 * embedded Python scripts that redo the arithmetic with big integers, or are compared with
 * published vectors and OpenSSL. Random points come from the decoder, so an error there also shows
 * in later sections.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_formulas.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;
using tessil_test::from_hex;
using tessil_test::limbs_hex;
using tessil_test::to_hex;

using Enc = std::array<uint8_t, 32>;
using Point = std::array<uint64_t, 8>;
using Decode = uint64_t (*)(uint64_t*, const uint8_t*);

struct DecodeForm {
  const char* name;
  Decode fn;
};
// The alt form comes first on every CPU and the mulx form is added only where it can run. Callers
// rely on this order: forms[0] is the reference and the loops over the others start at 1, so with
// a single form they do nothing.
std::vector<DecodeForm> runnable_decode_forms() {
  std::vector<DecodeForm> forms{{"alt", edwards25519_decode_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", edwards25519_decode});
  return forms;
}

// The hex string is taken in memory order, byte 0 first, unlike the big-endian numbers that enc_of
// takes. It must hold at least 64 digits, because 32 bytes are copied whatever its length.
Enc enc_hex(const std::string& hex) {
  Enc e{};
  const auto b = from_hex(hex);
  std::memcpy(e.data(), b.data(), 32);
  return e;
}
// A 255-bit y (big-endian hex) with the sign bit.
Enc enc_of(const std::string& y_hex, bool sign) {
  Enc e{};
  for (size_t i = 0; i < 32; i++) {
    // Byte 0 is the lowest, so the digit pairs are taken from the end of the string: i = 0 reads
    // digits 62 and 63, i = 31 reads digits 0 and 1. The string must therefore have all 64 digits,
    // leading zeros included.
    e[i] = static_cast<uint8_t>(std::stoul(y_hex.substr(62 - 2 * i, 2), nullptr, 16));
  }
  // The sign is only ever set here, so y_hex itself must be below 2^255 for sign = false to give a
  // clear top bit.
  if (sign) e[31] |= 0x80;
  return e;
}
// Four limbs as one 64-digit number, most significant digit first, the same layout as the
// constants below; this is what lets the tests compare coordinates as strings.
std::string hx(const uint64_t* v) { return limbs_hex(v, 4); }

// The prime 2^255 - 19. The decode tests change its last two digits to reach the other values from
// p to 2^255 - 1.
const std::string kP = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
// The even square root of -1 (its last byte, b0, is even), so it is the x that y = 0 decodes to
// with the sign bit clear.
const std::string kI = "2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0";
// p minus the root above: ed - b0 = 3d in the last byte, an odd number, so it is the x for y = 0
// with the sign bit set.
const std::string kPMinusI = "547cdb7fb03e20f4d4b2ff66c2042858d0bce7f952d01b873b11e4d8b5f15f3d";
std::string small_hex(uint64_t v) {
  // Room for 64 digits and the terminating zero. The padding to 64 digits matters, since the
  // results are compared as strings and cut up by position in enc_of.
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST(VerifiedEdwards25519Codec, DecodeRows) {
  const std::string p_minus_1 = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec";
  struct Row {
    std::string y;
    bool sign;
    uint64_t status;
    std::string x;
  };
  // For y = 1 and y = p - 1, y^2 - 1 is 0 and so x = 0, which has no odd counterpart: the sign bit
  // makes the encoding invalid. For y = 0 the equation is x^2 = -1, and the sign bit chooses
  // between the even root i and the odd root p - i.
  const std::vector<Row> rows = {
      {small_hex(1), false, 0, small_hex(0)},  {small_hex(1), true, 1, small_hex(0)},
      {p_minus_1, false, 0, small_hex(0)},     {p_minus_1, true, 1, small_hex(0)},
      {small_hex(0), false, 0, kI},            {small_hex(0), true, 0, kPMinusI},
  };
  for (const DecodeForm& f : runnable_decode_forms()) {
    SCOPED_TRACE(f.name);
    for (const Row& r : rows) {
      Point z{};
      EXPECT_EQ(f.fn(z.data(), enc_of(r.y, r.sign).data()), r.status) << r.y << ' ' << r.sign;
      // On failure the decoder leaves only a candidate in x, so x is compared for accepted rows
      // alone. The y check below holds in both cases, because y is written back whatever the
      // status.
      if (r.status == 0) {
        EXPECT_EQ(hx(z.data()), r.x) << r.y;
      }
      EXPECT_EQ(hx(z.data() + 4), r.y);
    }
    // Every y from p to 2^255 - 1, both signs: rejected, y given back unreduced.
    for (uint64_t j = 0; j < 19; j++) {
      std::string y = kP;
      // p ends in the byte ed, and j runs from 0 to 18, so the last byte runs from ed to ff
      // without a carry into the next one: j = 0 is p itself and j = 18 is 2^255 - 1.
      const uint64_t last = 0xed + j;
      char tail[3];
      std::snprintf(tail, sizeof tail, "%02llx", static_cast<unsigned long long>(last));
      y.replace(62, 2, tail);
      for (bool sign : {false, true}) {
        Point z{};
        EXPECT_EQ(f.fn(z.data(), enc_of(y, sign).data()), 1u) << y << ' ' << sign;
        EXPECT_EQ(hx(z.data() + 4), y);
      }
    }
  }
}

TEST(VerifiedEdwards25519Codec, EncodeRows) {
  // x = p - 1 (even), y = 5: the number 5.
  Point p{0xffffffffffffffec, ~0ull, ~0ull, 0x7fffffffffffffff, 5, 0, 0, 0};
  Enc e{};
  edwards25519_encode(e.data(), p.data());
  // The low bit of x = p - 1 is 0, so the top bit of the encoding stays clear, and y = 5 is
  // written with its lowest byte first: 05 followed by 31 zero bytes.
  EXPECT_EQ(to_hex(e.data(), 32), "05" + std::string(62, '0'));
  // y's bit 255 is replaced by the sign of x, either way.
  p[3] = 0, p[0] = 1, p[7] = 0x8000000000000000;
  // x = 1 is odd and y is the bit 255 alone. The expected 80 in the last byte could come from
  // either, so the case after it, with an even x and the same y, is what shows that the incoming
  // bit of y is dropped.
  edwards25519_encode(e.data(), p.data());
  EXPECT_EQ(e[31], 0x80);
  p[0] = 2;
  edwards25519_encode(e.data(), p.data());
  EXPECT_EQ(e[31], 0x00);
}

// Random encodings against python3: the status (y below p, u/v a square by Legendre, x = 0 with
// the sign bit), x for the valid ones (the root of the right sign), the curve equation; every
// valid one encodes back to its bytes; both forms agree.
TEST(VerifiedEdwards25519Codec, RandomEncodingsAgainstTheOracle) {
  // A fixed seed, so every run sees the same encodings and a failing line can be reproduced.
  std::mt19937_64 rng(8032);
  const auto forms = runnable_decode_forms();
  std::ostringstream lines;
  constexpr int kCases = 20000;
  int valid = 0;
  for (int i = 0; i < kCases; i++) {
    Enc e;
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    // Bytes 1 to 30 become ff and the low seven bits of byte 31 are set, while byte 0 and the sign
    // stay random. Such a y is at or above p exactly when byte 0 is ed or more, 19 values in 256;
    // purely random bytes would practically never get there.
    if (i % 1000 == 1) e[31] |= 0x7f, std::memset(e.data() + 1, 0xff, 30);  // y near 2^255
    Point z{};
    const uint64_t status = forms[0].fn(z.data(), e.data());
    // The whole result is compared even for rejected encodings, so the forms must also agree on
    // the candidate x they leave behind.
    for (size_t f = 1; f < forms.size(); f++) {
      Point z2{};
      ASSERT_EQ(forms[f].fn(z2.data(), e.data()), status) << forms[f].name;
      ASSERT_EQ(z2, z) << forms[f].name;
    }
    if (status == 0) {
      Enc back{};
      edwards25519_encode(back.data(), z.data());
      ASSERT_EQ(to_hex(back.data(), 32), to_hex(e.data(), 32));
      valid++;
    }
    lines << to_hex(e.data(), 32) << ' ' << status << ' ' << hx(z.data()) << ' '
          << hx(z.data() + 4) << '\n';
  }
  // About half of all y below p give a square u/v, so some 10000 of the 20000 encodings should be
  // valid. The floor of a third makes sure the round trip above ran on a large sample and the
  // decoder does not simply reject.
  EXPECT_GT(valid, kCases / 3);
  // The script finds the status without the decoder's combined exponentiation: it inverts v by
  // Fermat's theorem and tests u/v with the power (p - 1)/2, which is 1 for a nonzero square. A y
  // at or above p is handled first, since reducing it would make it look like an ordinary y.
  const std::string script = R"PY(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
checked = failed = 0
for line in open(sys.argv[1]):
    e, status, x, y = line.split()
    c = int.from_bytes(bytes.fromhex(e), 'little')
    s, yy = c >> 255, c & (2**255 - 1)
    status, x, y = int(status), int(x, 16), int(y, 16)
    ok = y == yy
    if yy >= p:
        ok = ok and status == 1
    else:
        u, v = (yy * yy - 1) % p, (d * yy * yy + 1) % p
        r = u * pow(v, p - 2, p) % p
        square = r == 0 or pow(r, (p - 1) // 2, p) == 1
        if not square or (r == 0 and s == 1):
            ok = ok and status == 1
        else:
            ok = ok and status == 0 and x < p and x * x % p == r and x % 2 == s
            ok = ok and (-x * x + yy * yy - 1 - d * x * x * yy * yy) % p == 0
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";
  tessil_test::run_oracle(script, lines.str(), kCases);
}

// Public keys of RFC 8032 section 7.1 and of every line of the python3-cryptography-vectors file
// decode and encode back to their bytes; so do Wycheproof's.
TEST(VerifiedEdwards25519Codec, PublicKeysDecodeAndReencode) {
  // Valid keys in memory-order hex. The two loops below append those of the vector files, and the
  // checks then run over the joined list for each form.
  std::vector<std::string> keys = {
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
      "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"};
  std::ifstream in(tessil_test::crypto_vectors_dir() + "/asymmetric/Ed25519/sign.input");
  ASSERT_TRUE(in.good());
  std::string line;
  size_t lines = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A line starts with the seed and the public key as 128 hex digits and a colon at position
    // 128, so the second field, the public key alone, is the 64 digits from position 129.
    keys.push_back(line.substr(129, 64));
    lines++;
  }
  // The exact count guards against a shortened or differently laid out file, with which the test
  // would pass while checking less.
  EXPECT_EQ(lines, 1024u);
  const auto doc = tessil_test::read_wycheproof("ed25519_test.json");
  size_t groups = 0;
  for (const auto& g : doc["testGroups"]) {
    keys.push_back(g["publicKey"]["pk"].get<std::string>());
    groups++;
  }
  EXPECT_GT(groups, 0u);
  for (const DecodeForm& f : runnable_decode_forms()) {
    for (const std::string& k : keys) {
      Point z{};
      ASSERT_EQ(f.fn(z.data(), enc_hex(k).data()), 0u) << f.name << ' ' << k;
      Enc back{};
      edwards25519_encode(back.data(), z.data());
      // Comparing with the original bytes covers both y and the sign of x: a decoder that returned
      // the other root would encode back with the top bit flipped.
      ASSERT_EQ(to_hex(back.data(), 32), k) << f.name;
    }
  }
}

TEST(VerifiedEdwards25519Codec, BothDecodeFormsEqual) {
  // The mulx routine is called directly below, without the runtime check in runnable_decode_forms,
  // so the CPU must have both extensions.
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(1155);
  for (int i = 0; i < 3000; i++) {
    Enc e;
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    if (i < 40) {  // y near p and 2^255 and near 0, both signs
      std::memset(e.data(), i < 20 ? 0xff : 0, 32);
      // For i below 20 the low byte runs from e0 to f3 under all-ones bytes, so y goes from 2^255
      // - 32 to 2^255 - 13. It reaches p at ed, that is i = 13: thirteen values lie below p and
      // seven at or above it. For i from 20 to 39 the same bytes stand alone, giving y = 224 to
      // 243. Odd i sets the sign bit.
      e[0] = static_cast<uint8_t>(0xe0 + (i % 20));
      e[31] = static_cast<uint8_t>((i < 20 ? 0x7f : 0) | (i % 2 ? 0x80 : 0));
    }
    Point a{}, b{};
    const uint64_t sa = edwards25519_decode(a.data(), e.data());
    const uint64_t sb = edwards25519_decode_alt(b.data(), e.data());
    ASSERT_EQ(sa, sb);
    ASSERT_EQ(a, b);
  }
}

TEST(DispatchVerifiedEdwards25519, DecodeSelectorEqualsTheRoutine) {
  const Enc e = enc_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Point a{}, want{};
  EXPECT_EQ(edwards25519_decode_selector(a.data(), e.data()), 0u);
  EXPECT_EQ(edwards25519_decode_alt(want.data(), e.data()), 0u);
  EXPECT_EQ(a, want);
  // A second input with the sign bit and the lowest bit of y flipped. Whether it is a valid
  // encoding is not assumed: only the status and all eight limbs must agree with the direct call,
  // including the candidate x if it is rejected.
  Enc bad = e;
  bad[31] ^= 0x80;
  bad[0] ^= 1;
  Point b{}, want_b{};
  EXPECT_EQ(edwards25519_decode_selector(b.data(), bad.data()),
            edwards25519_decode_alt(want_b.data(), bad.data()));
  EXPECT_EQ(b, want_b);
}

// The encoding secret: no branch or address depends on it, and a valid key, a y not below p, a y
// with no x and x = 0 with the sign bit run the same number of instructions.
TEST(ConstantTimeVerifiedEdwards25519, Decode) {
  // One input for each way through the status logic: accepted, y = p + 3 and so not below p, no
  // square root, and x = 0 with the sign bit. An early exit in any of them would show as a
  // dependence on the secret.
  const Enc inputs[4] = {
      enc_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
      enc_of("7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0", true),
      enc_of(small_hex(2), false),  // (4 - 1)/(4d + 1) is not a square
      enc_of(small_hex(1), true)};
  for (int i = 0; i < 4; i++) {
    // Lets a run pick out single inputs, so that the instruction counts of separate runs can be
    // compared.
    if (!tessil_test::ct_input_selected(i)) continue;
    for (const DecodeForm& f : runnable_decode_forms()) {
      Enc e = inputs[i];
      Point z{};
      // Only the encoding is marked secret. The status and the point are declared public right
      // after the call, before the encoder uses the point, so the decoder alone is measured with
      // secret data. The input is declared public again at the end because its stack space is
      // reused by the next round.
      tessil_test::ct_secret(e.data(), 32);
      uint64_t status = f.fn(z.data(), e.data());
      tessil_test::ct_public(&status, sizeof status);
      tessil_test::ct_public(z.data(), sizeof z);
      uint8_t back[32];
      edwards25519_encode(back, z.data());
      tessil_test::ct_public(e.data(), 32);
    }
  }
}

// ---- The point formulas ----

using Fe = std::array<uint64_t, 4>;
using Ext = std::array<uint64_t, 16>;

// One build of the four formulas, in wrappers that need no scratch area from the caller. pdouble
// writes 12 limbs and the others 16; the last argument of pepadd is a table point of 12 limbs,
// whereas epadd wants 16.
struct FormulaForm {
  const char* name;
  void (*pdouble)(uint64_t*, const uint64_t*);
  void (*epdouble)(uint64_t*, const uint64_t*);
  void (*epadd)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*pepadd)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
};
const FormulaForm kAltFormulas{"alt", edwards25519_pdouble_alt, edwards25519_epdouble_alt,
                               edwards25519_epadd_alt, edwards25519_pepadd_alt, mul_p25519_alt};
const FormulaForm kMulxFormulas{"mulx", edwards25519_pdouble, edwards25519_epdouble,
                                edwards25519_epadd, edwards25519_pepadd, mul_p25519_inline};
// As with the decoders, the alt form is entry 0 on every CPU; tests that need just one result use
// forms[0].
std::vector<const FormulaForm*> runnable_formula_forms() {
  std::vector<const FormulaForm*> forms{&kAltFormulas};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulxFormulas);
  return forms;
}

// 2d mod p, the factor in the third field of a table point. It is written out here so that
// table_point does not take it from the routines being tested.
const Fe kTwoD = {0xebd69b9426b2f159, 0x00e0149a8283b156, 0x198e80f2eef3d130, 0x2406d9dc56dffce7};
const Fe kPrime = {0xffffffffffffffed, ~0ull, ~0ull, 0x7fffffffffffffff};

// The limbs are subtracted with a borrow, read from bit 127 of the 128-bit difference. A final
// borrow means a < b, and p is added once; the carry out of that addition is dropped because it
// cancels the borrow. For 0 - 1 the limbs become all ones, and adding p gives p - 1. With both
// inputs below p the result is below p as well.
Fe fe_sub(const Fe& a, const Fe& b) {  // a - b mod p for reduced a, b
  Fe r;
  unsigned __int128 t = 0;
  uint64_t borrow = 0;
  for (int l = 0; l < 4; l++) {
    t = static_cast<unsigned __int128>(a[l]) - b[l] - borrow;
    r[l] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
  if (borrow) {
    uint64_t c = 0;
    for (int l = 0; l < 4; l++) {
      t = static_cast<unsigned __int128>(r[l]) + kPrime[l] + c;
      r[l] = static_cast<uint64_t>(t);
      c = static_cast<uint64_t>(t >> 64);
    }
  }
  return r;
}
// a - (0 - b), so both steps stay reduced and no separate comparison with p is needed. For a = b =
// p - 1, 0 - b is 1 and the result is p - 2, which is 2p - 2 mod p.
Fe fe_add(const Fe& a, const Fe& b) { return fe_sub(a, fe_sub(Fe{}, b)); }
// Uses the alt multiplication whatever form is under test, so the helpers run on every CPU and
// both forms get identical inputs.
Fe fe_mul(const Fe& a, const Fe& b) {
  Fe r;
  mul_p25519_alt(r.data(), a.data(), b.data());
  return r;
}

// A random curve point from a random valid encoding.
Point random_point(std::mt19937_64& rng) {
  // Tries encodings until one decodes; about half do, so two rounds are typical. The coordinates
  // come out reduced, as fe_sub needs. Nothing clears a small-order component, so most of these
  // points lie outside the subgroup generated by B, which the double multiplication tests depend
  // on.
  for (;;) {
    Enc e;
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    Point z{};
    if (edwards25519_decode_alt(z.data(), e.data()) == 0) return z;
  }
}
Fe x_of(const Point& p) { return {p[0], p[1], p[2], p[3]}; }
Fe y_of(const Point& p) { return {p[4], p[5], p[6], p[7]}; }
// The extended point (λx, λy, λ, λxy) and the table point (y - x, y + x, 2d·x·y).
Ext extended(const Point& p, const Fe& lambda) {
  const Fe x = x_of(p), y = y_of(p);
  const Fe X = fe_mul(x, lambda), Y = fe_mul(y, lambda), T = fe_mul(fe_mul(x, y), lambda);
  Ext e{};
  std::memcpy(e.data(), X.data(), 32);
  std::memcpy(e.data() + 4, Y.data(), 32);
  std::memcpy(e.data() + 8, lambda.data(), 32);
  std::memcpy(e.data() + 12, T.data(), 32);
  return e;
}
// Needs reduced coordinates because of fe_sub and fe_add. For the neutral point (0, 1) it gives
// (1, 1, 0), the entry used for a zero digit.
std::array<uint64_t, 12> table_point(const Point& p) {
  const Fe x = x_of(p), y = y_of(p);
  const Fe a = fe_sub(y, x), b = fe_add(y, x), c = fe_mul(fe_mul(x, y), kTwoD);
  std::array<uint64_t, 12> t{};
  std::memcpy(t.data(), a.data(), 32);
  std::memcpy(t.data() + 4, b.data(), 32);
  std::memcpy(t.data() + 8, c.data(), 32);
  return t;
}
// The negative of (x, y) is (-x, y) on this curve. x = 0 stays 0 and does not turn into p, because
// fe_sub adds p only after a borrow.
Point negate(const Point& p) {
  Point n = p;
  const Fe nx = fe_sub(Fe{}, x_of(p));
  std::memcpy(n.data(), nx.data(), 32);
  return n;
}
// Writes n limbs as blank-separated numbers of four limbs each, so n is a multiple of 4. For n = 0
// the string is empty, which the "neg4" lines use for their missing output part.
std::string coords(const uint64_t* v, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 4) out += (i ? " " : "") + limbs_hex(v + i, 4);
  return out;
}

// Lines "<op> <inputs> -> <outputs>": the outputs must stand for the affine sum or double of the
// inputs, every written coordinate at most 2^255 + 1462, T consistent in extended results; the
// "wrap" lines must NOT give the right point; "neg4" lines give epadd(P, P) and epdouble(P),
// each coordinate of the first congruent to -4 times the second.
const char* kFormulaOracle = R"PY(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
BOUND = 2**255 + 1462
def inv(a): return pow(a, p - 2, p)
def add(P, Q):
    (x1, y1), (x2, y2) = P, Q
    k = d * x1 * x2 * y1 * y2 % p
    return ((x1 * y2 + y1 * x2) * inv(1 + k) % p, (y1 * y2 + x1 * x2) * inv(1 - k) % p)
def proj(v):
    X, Y, Z = v[0], v[1], v[2]
    assert Z % p
    return (X * inv(Z) % p, Y * inv(Z) % p)
def tab(v):
    a, b, c = v
    x, y = (b - a) * inv(2) % p, (b + a) * inv(2) % p
    return (x, y), c % p == 2 * d * x * y % p
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op = f[0]
    arrow = f.index('->')
    a = [int(v, 16) for v in f[1:arrow]]
    out = [int(v, 16) for v in f[arrow + 1:]]
    ok = all(v <= BOUND for v in out)
    if op == 'neg4':
        ok = all(v <= BOUND for v in a) and all((a[i] + 4 * a[4 + i]) % p == 0 for i in range(4))
    else:
        P = proj(a[:3])
        if op in ('epdouble', 'pdouble'):
            want = add(P, P)
        elif op in ('epadd', 'wrap'):
            want = add(P, proj(a[4:7]))
        else:
            Q, consistent = tab(a[4:7])
            want = add(P, Q)
        got_ok = out[2] % p != 0 and proj(out) == want
        if op in ('epdouble', 'epadd', 'pepadd'):
            got_ok = got_ok and (out[0] * out[1] - out[2] * out[3]) % p == 0
        ok = ok and (not got_ok if op == 'wrap' else got_ok)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedEdwards25519Formulas, AgainstAffineArithmetic) {
  std::mt19937_64 rng(1116);
  std::ostringstream lines;
  size_t cases = 0;
  const auto forms = runnable_formula_forms();
  // Clearing bit 255 keeps Z well inside the range the formulas accept. A zero low limb is
  // replaced by lambda = 1, which rules out the value 0 without looking at the other limbs.
  auto random_lambda = [&] {
    Fe l;
    for (auto& v : l) v = rng();
    l[3] &= 0x7fffffffffffffff;
    return l[0] == 0 ? Fe{1, 0, 0, 0} : l;
  };
  // Points of small order too: the neutral, (0, -1), (±i, 0).
  const Point neutral{0, 0, 0, 0, 1, 0, 0, 0};
  // (0, p - 1), the affine point (0, -1) of order 2.
  Point order2{0, 0, 0, 0, kPrime[0] - 1, kPrime[1], kPrime[2], kPrime[3]};
  Point order4{};
  ASSERT_EQ(edwards25519_decode_alt(order4.data(), Enc{}.data()), 0u);  // y = 0: (i, 0)
  // The four special points hold indices 0 to 3 and the random ones start at 4; the loops further
  // down pick random points by index and depend on this layout.
  std::vector<Point> points = {neutral, order2, order4, negate(order4)};
  for (int i = 0; i < 300; i++) points.push_back(random_point(rng));
  // Writes one oracle line and counts it, so that the total passed at the end matches the lines. A
  // null b leaves out the second operand, as the doublings need.
  auto run = [&](const char* op, const uint64_t* a, size_t an, const uint64_t* b, size_t bn,
                 const uint64_t* out, size_t on) {
    lines << op << ' ' << coords(a, an);
    if (b != nullptr) lines << ' ' << coords(b, bn);
    lines << " -> " << coords(out, on) << '\n';
    cases++;
  };
  for (size_t i = 0; i < points.size(); i++) {
    const Point& P = points[i];
    // Every fifth Q is -P, so the sum is the neutral element, the case where incomplete addition
    // formulas break down. Otherwise the index 13·i + 7 mod 304 picks Q; 12·i + 7 is odd and 304
    // is even, so it never picks P's own entry, and equal inputs get their own lines below. The
    // reference keeps the temporary made by the conditional alive for the loop body.
    const Point& Q = i % 5 == 4 ? negate(P) : points[(i * 13 + 7) % points.size()];
    const Ext p = extended(P, random_lambda()), q = extended(Q, random_lambda());
    const auto tq = table_point(Q);
    Ext r[4][2];
    for (size_t f = 0; f < forms.size(); f++) {
      // A recognisable pattern in every limb shows what a routine writes: after pdouble limbs 12
      // to 15 must still hold it. It also lets the two forms be compared as whole arrays, since
      // the unwritten part is equal.
      for (auto& v : r) v[f].fill(0x5a5a5a5a5a5a5a5a);
      forms[f]->pdouble(r[0][f].data(), p.data());
      forms[f]->epdouble(r[1][f].data(), p.data());
      forms[f]->epadd(r[2][f].data(), p.data(), q.data());
      forms[f]->pepadd(r[3][f].data(), p.data(), tq.data());
      for (int l = 12; l < 16; l++) ASSERT_EQ(r[0][f][l], 0x5a5a5a5a5a5a5a5au);  // T untouched
      if (f > 0) {
        for (int k = 0; k < 4; k++) ASSERT_EQ(r[k][f], r[k][0]) << forms[f]->name << ' ' << k;
      }
    }
    // Only the 12 limbs that pdouble writes are passed on; the oracle would reject the pattern in
    // the T slot as too large.
    run("pdouble", p.data(), 16, nullptr, 0, r[0][0].data(), 12);
    run("epdouble", p.data(), 16, nullptr, 0, r[1][0].data(), 16);
    run("epadd", p.data(), 16, q.data(), 16, r[2][0].data(), 16);
    run("pepadd", p.data(), 16, tq.data(), 12, r[3][0].data(), 16);
    // epadd(P, P) = -4·epdouble(P) coordinate-wise; so is pepadd of P (Z = 1) and its table point.
    Ext twice{}, one = extended(P, Fe{1, 0, 0, 0});
    // Equal inputs make E and G of the addition twice those of the doubling and F and H minus
    // twice them, and each output is one factor of each kind, hence -4. The neutral point shows it
    // in EdgeRows: doubling gives Z = -1, adding it to itself gives Z = 4. The relation ties two
    // separately written formulas together coordinate by coordinate, which is stricter than
    // equality of the affine points.
    forms[0]->epadd(twice.data(), p.data(), p.data());
    // Both results go in front of the arrow and the output length is 0, so the last pointer is
    // never read.
    run("neg4", twice.data(), 16, r[1][0].data(), 16, twice.data(), 0);
    Ext dbl1{}, mixed{};
    // pepadd assumes Z2 = 1, so the factor is -4 only if the first operand has Z = 1 too; that is
    // why a separate extended point with lambda = 1 is doubled here.
    forms[0]->epdouble(dbl1.data(), one.data());
    const auto tp = table_point(P);
    forms[0]->pepadd(mixed.data(), one.data(), tp.data());
    run("neg4", mixed.data(), 16, dbl1.data(), 16, mixed.data(), 0);
  }
  // The largest allowed representatives: λ = 18 held as Z = 2^256 - 20, Y and T raised by
  // multiples of p up to 2^256 - 1, X = 2^256 - 38 for a point with x = 0; the neutral table
  // point as (p + 1, p + 1, p).
  auto raise = [](uint64_t* v, int times) {  // v + times·p, staying below 2^256
    // The carry out of the top limb is dropped, so the caller must know that the sum fits. Both
    // calls below first check that bit 255 is clear: v < 2^255 gives v + p < 2^256.
    for (int k = 0; k < times; k++) {
      uint64_t c = 0;
      for (int l = 0; l < 4; l++) {
        const unsigned __int128 t = static_cast<unsigned __int128>(v[l]) + kPrime[l] + c;
        v[l] = static_cast<uint64_t>(t);
        c = static_cast<uint64_t>(t >> 64);
      }
    }
  };
  for (int i = 0; i < 40; i++) {
    // The first two rounds use the points with x = 0, the only ones here that can take the largest
    // X. The rest are random points, points[6] to points[43].
    const Point& P = i < 2 ? (i == 0 ? neutral : order2) : points[4 + i];
    Ext p = extended(P, Fe{18, 0, 0, 0});
    // 2^256 - 20 = 2p + 18, the same residue as lambda = 18 and the largest Z the formulas allow.
    const uint64_t zmax[4] = {~0ull - 19, ~0ull, ~0ull, ~0ull};
    std::memcpy(p.data() + 8, zmax, 32);
    if (i < 2) {
      // 2^256 - 38 = 2p, a representative of 0 and the largest X allowed; it fits only where x =
      // 0.
      const uint64_t xmax[4] = {~0ull - 37, ~0ull, ~0ull, ~0ull};
      std::memcpy(p.data(), xmax, 32);
    }
    if ((p[7] >> 63) == 0) raise(p.data() + 4, 1);
    if ((p[15] >> 63) == 0) raise(p.data() + 12, 1);
    const Ext q = extended(points[10 + i], Fe{1, 0, 0, 0});
    // Congruent to (1, 1, 0), so adding it must give back the point, here with unreduced fields.
    const uint64_t tn[12] = {kPrime[0] + 1, kPrime[1], kPrime[2], kPrime[3],
                             kPrime[0] + 1, kPrime[1], kPrime[2], kPrime[3],
                             kPrime[0],     kPrime[1], kPrime[2], kPrime[3]};
    Ext r{};
    forms[0]->epdouble(r.data(), p.data());
    run("epdouble", p.data(), 16, nullptr, 0, r.data(), 16);
    forms[0]->epadd(r.data(), p.data(), q.data());
    run("epadd", p.data(), 16, q.data(), 16, r.data(), 16);
    // The operands are swapped because epadd does not treat them alike: it doubles Z of the second
    // operand and takes Z of the first as it is. The large Z has to pass through both places.
    forms[0]->epadd(r.data(), q.data(), p.data());
    run("epadd", q.data(), 16, p.data(), 16, r.data(), 16);
    forms[0]->pepadd(r.data(), p.data(), tn);
    run("pepadd", p.data(), 16, tn, 12, r.data(), 16);
  }
  // Beyond the bounds: X1 = 2^256 - 37 (x·Z = 1) with Y1 = 0, the point (i, 0) with Z = -i...
  // held as Z = 1/i: step 2 of epadd wraps and the sum comes out wrong.
  {
    Fe z = fe_sub(Fe{}, x_of(order4));  // -i = 1/i
    Ext p{};
    // 2^256 - 37 = 2p + 1, a representative of 1 and only one above the largest X allowed. With Y
    // = 0 the subtraction Y - X is as far below zero as it can get, so the "wrap" line shows that
    // the bound on X cannot be raised.
    const uint64_t x37[4] = {~0ull - 36, ~0ull, ~0ull, ~0ull};
    std::memcpy(p.data(), x37, 32);
    std::memcpy(p.data() + 8, z.data(), 32);
    const Ext q = extended(points[20], Fe{1, 0, 0, 0});
    Ext r{};
    forms[0]->epadd(r.data(), p.data(), q.data());
    run("wrap", p.data(), 16, q.data(), 16, r.data(), 16);
  }
  tessil_test::run_oracle(kFormulaOracle, lines.str(), cases);
}

// Compares exact limbs and not residues, so it fixes which representative each formula returns.
// For the neutral point the doubling has A = 0, B = 1, C = 2, hence G = 1, F = -1 and H = -1,
// which gives (0, -1, -1, 0). The addition has E = 0 and F = G = H = 2, which gives (0, 4, 4, 0).
TEST(VerifiedEdwards25519Formulas, EdgeRows) {
  const std::string p = limbs_hex(kPrime.data(), 4);
  const std::string pm1 = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec";
  const std::string pp1 = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee";
  const std::string zero = small_hex(0), four = small_hex(4);
  for (const FormulaForm* f : runnable_formula_forms()) {
    SCOPED_TRACE(f->name);
    const Ext neutral{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    Ext r{};
    f->epdouble(r.data(), neutral.data());
    EXPECT_EQ(coords(r.data(), 16), zero + " " + pm1 + " " + pm1 + " " + zero);
    // The epdouble result just checked has the same first 12 limbs as are expected from pdouble,
    // so they are overwritten first; otherwise a pdouble that wrote nothing would pass.
    r.fill(7);
    f->pdouble(r.data(), neutral.data());
    EXPECT_EQ(coords(r.data(), 12), zero + " " + pm1 + " " + pm1);
    f->epadd(r.data(), neutral.data(), neutral.data());
    EXPECT_EQ(coords(r.data(), 16), zero + " " + four + " " + four + " " + zero);
    const uint64_t tn[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    f->pepadd(r.data(), neutral.data(), tn);
    EXPECT_EQ(coords(r.data(), 16), zero + " " + four + " " + four + " " + zero);
    // Order 4 (X1 = i, Y1 = 0, Z1 = 1) doubles to (0, -1) held as (0, p + 1, p - 1, 0).
    Point o4{};
    ASSERT_EQ(edwards25519_decode_alt(o4.data(), Enc{}.data()), 0u);
    const Ext q{o4[0], o4[1], o4[2], o4[3], 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // The trace is E = 0, with both factors of Y3 equal to -1 and those of Z3 equal to -1 and 1.
    // The product (-1)·(-1) comes out as p + 1, a result above p that the weak multiplication is
    // allowed to return.
    f->epdouble(r.data(), q.data());
    EXPECT_EQ(coords(r.data(), 16), zero + " " + pp1 + " " + pm1 + " " + zero);
  }
}

// Arbitrary 4-limb inputs, points or not: every written coordinate at most 2^255 + 1462, the forms
// identical, and the result at the address of an input equal to separate storage.
TEST(VerifiedEdwards25519Formulas, BoundsFormsAndAliasing) {
  std::mt19937_64 rng(2008);
  const auto forms = runnable_formula_forms();
  // Limbs that produce long carry and borrow chains and values at the edges of 2^255 and 2^256,
  // which random limbs hardly ever hit.
  const uint64_t kinds[] = {0, 1, ~0ull, 0x7fffffffffffffff, 0x8000000000000000};
  // v <= 2^255 + 1462 on limbs: either the top limb is below 2^63, or it equals 2^63, the middle
  // limbs are 0 and the low limb is at most 1462.
  auto below = [](const uint64_t* v) {
    return v[3] < 0x8000000000000000 || (v[3] == 0x8000000000000000 && v[2] == 0 && v[1] == 0 &&
                                         v[0] <= 1462);
  };
  for (int i = 0; i < 5000; i++) {
    Ext p, q;
    // The rounds go in threes: edge limbs in p, edge limbs in q, then both random.
    for (auto& v : p) v = i % 3 == 0 ? kinds[rng() % 5] : rng();
    for (auto& v : q) v = i % 3 == 1 ? kinds[rng() % 5] : rng();
    Ext want[4];
    for (size_t f = 0; f < forms.size(); f++) {
      Ext r[4];
      // Clears the T slot that pdouble does not write, so the arrays of the two forms can be
      // compared as a whole.
      for (auto& v : r) v.fill(0);
      forms[f]->pdouble(r[0].data(), p.data());
      forms[f]->epdouble(r[1].data(), p.data());
      forms[f]->epadd(r[2].data(), p.data(), q.data());
      forms[f]->pepadd(r[3].data(), p.data(), q.data());
      for (int k = 0; k < 4; k++) {
        // pdouble writes three coordinates and the others four, hence the shorter loop for k = 0.
        for (int c = 0; c < (k == 0 ? 3 : 4); c++) ASSERT_TRUE(below(r[k].data() + 4 * c)) << k;
        if (f == 0) {
          want[k] = r[k];
        } else {
          ASSERT_EQ(r[k], want[k]) << forms[f]->name << ' ' << k;
        }
      }
      // In-place calls, tried on every fiftieth input. They would go wrong if a formula wrote an
      // output coordinate before it had read all of its inputs.
      if (i % 50 == 0) {
        Ext a = p;
        forms[f]->pdouble(a.data(), a.data());
        // In place, the T slot keeps the T of the input, while want[0] holds zeros there. The two
        // ranges are therefore checked against different values.
        for (int l = 12; l < 16; l++) EXPECT_EQ(a[l], p[l]);
        for (int l = 0; l < 12; l++) EXPECT_EQ(a[l], want[0][l]);
        a = p;
        forms[f]->epdouble(a.data(), a.data());
        EXPECT_EQ(a, want[1]);
        Ext b = p, c = q;
        // b puts the result over the first operand and c over the second; the two are read at
        // different steps, so both have to be tried.
        forms[f]->epadd(b.data(), b.data(), q.data());
        forms[f]->epadd(c.data(), p.data(), c.data());
        EXPECT_EQ(b, want[2]);
        EXPECT_EQ(c, want[2]);
        b = p, c = q;
        forms[f]->pepadd(b.data(), b.data(), q.data());
        // Here the result of 16 limbs covers a table point of 12, so limbs 12 to 15 of c are plain
        // output space.
        forms[f]->pepadd(c.data(), p.data(), c.data());
        EXPECT_EQ(b, want[3]);
        for (int l = 0; l < 16; l++) EXPECT_EQ(c[l], want[3][l]) << l;
      }
    }
  }
}

TEST(VerifiedEdwards25519Formulas, BothFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(4);
  for (int i = 0; i < 5000; i++) {
    Ext p, q, a, b;
    for (auto& v : p) v = rng();
    for (auto& v : q) v = rng();
    edwards25519_epadd(a.data(), p.data(), q.data());
    edwards25519_epadd_alt(b.data(), p.data(), q.data());
    ASSERT_EQ(a, b);
    edwards25519_pepadd(a.data(), p.data(), q.data());
    edwards25519_pepadd_alt(b.data(), p.data(), q.data());
    ASSERT_EQ(a, b);
    edwards25519_epdouble(a.data(), p.data());
    edwards25519_epdouble_alt(b.data(), p.data());
    ASSERT_EQ(a, b);
    // pdouble leaves limbs 12 to 15 alone, so both arrays get the same content first; the
    // comparison of all 16 limbs then also shows that neither form touched them.
    a = b = q;
    edwards25519_pdouble(a.data(), p.data());
    edwards25519_pdouble_alt(b.data(), p.data());
    ASSERT_EQ(a, b);
  }
}

// ---- Base-point multiplication ----

using Scalar = std::array<uint64_t, 4>;
using BaseMul = void (*)(uint64_t*, const uint64_t*);
struct BaseForm {
  const char* name;
  BaseMul fn;
};
// The same order as the other lists. runnable_models pairs this list with the double
// multiplication forms by index, so the two must be extended together.
std::vector<BaseForm> runnable_base_forms() {
  std::vector<BaseForm> forms{{"alt", edwards25519_scalarmulbase_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", edwards25519_scalarmulbase});
  return forms;
}
Point base_mul(const BaseForm& f, const Scalar& n) {
  Point r{};
  f.fn(r.data(), n.data());
  return r;
}

// n·B by python3's own Edwards arithmetic, for lines "<n> <x> <y>".
const char* kBaseOracle = R"PY(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
y = 4 * pow(5, p - 2, p) % p
u, v = (y * y - 1) % p, (d * y * y + 1) % p
x = pow(u * pow(v, p - 2, p), (p + 3) // 8, p)
if (x * x - u * pow(v, p - 2, p)) % p:
    x = x * pow(2, (p - 1) // 4, p) % p
if x % 2:
    x = p - x
def add(P, Q):
    X1, Y1, Z1, T1 = P; X2, Y2, Z2, T2 = Q
    A = (Y1 - X1) * (Y2 - X2) % p; B = (Y1 + X1) * (Y2 + X2) % p
    C = 2 * d * T1 * T2 % p; D = 2 * Z1 * Z2 % p
    E, F, G, H = B - A, D - C, D + C, B + A
    return (E * F % p, G * H % p, F * G % p, E * H % p)
def mul(k, P):
    R = (0, 1, 1, 0)
    while k:
        if k & 1:
            R = add(R, P)
        P = add(P, P)
        k >>= 1
    zi = pow(R[2], p - 2, p)
    return R[0] * zi % p, R[1] * zi % p
B = (x, y, 1, x * y % p)
checked = failed = 0
for line in open(sys.argv[1]):
    n, gx, gy = [int(a, 16) for a in line.split()]
    checked += 1
    if mul(n, B) != (gx, gy):
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), mul(n, B))
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedEdwards25519Base, AgainstTheOracle) {
  std::mt19937_64 rng(1115);
  const auto forms = runnable_base_forms();
  const Scalar n{n_25519[0], n_25519[1], n_25519[2], n_25519[3]};
  // Chosen around the scalar reduction, which takes h = floor(n / 2^252) and subtracts h times the
  // group order: multiples of the order and their neighbours, h = 0 and h = 15, values whose
  // remainder is negative, and 2^251, whose only set bit selects the start point instead of a
  // digit.
  std::vector<Scalar> scalars = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, n, {n[0] - 1, n[1], n[2], n[3]}, {n[0] + 1, n[1], n[2], n[3]},
      {~0ull, ~0ull, ~0ull, ~0ull}, {0, 0, 0, 1ull << 60},  // 2^252: the negative path
      {0, 0, 0, 0xf000000000000000}, {~0ull, ~0ull, ~0ull, 0xf0ffffffffffffff},
      {n[0] * 15, 0, 0, 0xf000000000000000},  // near 15·n from below or above
      {0, 0, 0, 1ull << 59}, {0, 0, 0, 0x0fffffffffffffff}};
  while (scalars.size() < 600) {
    Scalar s;
    for (auto& l : s) l = rng();
    // A quarter of the random scalars get h = 15, the largest multiple to subtract, and the next
    // line gives another quarter h = 0, where nothing is subtracted and the sign stays positive.
    if (scalars.size() % 4 == 0) s[3] |= 0xf000000000000000;
    if (scalars.size() % 4 == 1) s[3] &= 0x0fffffffffffffff;
    scalars.push_back(s);
  }
  std::ostringstream lines;
  for (const Scalar& s : scalars) {
    const Point r = base_mul(forms[0], s);
    for (size_t f = 1; f < forms.size(); f++) ASSERT_EQ(base_mul(forms[f], s), r) << forms[f].name;
    lines << limbs_hex(s.data(), 4) << ' ' << hx(r.data()) << ' ' << hx(r.data() + 4) << '\n';
  }
  tessil_test::run_oracle(kBaseOracle, lines.str(), scalars.size());
}

TEST(VerifiedEdwards25519Base, EdgeRows) {
  const Scalar n{n_25519[0], n_25519[1], n_25519[2], n_25519[3]};
  // The base point B. Its y is 4/5 mod p; neg_bx below is p - bx, as the last bytes show: ed - 1a
  // = d3.
  const std::string bx = "216936d3cd6e53fec0a4e231fdd6dc5c692cc7609525a7b2c9562d608f25d51a";
  const std::string by = "6666666666666666666666666666666666666666666666666666666666666658";
  const std::string neg_bx = "5e96c92c3291ac013f5b1dce022923a396d3389f6ada584d36a9d29f70da2ad3";
  std::mt19937_64 rng(251);
  for (const BaseForm& f : runnable_base_forms()) {
    SCOPED_TRACE(f.name);
    // Zero and the group order both give the neutral element, which must come out as exactly (0,
    // 1) with reduced coordinates.
    for (const Scalar& zero : {Scalar{}, n}) {
      const Point r = base_mul(f, zero);
      EXPECT_EQ(hx(r.data()) + hx(r.data() + 4), small_hex(0) + small_hex(1));
    }
    Point r = base_mul(f, {1, 0, 0, 0});
    EXPECT_EQ(hx(r.data()), bx);
    EXPECT_EQ(hx(r.data() + 4), by);
    // The order less one gives -B: the y of the base point and the negated x.
    r = base_mul(f, {n[0] - 1, n[1], n[2], n[3]});
    EXPECT_EQ(hx(r.data()), neg_bx);
    EXPECT_EQ(hx(r.data() + 4), by);
    // Scalars differing by n (both below 2^256) give one point; res may be the scalar's array.
    for (int i = 0; i < 20; i++) {
      Scalar s;
      for (auto& l : s) l = rng();
      // With bit 255 clear, adding the order, which is below 2^253, cannot pass 2^256. A wrapped
      // sum would be a different scalar mod the order and the comparison would fail.
      s[3] &= 0x7fffffffffffffff;
      Scalar t = s;
      uint64_t c = 0;
      for (int l = 0; l < 4; l++) {
        const unsigned __int128 sum = static_cast<unsigned __int128>(t[l]) + n[l] + c;
        t[l] = static_cast<uint64_t>(sum);
        c = static_cast<uint64_t>(sum >> 64);
      }
      const Point a = base_mul(f, s);
      EXPECT_EQ(base_mul(f, t), a);
      // The first four limbs serve as input and all eight as output. It works because the routine
      // copies the scalar before it writes the result.
      Point same{};
      std::memcpy(same.data(), s.data(), 32);
      f.fn(same.data(), same.data());
      EXPECT_EQ(same, a);
    }
  }
}

TEST(VerifiedEdwards25519Base, BothFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; i++) {
    Scalar s;
    for (auto& l : s) l = rng();
    Point a{}, b{};
    edwards25519_scalarmulbase(a.data(), s.data());
    edwards25519_scalarmulbase_alt(b.data(), s.data());
    ASSERT_EQ(a, b);
  }
}

// The Ed25519 public key of a 32-byte seed: SHA-512, clamp, n·B, encode.
std::string public_key(const BaseForm& f, const uint8_t seed[32]) {
  uint8_t h[64];
  SHA512(seed, 32, h);
  // The clamping of RFC 8032. The first byte loses its low three bits, making the scalar a
  // multiple of 8; byte 31 holds bits 248 to 255, so the next two lines clear bit 255 and set bit
  // 254. The scalar ends up between 2^254 and 2^255 - 8, above the group order, and is passed on
  // unreduced. Only the first 32 bytes of the hash matter for the public key.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  Scalar s;
  std::memcpy(s.data(), h, 32);
  const Point r = base_mul(f, s);
  Enc e{};
  edwards25519_encode(e.data(), r.data());
  return to_hex(e.data(), 32);
}

TEST(VerifiedEdwards25519Base, PublicKeysFromSeeds) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
      {"f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
       "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf"}};
  std::ifstream in(tessil_test::crypto_vectors_dir() + "/asymmetric/Ed25519/sign.input");
  ASSERT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    // The seed is the first 64 digits of the line and the public key the 64 digits after the first
    // colon, at position 128.
    if (!line.empty()) pairs.emplace_back(line.substr(0, 64), line.substr(129, 64));
  }
  // The 1024 lines of the file and the five pairs above.
  EXPECT_EQ(pairs.size(), 1029u);
  // Keys made by openssl genpkey, read back with openssl pkey -text.
  const std::string out = tessil_test::python_output(R"PY(
import os, re, shutil, subprocess, tempfile
d = tempfile.mkdtemp()
key = os.path.join(d, 'k.pem')
for i in range(20):
    subprocess.run(['openssl', 'genpkey', '-algorithm', 'ED25519', '-out', key], check=True)
    text = subprocess.run(['openssl', 'pkey', '-in', key, '-text', '-noout'], check=True,
                          capture_output=True, text=True).stdout
    priv = re.search(r'priv:\s*([0-9a-f:\s]+)pub:', text).group(1)
    pub = re.search(r'pub:\s*([0-9a-f:\s]+)', text).group(1)
    clean = lambda s: re.sub(r'[^0-9a-f]', '', s)
    print(clean(priv), clean(pub))
shutil.rmtree(d)
)PY",
                                                     "");
  std::istringstream outs(out);
  std::string seed, pub;
  size_t from_openssl = 0;
  while (outs >> seed >> pub) pairs.emplace_back(seed, pub), from_openssl++;
  EXPECT_EQ(from_openssl, 20u);
  for (const BaseForm& f : runnable_base_forms()) {
    for (const auto& [s, want] : pairs) {
      ASSERT_EQ(public_key(f, from_hex(s).data()), want) << f.name << ' ' << s;
    }
  }
}

TEST(VerifiedEdwards25519Base, PublicKeysAgainstPythonCryptography) {
  std::mt19937_64 rng(32);
  const auto forms = runnable_base_forms();
  std::ostringstream lines;
  constexpr int kSeeds = 10000;
  for (int i = 0; i < kSeeds; i++) {
    uint8_t seed[32];
    for (auto& b : seed) b = static_cast<uint8_t>(rng());
    // Successive seeds go to successive forms, so where both run each form gets half of the 10000
    // seeds.
    const std::string pub = public_key(forms[i % forms.size()], seed);
    lines << to_hex(seed, 32) << ' ' << pub << '\n';
  }
  const std::string script = R"PY(
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
raw = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)
checked = failed = 0
for line in open(sys.argv[1]):
    seed, pub = line.split()
    got = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed)).public_key().public_bytes(*raw).hex()
    checked += 1
    if got != pub:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), got)
print('checked', checked, 'failed', failed)
)PY";
  tessil_test::run_oracle(script, lines.str(), kSeeds);
}

TEST(DispatchVerifiedEdwards25519, ScalarmulbaseSelectorEqualsTheRoutine) {
  // The top four bits are all set, so the largest multiple of the group order is subtracted. The
  // selector is called twice, so that its first call and a later one are both compared with the
  // direct call.
  const Scalar s = {0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 0xf122334455667788};
  Point a{}, b{}, want{};
  edwards25519_scalarmulbase_selector(a.data(), s.data());
  edwards25519_scalarmulbase_selector(b.data(), s.data());
  edwards25519_scalarmulbase_alt(want.data(), s.data());
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
}

TEST(ConstantTimeVerifiedEdwards25519, Scalarmulbase) {
  // In order, these have h = 0, 15, 1 and 0 in the scalar reduction. The third, 2^252, leaves a
  // negative remainder, so the final negation of X is exercised under the secret marking as well.
  const Scalar scalars[4] = {Scalar{},
                             {~0ull, ~0ull, ~0ull, ~0ull},
                             {0, 0, 0, 1ull << 60},
                             {0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 1}};
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    for (const BaseForm& f : runnable_base_forms()) {
      Scalar s = scalars[i];
      Point r{};
      tessil_test::ct_secret(s.data(), 32);
      f.fn(r.data(), s.data());
      tessil_test::ct_public(r.data(), sizeof r);
      tessil_test::ct_public(s.data(), 32);
    }
  }
}

// ---- Double scalar multiplication ----

using DoubleMul = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
struct DoubleForm {
  const char* name;
  DoubleMul fn;
};
std::vector<DoubleForm> runnable_double_forms() {
  std::vector<DoubleForm> forms{{"alt", edwards25519_scalarmuldouble_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", edwards25519_scalarmuldouble});
  return forms;
}
// The argument order is scalar, point, scalar of B, and the result is s·p + b·B.
Point double_mul(const DoubleForm& f, const Scalar& s, const Point& p, const Scalar& b) {
  Point r{};
  f.fn(r.data(), s.data(), p.data(), b.data());
  return r;
}
Point point_hex(const std::string& x, const std::string& y) {
  Point p{};
  for (size_t i = 0; i < 4; i++) {
    // Limb 0 is the lowest, so it comes from the last 16 digits: i = 0 reads from position 48, i =
    // 3 from position 0. Both strings need all 64 digits.
    p[i] = std::stoull(x.substr(48 - 16 * i, 16), nullptr, 16);
    p[4 + i] = std::stoull(y.substr(48 - 16 * i, 16), nullptr, 16);
  }
  return p;
}

// python3's Edwards arithmetic: the small-order points and for lines "<s> <x> <y> <b> <rx> <ry>"
// the check s·(x, y) + b·B = (rx, ry).
const char* kEdwardsPy = R"PY(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
n = 2**252 + 27742317777372353535851937790883648493
def inv(a): return pow(a, p - 2, p)
def recover_x(y, sign):
    u, v = (y * y - 1) % p, (d * y * y + 1) % p
    x = pow(u * inv(v), (p + 3) // 8, p)
    if (x * x - u * inv(v)) % p:
        x = x * pow(2, (p - 1) // 4, p) % p
    if (x * x - u * inv(v)) % p:
        return None
    return p - x if x % 2 != sign else x
def add(P, Q):
    X1, Y1, Z1, T1 = P; X2, Y2, Z2, T2 = Q
    A = (Y1 - X1) * (Y2 - X2) % p; B = (Y1 + X1) * (Y2 + X2) % p
    C = 2 * d * T1 * T2 % p; D = 2 * Z1 * Z2 % p
    E, F, G, H = B - A, D - C, D + C, B + A
    return (E * F % p, G * H % p, F * G % p, E * H % p)
def mul(k, P):
    R = (0, 1, 1, 0)
    while k:
        if k & 1:
            R = add(R, P)
        P = add(P, P)
        k >>= 1
    return R
def affine(P):
    zi = inv(P[2])
    return P[0] * zi % p, P[1] * zi % p
def ext(x, y): return (x % p, y % p, 1, x * y % p)
by = 4 * inv(5) % p
B = ext(recover_x(by, 0), by)
if sys.argv[1].endswith('arg.txt') and open(sys.argv[1]).read().startswith('smallorder'):
    # Points of order 2, 4 and 8: 8·n·Q for random Q, kept by their order.
    import random
    rnd = random.Random(8)
    seen = {}
    while len(seen) < 4:
        y = rnd.randrange(p)
        x = recover_x(y, rnd.randrange(2))
        if x is None:
            continue
        T = affine(mul(n, ext(x, y)))
        order = next(k for k in (1, 2, 4, 8) if affine(mul(k, ext(*T))) == (0, 1))
        if order == 8 and 8 in seen and seen[8] != T and 81 not in seen:
            seen[81] = T
        elif order not in seen and order > 1:
            seen[order] = T
    for k in (2, 4, 8, 81):
        print('%064x %064x' % seen[k])
    sys.exit(0)
checked = failed = 0
for line in open(sys.argv[1]):
    s, x, y, b, rx, ry = [int(a, 16) for a in line.split()]
    want = affine(add(mul(s, ext(x, y)), mul(b, B)))
    checked += 1
    if want != (rx, ry):
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), '%x %x' % want)
print('checked', checked, 'failed', failed)
)PY";

std::vector<Point> small_order_points() {
  // The word "smallorder" switches the script from checking lines to printing points. It
  // multiplies random points by the group order of B, which leaves only their small-order part,
  // and prints one of order 2, one of order 4 and two different ones of order 8, in this sequence.
  std::istringstream in(tessil_test::python_output(kEdwardsPy, "smallorder\n"));
  std::vector<Point> out;
  std::string x, y;
  while (in >> x >> y) out.push_back(point_hex(x, y));
  EXPECT_EQ(out.size(), 4u);
  return out;
}

// P + Q in affine coordinates, by the (tested) portable addition and the inverse.
Point affine_sum(const Point& P, const Point& Q) {
  const Ext p = extended(P, Fe{1, 0, 0, 0}), q = extended(Q, Fe{1, 0, 0, 0});
  Ext r{};
  edwards25519_epadd_alt(r.data(), p.data(), q.data());
  uint64_t zi[4];
  // The affine result is X/Z and Y/Z; T is not needed any more. The products are reduced, so the
  // sum can be fed to the helpers like a decoded point.
  inv_p25519_alt(zi, r.data() + 8);
  Point out{};
  mul_p25519_alt(out.data(), r.data(), zi);
  mul_p25519_alt(out.data() + 4, r.data() + 4, zi);
  return out;
}

// Adds modulo 2^256, dropping the last carry. The uses below stay under 2^256: eight times the
// group order is only slightly above 2^255.
Scalar add_scalar(const Scalar& a, const Scalar& b) {
  Scalar r;
  uint64_t c = 0;
  for (int l = 0; l < 4; l++) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a[l]) + b[l] + c;
    r[l] = static_cast<uint64_t>(t);
    c = static_cast<uint64_t>(t >> 64);
  }
  return r;
}

TEST(VerifiedEdwards25519Double, AgainstTheOracle) {
  std::mt19937_64 rng(1117);
  const auto forms = runnable_double_forms();
  const Scalar n{n_25519[0], n_25519[1], n_25519[2], n_25519[3]};
  // Eight times the group order, by three doublings. The recoding subtracts this value from large
  // scalars. It multiplies any point of the curve to the neutral element, small-order parts
  // included, whereas the group order alone does so only in the subgroup of B.
  const Scalar n8 = [&] {
    Scalar r = n;
    for (int k = 0; k < 3; k++) r = add_scalar(r, r);
    return r;
  }();
  auto random_scalar = [&] {
    Scalar s;
    for (auto& l : s) l = rng();
    return s;
  };
  // Grouped around the switch in the recoding, which happens when the top limb exceeds 2^63. 2^255
  // + 2^192 - 1 is the largest scalar with the ordinary bias and 2^255 + 2^192 the smallest with
  // the other one. n8 itself has the top limb 2^63 and stays on the ordinary side; adding 2^192 -
  // 1 to it carries into the top limb and moves it just over the switch.
  const std::vector<Scalar> special = {
      Scalar{}, {1, 0, 0, 0}, n, n8, {~0ull, ~0ull, ~0ull, ~0ull},
      {rng(), rng(), rng(), 0x8000000000000000}, {rng(), rng(), rng(), 0x8000000000000001},
      {~0ull, ~0ull, ~0ull, 0x8000000000000000}, {0, 0, 0, 0x8000000000000001},
      add_scalar(n8, {~0ull, ~0ull, ~0ull, 0})};
  const auto small = small_order_points();
  std::vector<Point> points = {Point{0, 0, 0, 0, 1, 0, 0, 0}};
  // Points with a small-order part are needed here: for them a reduction of the scalar by the
  // wrong multiple of the group order changes the result, while on points in the subgroup of B it
  // would go unnoticed.
  for (const Point& s : small) points.push_back(s);
  for (int i = 0; i < 60; i++) points.push_back(random_point(rng));
  // The decoded random points are of mixed order (a small-order component) but for about one in
  // eight; a point of order 8 plus one of them makes one more for certain.
  points.push_back(affine_sum(points.back(), small[2]));
  std::ostringstream lines;
  size_t cases = 0;
  for (size_t i = 0; i < points.size() * 6; i++) {
    const Point& P = points[i % points.size()];
    // The two selections run at different rates, so special scalars meet random ones and, when i
    // is a multiple of 6, each other: i = 0 pairs 0 with n8, i = 6 pairs n with a scalar whose top
    // limb is just above 2^63.
    const Scalar s = i % 3 == 0 ? special[(i / 3) % special.size()] : random_scalar();
    const Scalar b = i % 2 == 0 ? special[(i / 2 + 3) % special.size()] : random_scalar();
    const Point r = double_mul(forms[0], s, P, b);
    for (size_t f = 1; f < forms.size(); f++) {
      ASSERT_EQ(double_mul(forms[f], s, P, b), r) << forms[f].name;
    }
    lines << limbs_hex(s.data(), 4) << ' ' << hx(P.data()) << ' ' << hx(P.data() + 4) << ' '
          << limbs_hex(b.data(), 4) << ' ' << hx(r.data()) << ' ' << hx(r.data() + 4) << '\n';
    cases++;
  }
  tessil_test::run_oracle(kEdwardsPy, lines.str(), cases);
}

TEST(VerifiedEdwards25519Double, EdgeRows) {
  std::mt19937_64 rng(33117);
  const Point neutral{0, 0, 0, 0, 1, 0, 0, 0};
  const Scalar zero{};
  Point B{};
  edwards25519_scalarmulbase_alt(B.data(), Scalar{1, 0, 0, 0}.data());
  // -B with equal scalars makes the two halves cancel, so the additions must cope with a sum that
  // ends in the neutral element.
  const Point minus_b = negate(B);
  for (const DoubleForm& f : runnable_double_forms()) {
    SCOPED_TRACE(f.name);
    const Point P = random_point(rng);
    EXPECT_EQ(double_mul(f, zero, P, zero), neutral);
    for (int i = 0; i < 10; i++) {
      Scalar s, b;
      for (auto& l : s) l = rng();
      for (auto& l : b) l = rng();
      // scalar 0: limb for limb the base-point multiplication.
      Point want{};
      edwards25519_scalarmulbase_alt(want.data(), b.data());
      // Equality limb for limb is expected because both routines return fully reduced affine
      // coordinates.
      EXPECT_EQ(double_mul(f, zero, P, b), want);
      // P = (0, 1): bscalar·B; P = -B with equal scalars: the neutral element.
      EXPECT_EQ(double_mul(f, s, neutral, b), want);
      EXPECT_EQ(double_mul(f, b, minus_b, b), neutral);
      // scalar 1, bscalar 0: P itself, reduced.
      EXPECT_EQ(double_mul(f, Scalar{1, 0, 0, 0}, P, zero), P);
      // Unreduced coordinates: x + p and y + p where they fit; (2p, 2^256 - 37) for (0, 1).
      const Point r = double_mul(f, s, P, b);
      Point up = P;
      for (int c = 0; c < 2; c++) {
        // Adding p is possible only while the coordinate is below 2^255; then the sum is below
        // 2^256 and the dropped carry is 0.
        if (up[4 * c + 3] >> 63) continue;
        uint64_t carry = 0;
        for (int l = 0; l < 4; l++) {
          const unsigned __int128 t =
              static_cast<unsigned __int128>(up[4 * c + l]) + kPrime[l] + carry;
          up[4 * c + l] = static_cast<uint64_t>(t);
          carry = static_cast<uint64_t>(t >> 64);
        }
      }
      EXPECT_EQ(double_mul(f, s, up, b), r);
      // x = 2^256 - 38 = 2p stands for 0 and y = 2^256 - 37 = 2p + 1 for 1, so this is the neutral
      // element with coordinates that must be brought below 2p first. Only b·B remains, which is
      // the value of want.
      const Point wide{~0ull - 37, ~0ull, ~0ull, ~0ull, ~0ull - 36, ~0ull, ~0ull, ~0ull};
      EXPECT_EQ(double_mul(f, s, wide, b), want);
    }
    // res at the address of each input.
    Scalar s, b;
    for (auto& l : s) l = rng();
    for (auto& l : b) l = rng();
    const Point want = double_mul(f, s, P, b);
    // The result takes eight limbs, so the scalars are first placed in the lower half of a full
    // array: a overlaps the scalar of P, c the scalar of B, and d the point itself.
    Point a{}, c{}, d = P;
    std::memcpy(a.data(), s.data(), 32);
    f.fn(a.data(), a.data(), P.data(), b.data());
    std::memcpy(c.data(), b.data(), 32);
    f.fn(c.data(), s.data(), P.data(), c.data());
    f.fn(d.data(), s.data(), d.data(), b.data());
    EXPECT_EQ(a, want);
    EXPECT_EQ(c, want);
    EXPECT_EQ(d, want);
  }
}

TEST(VerifiedEdwards25519Double, BothFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(117);
  for (int i = 0; i < 300; i++) {
    Scalar s, b;
    for (auto& l : s) l = rng();
    for (auto& l : b) l = rng();
    Point P;
    for (auto& l : P) l = rng();  // not a point: the forms still agree
    // Odd rounds replace the random limbs with a real curve point, so both valid and meaningless
    // inputs are compared.
    if (i % 2) P = random_point(rng);
    Point x{}, y{};
    edwards25519_scalarmuldouble(x.data(), s.data(), P.data(), b.data());
    edwards25519_scalarmuldouble_alt(y.data(), s.data(), P.data(), b.data());
    ASSERT_EQ(x, y);
  }
}

// ---- Ed25519 composed from this layer's routines and SHA-512 ----

struct Model {
  BaseForm base;
  DoubleForm dbl;
};
std::vector<Model> runnable_models() {
  const auto b = runnable_base_forms();
  const auto d = runnable_double_forms();
  std::vector<Model> out;
  // Pairs by index, which is correct because both lists have alt first and add mulx under the same
  // condition; the two members of a model are then of the same form.
  for (size_t i = 0; i < b.size(); i++) out.push_back({b[i], d[i]});
  return out;
}
// Feeds the parts to SHA-512 one after the other, so the digest is that of their concatenation.
// The 64 bytes are read as eight little-endian limbs, the byte order RFC 8032 prescribes, and
// reduced modulo the group order. The list holds bare pointers, so the buffers must live until the
// call returns.
Scalar hash_mod_n(std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  for (const auto& [p, n] : parts) SHA512_Update(&ctx, p, n);
  uint64_t h[8];
  SHA512_Final(reinterpret_cast<uint8_t*>(h), &ctx);
  Scalar r;
  bignum_mod_n25519(r.data(), 8, h);
  return r;
}
std::string scalar_bytes_hex(const Scalar& s) {
  return to_hex(reinterpret_cast<const uint8_t*>(s.data()), 32);
}
// RFC 8032 signing: a and the prefix from SHA-512 of the seed, r = H(prefix || M) mod n,
// R = encode(r·B), k = H(R || A || M) mod n, S = k·a + r mod n.
std::string model_sign(const Model& m, const tessil_test::Bytes& seed, const tessil_test::Bytes& msg,
                       std::string* pub_out = nullptr) {
  uint8_t h[64];
  SHA512(seed.data(), 32, h);
  h[0] &= 248;
  h[31] = static_cast<uint8_t>((h[31] & 127) | 64);
  Scalar a;
  std::memcpy(a.data(), h, 32);
  Enc pub{}, R{};
  edwards25519_encode(pub.data(), base_mul(m.base, a).data());
  // The second half of the seed's hash is the prefix. It makes r depend on the key and the message
  // without any random input, so the signature can be compared bit for bit with the vectors.
  const Scalar r = hash_mod_n({{h + 32, 32}, {msg.data(), msg.size()}});
  edwards25519_encode(R.data(), base_mul(m.base, r).data());
  const Scalar k = hash_mod_n({{R.data(), 32}, {pub.data(), 32}, {msg.data(), msg.size()}});
  Scalar S;
  // a goes in as clamped, above the group order; the combined multiply and add reduces the result,
  // so S comes out below the order, as verification demands.
  bignum_madd_n25519_selector(S.data(), k.data(), a.data(), r.data());
  // The public key is a by-product of signing, because it enters the hash for k; callers that do
  // not want it leave the pointer null.
  if (pub_out != nullptr) *pub_out = to_hex(pub.data(), 32);
  return to_hex(R.data(), 32) + scalar_bytes_hex(S);
}
// The caller-side verification: a 64-byte signature with S below n, a decodable public key, and
// encode(S·B - k·A) equal to R.
bool model_verify(const Model& m, const tessil_test::Bytes& pub, const tessil_test::Bytes& msg,
                  const tessil_test::Bytes& sig) {
  // The lengths are checked first because the copies and the decoder below read fixed numbers of
  // bytes.
  if (pub.size() != 32 || sig.size() != 64) return false;
  Scalar S;
  std::memcpy(S.data(), sig.data() + 32, 32);
  bool below = false;
  // Compares from the highest limb and decides at the first difference. If all limbs are equal the
  // flag stays false, so S equal to the group order is refused as well.
  for (int l = 3; l >= 0; l--) {
    if (S[l] != n_25519[l]) {
      below = S[l] < n_25519[l];
      break;
    }
  }
  if (!below) return false;
  Point A{};
  if (edwards25519_decode_selector(A.data(), pub.data()) != 0) return false;
  // Works on the first four limbs alone, which negates x and leaves y as it is: A becomes -A. The
  // double multiplication, which only adds, then yields S·B - k·A.
  bignum_neg_p25519(A.data(), A.data());
  const Scalar k = hash_mod_n({{sig.data(), 32}, {pub.data(), 32}, {msg.data(), msg.size()}});
  Point res{};
  m.dbl.fn(res.data(), k.data(), A.data(), S.data());
  Enc enc{};
  edwards25519_encode(enc.data(), res.data());
  // R is compared as bytes and is not decoded. The encoder sees reduced coordinates, so a
  // non-canonical or off-curve R cannot match and needs no check of its own.
  return std::memcmp(enc.data(), sig.data(), 32) == 0;
}

// Every line of python3-cryptography-vectors' sign.input (RFC 8032 section 7.1's tests 1, 2, 3
// and 1024 among them) and the section's SHA(abc) test: signed bit for bit and verified.
TEST(VerifiedEdwards25519Double, Ed25519ModelSignsAndVerifiesTheVectors) {
  std::ifstream in(tessil_test::crypto_vectors_dir() + "/asymmetric/Ed25519/sign.input");
  ASSERT_TRUE(in.good());
  std::string line;
  size_t n = 0;
  const auto models = runnable_models();
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // seed || pub : pub : message : signature || message :
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ':')) f.push_back(part);
    ASSERT_GE(f.size(), 4u);
    // The first field is the seed followed by the public key, and the fourth is the signature
    // followed by the message, so the leading 64 and 128 digits are cut out.
    const auto seed = from_hex(f[0].substr(0, 64));
    const auto msg = from_hex(f[2]);
    const std::string sig = f[3].substr(0, 128);
    for (const Model& m : models) {
      std::string pub;
      ASSERT_EQ(model_sign(m, seed, msg, &pub), sig) << m.base.name << " line " << n;
      ASSERT_EQ(pub, f[1]);
      ASSERT_TRUE(model_verify(m, from_hex(f[1]), msg, from_hex(sig))) << n;
      // A changed message, R or S fails.
      auto bad = from_hex(sig);
      // The line number picks the byte, so the 1024 lines go 16 times through all 64 positions:
      // bytes 0 to 31 damage R and bytes 32 to 63 damage S.
      bad[n % 64] ^= 0x01;
      ASSERT_FALSE(model_verify(m, from_hex(f[1]), msg, bad)) << n;
      auto msg2 = msg;
      // One zero byte at the end gives a longer message with the same beginning, which must not
      // verify under the old signature.
      msg2.push_back(0);
      ASSERT_FALSE(model_verify(m, from_hex(f[1]), msg2, from_hex(sig))) << n;
    }
    n++;
  }
  EXPECT_EQ(n, 1024u);
  // RFC 8032's SHA(abc) test: the 64-byte message SHA-512("abc").
  uint8_t abc_hash[64];
  SHA512(reinterpret_cast<const uint8_t*>("abc"), 3, abc_hash);
  const tessil_test::Bytes abc(abc_hash, abc_hash + 64);
  const std::string abc_sig =
      "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
      "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704";
  for (const Model& m : models) {
    std::string pub;
    EXPECT_EQ(model_sign(m, from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"),
                         abc, &pub),
              abc_sig);
    EXPECT_EQ(pub, "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    EXPECT_TRUE(model_verify(m, from_hex(pub), abc, from_hex(abc_sig)));
  }
}

// Wycheproof's verdicts through the model: S of n or more and non-canonical or off-curve R or
// keys are refused by the caller-side rules and the comparison of encodings.
TEST(VerifiedEdwards25519Double, Ed25519ModelWycheproof) {
  const auto doc = tessil_test::read_wycheproof("ed25519_test.json");
  size_t n = 0;
  for (const Model& m : runnable_models()) {
    for (const auto& g : doc["testGroups"]) {
      const auto pub = from_hex(g["publicKey"]["pk"].get<std::string>());
      for (const auto& t : g["tests"]) {
        // Any verdict other than "valid" counts as a refusal, so the model has to be strict in
        // every doubtful case.
        const bool valid = t["result"] == "valid";
        EXPECT_EQ(model_verify(m, pub, from_hex(t["msg"]), from_hex(t["sig"])), valid)
            << m.base.name << " tcId " << t["tcId"] << ' ' << t["comment"];
        // Counts each test once per model, so the total grows with the number of forms; the floor
        // below only guards against an empty or badly read file.
        n++;
      }
    }
  }
  EXPECT_GE(n, 150u);
}

// openssl pkeyutl -rawin in both directions on random messages: its signatures equal the
// model's (Ed25519 signing is deterministic) and verify in the model; the model's verify in
// openssl. Two openssl runs a message take about a minute and a half for 1000 messages here, so
// the normal run takes 100 and the CTest entry tessil.ed25519_openssl (label tessil_slow, with
// TESSIL_SLOW_TESTS set) the full 1000.
TEST(VerifiedEdwards25519Double, Ed25519ModelAgainstOpenssl) {
  const int count = std::getenv("TESSIL_SLOW_TESTS") != nullptr ? 1000 : 100;
  std::mt19937_64 rng(25519);
  // The last model is the mulx one where the CPU can run it and the alt one otherwise.
  const Model m = runnable_models().back();
  tessil_test::Bytes seed(32);
  for (auto& b : seed) b = static_cast<uint8_t>(rng());
  std::ostringstream lines;
  std::string pub;
  std::vector<tessil_test::Bytes> msgs;
  std::vector<std::string> sigs;
  // The script takes the first line as the seed and each later line as a message and its
  // signature, so the seed has to be written before the loop. One key serves for all messages, and
  // pub gets the same value in every round.
  lines << to_hex(seed.data(), 32) << '\n';
  for (int i = 0; i < count; i++) {
    tessil_test::Bytes msg(1 + rng() % 200);  // openssl reads no empty raw input
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    sigs.push_back(model_sign(m, seed, msg, &pub));
    msgs.push_back(msg);
    lines << to_hex(msg) << ' ' << sigs.back() << '\n';
  }
  // Three workers run the OpenSSL processes side by side. The map call returns results in input
  // order, so line i of the output belongs to message i, which the loop below depends on.
  const std::string out = tessil_test::python_output(R"PY(
import os, shutil, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
lines = [l for l in open(sys.argv[1]).read().split('\n') if l]
d = tempfile.mkdtemp()
key, pubf = os.path.join(d, 'k.pem'), os.path.join(d, 'p.pem')
k = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(lines[0]))
open(key, 'wb').write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
open(pubf, 'wb').write(k.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
def one(item):
    i, line = item
    m, ours = line.split()
    msgf, sigf = os.path.join(d, 'm%d' % i), os.path.join(d, 's%d' % i)
    open(msgf, 'wb').write(bytes.fromhex(m))
    theirs = subprocess.run(['openssl', 'pkeyutl', '-sign', '-rawin', '-inkey', key, '-in', msgf],
                            check=True, capture_output=True).stdout.hex()
    open(sigf, 'wb').write(bytes.fromhex(ours))
    r = subprocess.run(['openssl', 'pkeyutl', '-verify', '-rawin', '-pubin', '-inkey', pubf,
                        '-in', msgf, '-sigfile', sigf], capture_output=True)
    return theirs + (' ok' if r.returncode == 0 else ' refused')
with ThreadPoolExecutor(3) as pool:
    for out in pool.map(one, enumerate(lines[1:])):
        print(out)
shutil.rmtree(d)
)PY",
                                                     lines.str());
  std::istringstream res(out);
  std::string theirs, verdict;
  size_t i = 0;
  while (res >> theirs >> verdict) {
    // Stops before the arrays are indexed if there are more output lines than messages; the count
    // after the loop catches too few.
    ASSERT_LT(i, msgs.size());
    EXPECT_EQ(verdict, "ok") << i;
    EXPECT_EQ(theirs, sigs[i]) << i;
    EXPECT_TRUE(model_verify(m, from_hex(pub), msgs[i], from_hex(theirs))) << i;
    i++;
  }
  EXPECT_EQ(i, static_cast<size_t>(count));
}

TEST(DispatchVerifiedEdwards25519, ScalarmuldoubleSelectorEqualsTheRoutine) {
  std::mt19937_64 rng(17);
  const Point P = random_point(rng);
  const Scalar s = {rng(), rng(), rng(), rng()}, b = {rng(), rng(), rng(), rng()};
  Point x{}, y{}, want{};
  edwards25519_scalarmuldouble_selector(x.data(), s.data(), P.data(), b.data());
  edwards25519_scalarmuldouble_selector(y.data(), s.data(), P.data(), b.data());
  edwards25519_scalarmuldouble_alt(want.data(), s.data(), P.data(), b.data());
  EXPECT_EQ(x, want);
  EXPECT_EQ(y, want);
}

TEST(ConstantTimeVerifiedEdwards25519, Scalarmuldouble) {
  std::mt19937_64 rng(4);
  const Point points[4] = {Point{0, 0, 0, 0, 1, 0, 0, 0}, random_point(rng), random_point(rng),
                           Point{~0ull - 37, ~0ull, ~0ull, ~0ull, ~0ull - 36, ~0ull, ~0ull, ~0ull}};
  // Scalars 1 and 2 have a top limb above 2^63 and use the second recoding bias; 0 and 3 use the
  // first. Since b takes the entry 3 - i, both scalars of a round are on the same side: rounds 0
  // and 3 on the ordinary one, rounds 1 and 2 on the other.
  const Scalar scalars[4] = {Scalar{},
                             {~0ull, ~0ull, ~0ull, ~0ull},
                             {0, 0, 0, 0x8000000000000001},
                             {0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 1}};
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    for (const DoubleForm& f : runnable_double_forms()) {
      Scalar s = scalars[i], b = scalars[3 - i];
      Point P = points[i], r{};
      tessil_test::ct_secret(s.data(), 32);
      tessil_test::ct_secret(b.data(), 32);
      // The point is marked secret along with both scalars, so the table built from it and the
      // reduction of its coordinates are covered too. The fourth point has coordinates of 2p and
      // 2p + 1, which go through that reduction.
      tessil_test::ct_secret(P.data(), sizeof P);
      f.fn(r.data(), s.data(), P.data(), b.data());
      tessil_test::ct_public(r.data(), sizeof r);
      tessil_test::ct_public(s.data(), 32);
      tessil_test::ct_public(b.data(), 32);
      tessil_test::ct_public(P.data(), sizeof P);
    }
  }
}

}  // namespace
