/*
 * Checks X25519 and its base-point variant, in a portable and a MULX form, against published
 * vectors, Python's cryptography package, the openssl command and one another. Two helpers list
 * the forms this processor can execute and the form-by-form tests loop over that list, so without
 * the needed instructions the MULX form is not exercised. Keys travel as 32-byte little-endian
 * arrays and are mostly compared as hex, which keeps failures readable. Other tests recompute the
 * generated Edwards tables, inspect the working area after its wipe, and mark inputs secret for
 * constant-time runs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The implementation header is compiled into this test as well, with the portable steps, so that
// WorkingAreaIsZeroAfterReturn can instantiate its templates with a hook of its own.
#define TESSIL_X25519_STEPS p25519_alt
#define TESSIL_X25519_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/x25519_impl.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using Key = std::array<uint8_t, 32>;
using X25519 = void (*)(uint8_t*, const uint8_t*, const uint8_t*);

struct Form {
  const char* name;
  X25519 fn;
};

using X25519Base = void (*)(uint8_t*, const uint8_t*);
// Carries the ladder of the same form beside the base-point routine, so a test can get the
// expected value as ladder(scalar, 9).
struct BaseForm {
  const char* name;
  X25519Base fn;
  X25519 ladder;
};
std::vector<BaseForm> runnable_base_forms() {
  std::vector<BaseForm> forms{{"alt", curve25519_x25519base_byte_alt, curve25519_x25519_byte_alt}};
  // The MULX entry is added only where the processor can execute it, since calling it elsewhere
  // could fault. The portable form is therefore always at index 0, which EqualsTheLadderAtNine
  // relies on for its reference.
  if (tessil_test::mulx_runnable()) {
    forms.push_back({"mulx", curve25519_x25519base_byte, curve25519_x25519_byte});
  }
  return forms;
}

std::vector<Form> runnable_forms() {
  std::vector<Form> forms{{"alt", curve25519_x25519_byte_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", curve25519_x25519_byte});
  return forms;
}

// The text must decode to at least 32 bytes, that is 64 hex digits, because the copy length is
// fixed and not checked against the decoded size.
Key key(const std::string& hex) {
  Key k{};
  const Bytes b = from_hex(hex);
  std::memcpy(k.data(), b.data(), 32);
  return k;
}
std::string hex(const Key& k) { return to_hex(k.data(), 32); }

Key run(const Form& f, const Key& scalar, const Key& point) {
  Key out{};
  f.fn(out.data(), scalar.data(), point.data());
  return out;
}

TEST(VerifiedX25519, Rfc7748Vectors) {
  const auto cases = tessil_test::rsp_counted_cases("asymmetric/X25519/rfc7748.txt");
  // An exact count, and fatal, so a vector file that parses to nothing cannot pass by leaving the
  // loops below empty.
  ASSERT_EQ(cases.size(), 3u);
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    for (const auto& c : cases) {
      EXPECT_EQ(hex(run(f, key(tessil_test::rsp_value(c, "INPUT_SCALAR")),
                        key(tessil_test::rsp_value(c, "INPUT_U")))),
                tessil_test::rsp_value(c, "OUTPUT_U"));
    }
    // Section 6.1: the two public keys from the base point and the shared secret both ways.
    const Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // Little-endian 9, the base point's u-coordinate: the byte 09 and 62 zero digits make the 64
    // digits key() needs.
    const Key nine = key("09" + std::string(62, '0'));
    const Key alice_public = run(f, alice, nine), bob_public = run(f, bob, nine);
    EXPECT_EQ(hex(alice_public), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Both sides must reach one secret: alice times bob's public key and bob times alice's are the
    // same multiple of the base point.
    EXPECT_EQ(hex(run(f, alice, bob_public)), shared);
    EXPECT_EQ(hex(run(f, bob, alice_public)), shared);
    // Section 5.2's iterations: k = X25519(k, u), u = the old k, from k = u = 9.
    Key k = nine, u = nine;
    for (int i = 1; i <= 1000; i++) {
      const Key r = run(f, k, u);
      // The order matters: r is computed from the old k and u, then u takes the old k before k is
      // overwritten. Swapping the two assignments would make u equal the new k.
      u = k;
      k = r;
      if (i == 1) {
        EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
      }
    }
    // The value after all 1000 rounds. Each round feeds the next, so one wrong output anywhere in
    // the chain would carry through to this comparison.
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
  }
}

// Section 5.2's million iterations, run by the CTest entry tessil.x25519_million (label
// tessil_slow) with TESSIL_SLOW_TESTS set; skipped otherwise.
TEST(VerifiedX25519, MillionIterations) {
  // Only the presence of the variable counts, not its value: setting it to 0 still runs the test.
  if (std::getenv("TESSIL_SLOW_TESTS") == nullptr) {
    GTEST_SKIP() << "slow: set TESSIL_SLOW_TESTS (run by tessil.x25519_million)";
  }
  const auto forms = runnable_forms();
  // The last entry is the MULX form where it can run and the portable one otherwise, so a single
  // run covers just one form.
  const Form& f = forms.back();
  Key k = key("09" + std::string(62, '0')), u = k;
  for (int i = 0; i < 1000000; i++) {
    const Key r = run(f, k, u);
    u = k;
    k = r;
  }
  EXPECT_EQ(hex(k), "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424") << f.name;
}

// Every case at the raw level: low-order and twist points give their listed outputs, all-zero
// ones included (the routine refuses nothing).
TEST(VerifiedX25519, Wycheproof) {
  const auto doc = tessil_test::read_wycheproof("x25519_test.json");
  size_t n = 0;
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    for (const auto& group : doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        EXPECT_EQ(hex(run(f, key(t["private"]), key(t["public"]))), t["shared"].get<std::string>())
            << "tcId " << t["tcId"];
        n++;
      }
    }
  }
  // n adds up over the forms, so with two forms each case counts twice. The lower bound keeps a
  // file that yields no cases from passing on empty loops.
  EXPECT_GE(n, 518u);
}

// Random pairs against python3-cryptography, which refuses an all-zero result: exactly where
// this routine returns zeros, it must raise.
TEST(VerifiedX25519, RandomPairsAgainstPythonCryptography) {
  // A fixed seed makes the pairs the same on each run, so a failing pair can be reproduced.
  std::mt19937_64 rng(7748);
  std::ostringstream lines;
  constexpr int kPairs = 10000;
  const auto forms = runnable_forms();
  for (int i = 0; i < kPairs; i++) {
    Key s, u;
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    for (auto& b : u) b = static_cast<uint8_t>(rng());
    // Hits i = 0, 500, ..., 9500, so 20 of the 10000 pairs. Random points would practically never
    // give an all-zero result, and the script's refusal branch would then go untested.
    if (i % 500 == 0) u = key(std::string(64, '0'));  // u = 0: all zeros
    const Key r = run(forms[0], s, u);
    // The other forms are compared with forms[0] here, so the Python side needs to see only one
    // result per pair.
    for (size_t j = 1; j < forms.size(); j++) ASSERT_EQ(hex(run(forms[j], s, u)), hex(r));
    lines << hex(s) << ' ' << hex(u) << ' ' << hex(r) << '\n';
  }
  // A ValueError becomes 32 zero bytes, so a refusal agrees only with a zero result from this
  // routine. In the other direction, a zero result where Python returns a secret is counted as
  // failed. Only the first 10 mismatches are printed, but all are counted.
  const std::string script = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
checked = failed = 0
for line in open(sys.argv[1]):
    s, u, r = line.split()
    try:
        got = X25519PrivateKey.from_private_bytes(bytes.fromhex(s)).exchange(
            X25519PublicKey.from_public_bytes(bytes.fromhex(u))).hex()
    except ValueError:
        got = '00' * 32
    checked += 1
    if got != r:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), got)
print('checked', checked, 'failed', failed)
)PY";
  tessil_test::run_oracle(script, lines.str(), kPairs);
}

// openssl pkeyutl -derive on a few pairs, from keys written as PEM by python3-cryptography.
TEST(VerifiedX25519, OpensslPkeyutlDerive) {
  // Each output line holds the raw scalar, the peer's raw public key and the secret openssl
  // derived, all in hex. The generator is seeded, and check=True turns a failing openssl call into
  // a Python exception instead of an empty secret.
  const std::string out = tessil_test::python_output(R"PY(
import os, random, shutil, subprocess, sys, tempfile
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
rnd = random.Random(25519)
d = tempfile.mkdtemp()
raw = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)
for i in range(100):
    sa = bytes(rnd.randrange(256) for _ in range(32))
    a = X25519PrivateKey.from_private_bytes(sa)
    b = X25519PrivateKey.from_private_bytes(bytes(rnd.randrange(256) for _ in range(32)))
    ka, kb = os.path.join(d, 'a.pem'), os.path.join(d, 'b.pem')
    open(ka, 'wb').write(a.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    open(kb, 'wb').write(b.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    shared = subprocess.run(['openssl', 'pkeyutl', '-derive', '-inkey', ka, '-peerkey', kb], check=True, capture_output=True).stdout
    print(sa.hex(), b.public_key().public_bytes(*raw).hex(), shared.hex())
shutil.rmtree(d)
)PY",
                                                     "");
  std::istringstream in(out);
  std::string s, u, r;
  int n = 0;
  while (in >> s >> u >> r) {
    for (const Form& f : runnable_forms()) EXPECT_EQ(hex(run(f, key(s), key(u))), r) << f.name;
    n++;
  }
  // The loop ends quietly at the end of the output, so without this count a script that printed
  // too little would pass.
  EXPECT_EQ(n, 100);
}

TEST(VerifiedX25519, UnreadBitsUnreducedPointsAndSmallOrder) {
  std::mt19937_64 rng(3);
  // p = 2^255 - 19 in little-endian: the low byte is 256 - 19 = 237 = 0xed, and the top byte 0x7f
  // leaves bit 255 clear.
  const Key p = key("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    for (int i = 0; i < 20; i++) {
      Key s, u;
      for (auto& b : s) b = static_cast<uint8_t>(rng());
      for (auto& b : u) b = static_cast<uint8_t>(rng());
      const Key r = run(f, s, u);
      EXPECT_LT(r[31], 0x80);  // below p: the top bit is 0
      // RFC 7748 clears scalar bits 0, 1, 2 and 255 and sets bit 254, so flipping one of them must
      // not change the result. Bit 254, for example, is byte 31 with mask 1 << 6 = 0x40.
      for (int bit : {0, 1, 2, 254, 255}) {
        Key s2 = s;
        s2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        EXPECT_EQ(hex(run(f, s2, u)), hex(r)) << "scalar bit " << bit;
      }
      Key u2 = u;
      // Bit 255 of the point is to be ignored on input, so the flipped copy has to give the same
      // result.
      u2[31] ^= 0x80;
      EXPECT_EQ(hex(run(f, s, u2)), hex(r)) << "point bit 255";
      // p + 5 acts as 5, p as 0; values up to 2^255 - 1 as themselves less p.
      for (uint8_t k : {0, 5, 18}) {
        Key up = p, small{};
        // Adding to the low byte alone is enough because no carry arises: 0xed + 18 = 0xff, which
        // makes the whole value 2^255 - 1, the largest that fits in 255 bits. A larger k would
        // wrap the byte and no longer mean p + k.
        up[0] = static_cast<uint8_t>(up[0] + k);
        small[0] = k;
        EXPECT_EQ(hex(run(f, s, up)), hex(run(f, s, small))) << int(k);
      }
    }
    // The all-zero scalar is n = 2^254, 32 × 0xff is n = 2^255 - 8.
    const Key u = key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    Key n254{}, nmax{}, ff;
    // Bit 254 is byte 31, bit 6, as 31 * 8 + 6 = 254.
    n254[31] = 0x40;
    for (int i = 0; i < 32; i++) nmax[i] = 0xff;
    // Clamping applied by hand to 32 bytes of 0xff: 0xf8 drops bits 0 to 2 and 0x7f drops bit 255,
    // leaving 2^255 - 8.
    nmax[0] = 0xf8;
    nmax[31] = 0x7f;
    ff.fill(0xff);
    EXPECT_EQ(hex(run(f, Key{}, u)), hex(run(f, n254, u)));
    EXPECT_EQ(hex(run(f, ff, u)), hex(run(f, nmax, u)));
    // Points of order 1, 2, 4 and 8 give zeros for every scalar.
    const Key zero{};
    Key p_minus_1 = p;
    // No borrow is needed, since the low byte goes from 0xed to 0xec; the value is p - 1, that is
    // -1 in the field.
    p_minus_1[0] = static_cast<uint8_t>(p_minus_1[0] - 1);
    for (const Key& small : {zero, key("01" + std::string(62, '0')), p_minus_1,
                             key("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
                             key("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157")}) {
      for (int i = 0; i < 4; i++) {
        Key s;
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        // A clamped scalar is a multiple of 8, so it takes a point whose order divides 8 to the
        // neutral element, which X25519 encodes as zero. Four random scalars per point show that
        // the result does not depend on the scalar.
        EXPECT_EQ(hex(run(f, s, small)), std::string(64, '0')) << hex(small);
      }
    }
  }
}

TEST(VerifiedX25519, ResultMayBeAnInput) {
  const Key s = key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const Key u = key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  for (const Form& f : runnable_forms()) {
    const Key want = run(f, s, u);
    Key a = s, b = u;
    // First the result overwrites the scalar, then, on the next line, the point. A routine that
    // wrote its output before it had finished reading either input would fail one of the two
    // comparisons.
    f.fn(a.data(), a.data(), u.data());
    f.fn(b.data(), s.data(), b.data());
    EXPECT_EQ(a, want) << f.name;
    EXPECT_EQ(b, want) << f.name;
    // The 4-limb names are the same routines.
    uint64_t r[4], sl[4], ul[4];
    // Plain byte copies suffice, because the 4-limb functions view their limbs as bytes again
    // without reordering them.
    std::memcpy(sl, s.data(), 32);
    std::memcpy(ul, u.data(), 32);
    (f.fn == curve25519_x25519_byte_alt ? curve25519_x25519_alt : curve25519_x25519)(r, sl, ul);
    EXPECT_EQ(0, std::memcmp(r, want.data(), 32)) << f.name;
  }
}

Key base(const BaseForm& f, const Key& scalar) {
  Key out{};
  f.fn(out.data(), scalar.data());
  return out;
}

TEST(VerifiedX25519Base, EqualsTheLadderAtNine) {
  std::mt19937_64 rng(9);
  const Key nine = key("09" + std::string(62, '0'));
  const auto forms = runnable_base_forms();
  for (int i = 0; i < 10000; i++) {
    Key s;
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    Key want{};
    // The portable ladder is the reference for each base-point form, so the MULX base routine is
    // checked against code that shares neither its steps nor its method.
    forms[0].ladder(want.data(), s.data(), nine.data());
    for (const BaseForm& f : forms) {
      const Key r = base(f, s);
      ASSERT_EQ(hex(r), hex(want)) << f.name << " " << hex(s);
      ASSERT_LT(r[31], 0x80);
      // Zero cannot occur for a base-point multiple: a clamped scalar is 8m with 2^251 <= m <
      // 2^252, and the base point's prime order is slightly above 2^252, so it never divides the
      // scalar.
      ASSERT_NE(r, Key{});
    }
  }
}

TEST(VerifiedX25519Base, EdgeScalarsAndPublicKeys) {
  const Key nine = key("09" + std::string(62, '0'));
  for (const BaseForm& f : runnable_base_forms()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(hex(base(f, key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(base(f, key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"))),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    Key n254{}, nmax, ff, want{};
    n254[31] = 0x40;
    nmax.fill(0xff);
    nmax[0] = 0xf8;
    nmax[31] = 0x7f;
    ff.fill(0xff);
    // The ladder gets the scalar already clamped while the base-point routine gets the raw one,
    // all zeros here and all 0xff below. Equal results show that the base-point routine clamps for
    // itself.
    f.ladder(want.data(), n254.data(), nine.data());
    EXPECT_EQ(hex(base(f, Key{})), hex(want));
    f.ladder(want.data(), nmax.data(), nine.data());
    EXPECT_EQ(hex(base(f, ff)), hex(want));
    const Key s = key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    const Key r = base(f, s);
    for (int bit : {0, 1, 2, 254, 255}) {
      Key s2 = s;
      s2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      EXPECT_EQ(hex(base(f, s2)), hex(r)) << bit;
    }
    Key same = s;
    // The scalar buffer is also the result buffer, so the scalar must be read fully before the
    // output is stored.
    f.fn(same.data(), same.data());
    EXPECT_EQ(same, r);
    uint64_t rl[4], sl[4];
    std::memcpy(sl, s.data(), 32);
    (f.fn == curve25519_x25519base_byte_alt ? curve25519_x25519base_alt : curve25519_x25519base)(rl, sl);
    EXPECT_EQ(0, std::memcmp(rl, r.data(), 32));
  }
}

// Writes one 4-limb field element per line, so limbs should be a multiple of 4. The script takes
// lines under 64 characters as table names and the others as numbers, which works because an
// element prints as 64 digits.
std::string table_text(const uint64_t* t, size_t limbs) {
  std::string out;
  for (size_t i = 0; i < limbs; i += 4) out += tessil_test::limbs_hex(t + i, 4) + "\n";
  return out;
}

// Every entry of the generated tables recomputed by other Edwards arithmetic: projective
// extended coordinates, the doubling and addition formulas of Hisil et al., a ladder of doublings
// for the powers of two, and the base point from its y alone.
TEST(VerifiedX25519Base, GeneratedTablesRecomputed) {
  // 6048 limbs are 63 blocks of 8 points of 3 coordinates of 4 limbs. Entry k of block j, both
  // from 0, is (k + 1) * 2^(4j) * B in sbgtable and 16 times that in gtable. A 12-limb start point
  // is x, y, x*y, and the last table is the 8 points B to 8B.
  std::string text = "0g\n" + table_text(tessil::edwards25519_0g, 12) + "8g\n" +
                     table_text(edwards25519_8g, 12) + "gtable\n" +
                     table_text(edwards25519_gtable, 6048) + "sb0g\n" +
                     table_text(edwards25519_scalarmulbase_0g, 12) + "sb251g\n" +
                     table_text(edwards25519_scalarmulbase_251g, 12) + "sbgtable\n" +
                     table_text(edwards25519_scalarmulbase_gtable, 6048) + "table\n" +
                     table_text(edwards25519_scalarmuldouble_table, 96);
  // The expected lists are compared whole, so a wrong value, an absent table or a wrong number of
  // entries is reported under the table's name. Only full agreement prints ok.
  const std::string out = tessil_test::python_output(R"PY(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
# B: y = 4/5, x the even root of (y^2 - 1)/(d y^2 + 1), by Tonelli-Shanks-free exponent 2^252 - 3.
y = 4 * pow(5, p - 2, p) % p
u, v = (y * y - 1) % p, (d * y * y + 1) % p
x = u * pow(v, 3, p) * pow(u * pow(v, 7, p), (p - 5) // 8, p) % p
if (v * x * x - u) % p:
    x = x * pow(2, (p - 1) // 4, p) % p
if x % 2:
    x = p - x
B = (x, y, 1, x * y % p)
def add(P, Q):  # extended coordinates, a = -1
    X1, Y1, Z1, T1 = P; X2, Y2, Z2, T2 = Q
    A = (Y1 - X1) * (Y2 - X2) % p; Bv = (Y1 + X1) * (Y2 + X2) % p
    C = 2 * d * T1 * T2 % p; D = 2 * Z1 * Z2 % p
    E, F, G, H = Bv - A, D - C, D + C, Bv + A
    return (E * F % p, G * H % p, F * G % p, E * H % p)
def dbl(P):
    X1, Y1, Z1, _ = P
    A = X1 * X1 % p; Bv = Y1 * Y1 % p; C = 2 * Z1 * Z1 % p; H = A + Bv
    E = H - (X1 + Y1) ** 2; G = A - Bv; F = C + G
    return (E * F % p, G * H % p, F * G % p, E * H % p)
def affine(P):
    zi = pow(P[2], p - 2, p)
    return P[0] * zi % p, P[1] * zi % p
def pow2(k):
    P = B
    for _ in range(k):
        P = dbl(P)
    return P
def start(P):
    x, y = affine(P)
    return [x, y, x * y % p]
def tpoint(P):
    x, y = affine(P)
    return [(y - x) % p, (y + x) % p, 2 * d * x * y % p]
def blocks(shift):
    out = []
    for j in range(63):
        base = pow2(4 * j + shift)
        P = base
        for k in range(8):
            out += tpoint(P)
            P = add(P, base)
    return out
want = {'0g': start(pow2(254)), '8g': start(add(pow2(254), pow2(3))), 'gtable': blocks(4),
        'sb0g': [0, 1, 0], 'sb251g': start(pow2(251)), 'sbgtable': blocks(0)}
tab, P = [], B
for k in range(8):
    tab += tpoint(P)
    P = add(P, B)
want['table'] = tab
got, name = {}, None
for line in open(sys.argv[1]):
    line = line.strip()
    if len(line) < 64:
        name = line; got[name] = []
    else:
        got[name].append(int(line, 16))
bad = [n for n in want if want[n] != got.get(n)]
print('ok' if not bad else 'mismatch ' + ' '.join(bad))
)PY",
                                                     text);
  EXPECT_EQ(out, "ok\n");
  // The telling rows.
  EXPECT_EQ(tessil_test::limbs_hex(tessil::edwards25519_0g, 4),
            "055f070d6c15fb0d96c033b175f5e2c810ede0fb19fb128f251037f7cf4e861d");
  // The lowest limb of y - x for 16B, the first point of the first block.
  EXPECT_EQ(edwards25519_gtable[0], 0x7ec851ca553e2df3u);
  EXPECT_EQ(tessil_test::limbs_hex(edwards25519_scalarmulbase_251g, 4),
            "03dec05fa937adb1796e9d70e892ae0f4636b0b2f1e35444525f946d7c7220e7");
  // Limbs 8 to 11 of a table point hold 2d*x*y, so this row is that coordinate of B itself.
  EXPECT_EQ(tessil_test::limbs_hex(edwards25519_scalarmulbase_gtable + 8, 4),
            "6f117b689f0c65a85a1b7dcbdd43598c26d9e823ccaac49eabc91205877aaa68");
  // Blocks 0 to 61 of the X25519 table are blocks 1 to 62 of the base-point multiplication's.
  EXPECT_EQ(0, std::memcmp(edwards25519_gtable, edwards25519_scalarmulbase_gtable + 96,
                           62 * 96 * sizeof(uint64_t)));
  // Block 0 of the base-point table holds B to 8B, the same 8 points the double multiplication
  // uses, hence 8 * 12 = 96 equal limbs.
  EXPECT_EQ(0, std::memcmp(edwards25519_scalarmuldouble_table, edwards25519_scalarmulbase_gtable,
                           96 * sizeof(uint64_t)));
}

// The working area is wiped before return: the portable routines compiled here with a hook that
// sees the area after the wipe.
size_t g_wiped_bytes = 0;
// Both counters only grow inside the hook, so a test has to reset them before it starts.
size_t g_nonzero_bytes = 0;
// Passed as a template argument to the routines; wiped() is handed the area and its size in bytes.
// It adds to the counters instead of asserting, so one check at the end covers several calls.
struct CheckWiped {
  static void wiped(const void* area, size_t n) {
    // The volatile reads must really load the memory. With plain reads the compiler could assume
    // the values the wipe is meant to have stored, and the check would prove nothing.
    const auto* b = static_cast<const volatile uint8_t*>(area);
    g_wiped_bytes += n;
    for (size_t i = 0; i < n; i++) g_nonzero_bytes += b[i] != 0;
  }
};

TEST(VerifiedX25519, WorkingAreaIsZeroAfterReturn) {
  g_wiped_bytes = g_nonzero_bytes = 0;
  const Key s = key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const Key u = key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  Key r{}, want{};
  // The hooked instantiation is compared with the ordinary function too, which shows that the area
  // inspected belongs to a computation with the right result.
  tessil::p25519_alt::x25519_ladder<CheckWiped>(r.data(), s.data(), u.data());
  curve25519_x25519_byte_alt(want.data(), s.data(), u.data());
  EXPECT_EQ(r, want);
  tessil::p25519_alt::x25519_base<CheckWiped>(r.data(), s.data());
  curve25519_x25519base_byte_alt(want.data(), s.data());
  EXPECT_EQ(r, want);
  // The Edwards25519 base-point multiplication: the scalar copy and the accumulator too.
  uint64_t n[4], e[8], e_want[8];
  std::memcpy(n, s.data(), 32);
  tessil::p25519_alt::edwards25519_scalarmulbase_impl<CheckWiped>(e, n);
  edwards25519_scalarmulbase_alt(e_want, n);
  EXPECT_EQ(0, std::memcmp(e, e_want, sizeof e));
  // Without this bound the zero count below would also hold if the hook had never been called.
  // More than 3 * 32 * 16 = 1536 bytes must have been reported over the three calls.
  EXPECT_GT(g_wiped_bytes, 3 * 32u * 16);
  EXPECT_EQ(g_nonzero_bytes, 0u);
}

// Under every capability mask: the selector gives the routine's result in whichever form the
// word in force picks.
TEST(DispatchVerifiedX25519, SelectorEqualsTheRoutine) {
  const Key s = key("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d");
  // The last byte, 0x93, has its top bit set, so the expected output also depends on bit 255 of
  // the point being ignored.
  const Key u = key("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493");
  Key a{}, b{};
  curve25519_x25519_byte_selector(a.data(), s.data(), u.data());
  // The repeated call must agree with the first, so a selector whose answer changed between calls
  // would show up here.
  curve25519_x25519_byte_selector(b.data(), s.data(), u.data());
  EXPECT_EQ(hex(a), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
  EXPECT_EQ(a, b);
  Key pub{};
  curve25519_x25519base_byte_selector(
      pub.data(), key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a").data());
  EXPECT_EQ(hex(pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(ConstantTimeVerifiedX25519, ScalarsAndPoints) {
  // The last scalar has only bits 0 and 255 set. Clamping drops both, so it acts like the zero
  // scalar, n = 2^254.
  const Key scalars[4] = {Key{}, key(std::string(64, 'f')),
                          key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                          key("0100000000000000000000000000000000000000000000000000000000000080")};
  // The points take in zero, an ordinary value, all 0xff, which without bit 255 is 2^255 - 1 and
  // so 18 modulo p, and the base point.
  const Key points[4] = {Key{}, key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
                         key(std::string(64, 'f')),
                         key("0900000000000000000000000000000000000000000000000000000000000000")};
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    for (const Form& f : runnable_forms()) {
      // Fresh copies for each form, since the marks are put on these buffers and the shared arrays
      // must stay unmarked.
      Key s = scalars[i], u = points[i], r{};
      tessil_test::ct_secret(s.data(), 32);
      tessil_test::ct_secret(u.data(), 32);
      f.fn(r.data(), s.data(), u.data());
      // The result is derived from marked bytes, so it is released once the call is over. s stays
      // marked, because the base-point routine below must also run on a secret scalar.
      tessil_test::ct_public(r.data(), 32);
      (f.fn == curve25519_x25519_byte_alt ? curve25519_x25519base_byte_alt
                                          : curve25519_x25519base_byte)(r.data(), s.data());
      // The second call has written r from the secret scalar again, so it has to be released
      // again.
      tessil_test::ct_public(r.data(), 32);
      tessil_test::ct_public(s.data(), 32);
      tessil_test::ct_public(u.data(), 32);
    }
  }
}

}  // namespace
