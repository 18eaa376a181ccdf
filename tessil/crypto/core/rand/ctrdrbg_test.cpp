/*
 * Checks the CTR_DRBG in four ways: its precomputed initial mask against AES run directly and
 * through the openssl command line, whole call sequences against a Python model, its limits and
 * refusals, and its output blocks against single-block encryptions. The helpers build a seeded
 * state and encrypt one block under a state's key. Because a state is a plain value, the tests
 * copy it before a call and compare or reuse the copy afterwards. Random inputs come from fixed
 * seeds, so a failing case can be repeated.
 */
#include "tessil/crypto/core/rand/ctrdrbg.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil {
inline namespace v1_0_0 {
// Repeats the declaration from the source file, since the header does not offer the mask; the
// namespaces must match for it to link.
extern const uint8_t kInitMask[CTR_DRBG_ENTROPY_LEN];
}
}  // namespace tessil

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns void.
// With the default argument the personalization length is 0.
CTR_DRBG_STATE seeded(const Bytes& entropy, const Bytes& pers = {}) {
  CTR_DRBG_STATE d;
  EXPECT_EQ(CTR_DRBG_init(&d, entropy.data(), pers.data(), pers.size()), 1);
  return d;
}

// Encrypts with the state's own key schedule and block function and leaves its V alone, so
// expected output can be worked out beside the generator.
Bytes encrypt(const CTR_DRBG_STATE& d, const uint8_t block[16]) {
  Bytes out(16);
  d.block(block, out.data(), &d.ks);
  return out;
}

TEST(CtrDrbg, InitMaskIsTheZeroKeyEncryptionOfOneTwoThree) {
  AES_KEY k;
  const uint8_t zero[32] = {};
  ASSERT_EQ(AES_set_encrypt_key(zero, 256, &k), 0);
  Bytes blocks(48, 0);
  // Setting the last byte of each 16-byte block writes 1, 2 and 3 as big-endian values.
  blocks[15] = 1;
  blocks[31] = 2;
  blocks[47] = 3;
  Bytes mine(48);
  for (int i = 0; i < 3; i++) AES_encrypt(&blocks[16 * i], &mine[16 * i], &k);
  EXPECT_EQ(to_hex(kInitMask, 48), to_hex(mine));
  EXPECT_EQ(to_hex(kInitMask, 48),
            to_hex(tessil_test::openssl_cli({"enc", "-aes-256-ecb", "-nopad", "-K", std::string(64, '0')}, blocks)));
  // Zero entropy and no personalisation: K and V are the mask's two parts.
  const CTR_DRBG_STATE d = seeded(Bytes(48, 0));
  // The first 32 bytes of the mask become the key and the last 16 become V. The key is checked
  // through its schedule below, as the state does not keep the key itself.
  EXPECT_EQ(to_hex(d.counter, 16), to_hex(kInitMask + 32, 16));
  AES_KEY want;
  ASSERT_EQ(AES_set_encrypt_key(kInitMask, 256, &want), 0);
  EXPECT_EQ(0, std::memcmp(&d.ks, &want, sizeof want));
  EXPECT_EQ(d.reseed_counter, 1u);
}

