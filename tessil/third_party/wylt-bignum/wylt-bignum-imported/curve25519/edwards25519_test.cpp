#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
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
std::vector<DecodeForm> runnable_decode_forms() {
  std::vector<DecodeForm> forms{{"alt", edwards25519_decode_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", edwards25519_decode});
  return forms;
}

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
    e[i] = static_cast<uint8_t>(std::stoul(y_hex.substr(62 - 2 * i, 2), nullptr, 16));
  }
  if (sign) e[31] |= 0x80;
  return e;
}
std::string hx(const uint64_t* v) { return limbs_hex(v, 4); }

const std::string kP = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
const std::string kI = "2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0";
const std::string kPMinusI = "547cdb7fb03e20f4d4b2ff66c2042858d0bce7f952d01b873b11e4d8b5f15f3d";
std::string small_hex(uint64_t v) {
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
      if (r.status == 0) {
        EXPECT_EQ(hx(z.data()), r.x) << r.y;
      }
      EXPECT_EQ(hx(z.data() + 4), r.y);
    }
    // Every y from p to 2^255 - 1, both signs: rejected, y given back unreduced.
    for (uint64_t j = 0; j < 19; j++) {
      std::string y = kP;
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
  EXPECT_EQ(to_hex(e.data(), 32), "05" + std::string(62, '0'));
  // y's bit 255 is replaced by the sign of x, either way.
  p[3] = 0, p[0] = 1, p[7] = 0x8000000000000000;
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
  std::mt19937_64 rng(8032);
  const auto forms = runnable_decode_forms();
  std::ostringstream lines;
  constexpr int kCases = 20000;
  int valid = 0;
  for (int i = 0; i < kCases; i++) {
    Enc e;
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    if (i % 1000 == 1) e[31] |= 0x7f, std::memset(e.data() + 1, 0xff, 30);  // y near 2^255
    Point z{};
    const uint64_t status = forms[0].fn(z.data(), e.data());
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
  EXPECT_GT(valid, kCases / 3);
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
    keys.push_back(line.substr(129, 64));
    lines++;
  }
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
      ASSERT_EQ(to_hex(back.data(), 32), k) << f.name;
    }
  }
}

TEST(VerifiedEdwards25519Codec, BothDecodeFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(1155);
  for (int i = 0; i < 3000; i++) {
    Enc e;
    for (auto& b : e) b = static_cast<uint8_t>(rng());
    if (i < 40) {  // y near p and 2^255 and near 0, both signs
      std::memset(e.data(), i < 20 ? 0xff : 0, 32);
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
  const Enc inputs[4] = {
      enc_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
      enc_of("7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0", true),
      enc_of(small_hex(2), false),  // (4 - 1)/(4d + 1) is not a square
      enc_of(small_hex(1), true)};
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    for (const DecodeForm& f : runnable_decode_forms()) {
      Enc e = inputs[i];
      Point z{};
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

}  // namespace