// Cases in the shape of the ACVP ctrDRBG groups (AES-256, no derivation function): instantiate,
// reseed, two generates with additional input; the second output is compared, here against an
// independent implementation over python3-cryptography's AES.
TEST(CtrDrbg, AgreesWithAnIndependentImplementation) {
  std::mt19937_64 rng(61);
  std::ostringstream cases;
  struct Case {
    Bytes entropy, pers, reseed_entropy, reseed_add, add1, add2;
    size_t out_len;
  };
  std::vector<Case> ours;
  for (int i = 0; i < 40; i++) {
    // Braced initializers are evaluated left to right, so the draws from rng come in a fixed
    // order. The optional inputs are 0 to 48 bytes long, which covers both the empty and the
    // full-length case, and the output is 1 to 300 bytes.
    Case c{tessil_test::random_bytes(rng, 48),     tessil_test::random_bytes(rng, rng() % 49),
           tessil_test::random_bytes(rng, 48),     tessil_test::random_bytes(rng, rng() % 49),
           tessil_test::random_bytes(rng, rng() % 49), tessil_test::random_bytes(rng, rng() % 49),
           size_t(1 + rng() % 300)};
    // An empty field is written as "-", since the script splits each line on whitespace and would
    // otherwise lose the field and shift the rest.
    auto h = [](const Bytes& b) { return b.empty() ? std::string("-") : to_hex(b); };
    cases << h(c.entropy) << " " << h(c.pers) << " " << h(c.reseed_entropy) << " " << h(c.reseed_add)
          << " " << h(c.add1) << " " << h(c.add2) << " " << c.out_len << "\n";
    ours.push_back(c);
  }
  // The model makes one block at a time and steps the counter before each, without the chunking of
  // the C++ code. It skips the update before the output when there is no additional input, but
  // runs the closing one regardless.
  const std::string text = tessil_test::python_output(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "def enc(k, b):\n"
      "  e = Cipher(algorithms.AES(k), modes.ECB()).encryptor(); return e.update(b) + e.finalize()\n"
      "def inc(v): return v[:12] + ((int.from_bytes(v[12:], 'big') + 1) % 2**32).to_bytes(4, 'big')\n"
      "def update(k, v, data):\n"
      "  t = b''\n"
      "  for _ in range(3):\n"
      "    v = inc(v); t += enc(k, v)\n"
      "  data = data + bytes(48 - len(data))\n"
      "  t = bytes(a ^ b for a, b in zip(t, data)); return t[:32], t[32:]\n"
      "def gen(k, v, n, add):\n"
      "  if add: k, v = update(k, v, add)\n"
      "  out = b''\n"
      "  while len(out) < n:\n"
      "    v = inc(v); out += enc(k, v)\n"
      "  k, v = update(k, v, add); return k, v, out[:n]\n"
      "for line in open(sys.argv[1]):\n"
      "  f = line.split(); b = [bytes.fromhex('' if x == '-' else x) for x in f[:6]]; n = int(f[6])\n"
      "  e, p, re, ra, a1, a2 = b\n"
      "  k, v = update(bytes(32), bytes(16), bytes(x ^ y for x, y in zip(e, p + bytes(48 - len(p)))))\n"
      "  k, v = update(k, v, bytes(x ^ y for x, y in zip(re, ra + bytes(48 - len(ra)))))\n"
      "  k, v, _ = gen(k, v, n, a1)\n"
      "  k, v, out = gen(k, v, n, a2)\n"
      "  print(out.hex())\n",
      cases.str());
  std::istringstream lines(text);
  for (const auto& c : ours) {
    std::string theirs;
    // Stops the test if the script printed fewer lines than there are cases.
    ASSERT_TRUE(lines >> theirs);
    CTR_DRBG_STATE d = seeded(c.entropy, c.pers);
    ASSERT_EQ(CTR_DRBG_reseed(&d, c.reseed_entropy.data(), c.reseed_add.data(), c.reseed_add.size()), 1);
    Bytes out(c.out_len);
    ASSERT_EQ(CTR_DRBG_generate(&d, out.data(), out.size(), c.add1.data(), c.add1.size()), 1);
    // Overwrites the first output, so only the second is compared; it still depends on the first
    // call through the key and V that call left behind.
    ASSERT_EQ(CTR_DRBG_generate(&d, out.data(), out.size(), c.add2.data(), c.add2.size()), 1);
    EXPECT_EQ(to_hex(out), theirs);
    // The reseed set the count to 1 and the two generates raised it to 3.
    EXPECT_EQ(d.reseed_counter, 3u);
  }
}

TEST(CtrDrbg, LimitsAndRefusalsLeaveTheInstanceUntouched) {
  std::mt19937_64 rng(62);
  const Bytes entropy = tessil_test::random_bytes(rng, 48);
  CTR_DRBG_STATE d = seeded(entropy);
  // One byte more than a single call may return, so the refused request would still have room.
  Bytes big(65537);
  // 0 bytes: the closing update still runs and the counter still grows.
  CTR_DRBG_STATE before = d;
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 0, nullptr, 0), 1);
  EXPECT_EQ(d.reseed_counter, 2u);
  EXPECT_NE(0, std::memcmp(d.counter, before.counter, 16));
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 65536, nullptr, 0), 1);
  before = d;
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 65537, nullptr, 0), 0);
  // Comparing the whole state shows that a refused call moved neither the key, V nor the count.
  EXPECT_EQ(0, std::memcmp(&d, &before, sizeof d));
  const Bytes add48(48, 7), add49(49, 7);
  // 49 bytes is one above the limit for additional input; the same call with 48 succeeds below.
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 16, add49.data(), 49), 0);
  EXPECT_EQ(CTR_DRBG_reseed(&d, entropy.data(), add49.data(), 49), 0);
  EXPECT_EQ(0, std::memcmp(&d, &before, sizeof d));
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 16, add48.data(), 48), 1);
  EXPECT_EQ(CTR_DRBG_reseed(&d, entropy.data(), add48.data(), 48), 1);
  EXPECT_EQ(d.reseed_counter, 1u);
  CTR_DRBG_STATE fresh;
  EXPECT_EQ(CTR_DRBG_init(&fresh, entropy.data(), add49.data(), 49), 0);
  // Overlap of the personalisation or additional input with the entropy.
  Bytes buf = tessil_test::random_bytes(rng, 96);
  // The entropy covers offsets 0 to 47 and the personalization 40 to 55, so they share eight
  // bytes.
  EXPECT_EQ(CTR_DRBG_init(&fresh, buf.data(), buf.data() + 40, 16), 0);
  // Here the personalization comes first, at offsets 0 to 40, and shares only byte 40 with the
  // entropy.
  EXPECT_EQ(CTR_DRBG_init(&fresh, buf.data() + 40, buf.data(), 41), 0);
  // Adjacent buffers are accepted: the entropy ends at offset 47 and the personalization begins at
  // 48.
  EXPECT_EQ(CTR_DRBG_init(&fresh, buf.data(), buf.data() + 48, 16), 1);
  EXPECT_EQ(CTR_DRBG_init(&fresh, buf.data(), nullptr, 0), 1);
  before = fresh;
  EXPECT_EQ(CTR_DRBG_reseed(&fresh, buf.data(), buf.data() + 47, 2), 0);
  EXPECT_EQ(0, std::memcmp(&fresh, &before, sizeof fresh));
  // The reseed limit: 2^48 still generates, then nothing until a reseed.
  d.reseed_counter = uint64_t{1} << 48;
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 16, nullptr, 0), 1);
  // The limit is tested before the call and the count raised after it, so the last permitted call
  // leaves it one above the limit.
  EXPECT_EQ(d.reseed_counter, (uint64_t{1} << 48) + 1);
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 16, nullptr, 0), 0);
  // A reseed is still accepted past the limit and sets the count back to 1.
  EXPECT_EQ(CTR_DRBG_reseed(&d, entropy.data(), nullptr, 0), 1);
  EXPECT_EQ(CTR_DRBG_generate(&d, big.data(), 16, nullptr, 0), 1);
  CTR_DRBG_clear(&d);
  EXPECT_EQ(d.reseed_counter, 0u);
}

TEST(CtrDrbg, OutputBlocksFollowTheCounterInItsLastFourBytes) {
  std::mt19937_64 rng(63);
  CTR_DRBG_STATE d = seeded(tessil_test::random_bytes(rng, 48));
  // 20 bytes: E(V+1) and the first 4 bytes of E(V+2).
  uint8_t v[16];
  std::memcpy(v, d.counter, 16);
  // Generate changes the key before it returns, so the expected blocks need this copy of the state
  // from before the call.
  const CTR_DRBG_STATE keyed = d;
  Bytes out(20);
  ASSERT_EQ(CTR_DRBG_generate(&d, out.data(), 20, nullptr, 0), 1);
  // Steps the counter with arithmetic of its own, so the expected values do not rest on the code
  // being tested.
  auto add = [](uint8_t* c, uint32_t n) {
    uint32_t x = uint32_t(c[12]) << 24 | uint32_t(c[13]) << 16 | uint32_t(c[14]) << 8 | c[15];
    x += n;
    c[12] = uint8_t(x >> 24);
    c[13] = uint8_t(x >> 16);
    c[14] = uint8_t(x >> 8);
    c[15] = uint8_t(x);
  };
  add(v, 1);
  EXPECT_EQ(to_hex(out.data(), 16), to_hex(encrypt(keyed, v)));
  // The second block uses V+2; only 4 of its 16 bytes are output.
  add(v, 1);
  EXPECT_EQ(to_hex(out.data() + 16, 4), to_hex(encrypt(keyed, v).data(), 4));
  // FF FF FF FF increments to 00 00 00 00, the first twelve bytes unchanged.
  CTR_DRBG_STATE w = seeded(tessil_test::random_bytes(rng, 48));
  // Puts the counter at its maximum, so the first increment inside generate has to wrap.
  for (int i = 12; i < 16; i++) w.counter[i] = 0xff;
  uint8_t wrapped[16];
  std::memcpy(wrapped, w.counter, 16);
  std::memset(wrapped + 12, 0, 4);
  const CTR_DRBG_STATE wk = w;
  Bytes two(48);
  ASSERT_EQ(CTR_DRBG_generate(&w, two.data(), 48, nullptr, 0), 1);
  EXPECT_EQ(to_hex(two.data(), 16), to_hex(encrypt(wk, wrapped)));
  // The first block used counter 0, so the third, at output offset 32, uses 2.
  add(wrapped, 2);
  EXPECT_EQ(to_hex(two.data() + 32, 16), to_hex(encrypt(wk, wrapped)));
}

}  // namespace
