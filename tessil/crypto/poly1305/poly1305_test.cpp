/*
 * Checks the Poly1305 MAC against three separate sources of tags: RFC vectors read from a file, a
 * 64-bit-limb implementation written here, and the openssl command line. tag_in_pieces drives
 * init, update and finish over a chosen split of the message and a chosen alignment of the state;
 * the tests compare its tag in hex with the expected one. One test looks inside the state to see
 * when the vector mode starts, and the last one lets valgrind watch how key and message bytes are
 * used.
 */
#include "tessil/crypto/poly1305/poly1305.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstring>
#include <random>
#include <vector>

#include "tessil/crypto/poly1305/internal.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;
using u128_t = unsigned __int128;

// A plain radix-2^64 reference.
Bytes reference(const Bytes& key, const Bytes& msg) {
  uint64_t r0, r1, s0, s1;
  std::memcpy(&r0, &key[0], 8);
  std::memcpy(&r1, &key[8], 8);
  std::memcpy(&s0, &key[16], 8);
  std::memcpy(&s1, &key[24], 8);
  // Clamping keeps r0 and r1 below 2^60, so the sums of two products in d1 and d2 below fit in 128
  // bits.
  r0 &= 0x0ffffffc0fffffff;
  r1 &= 0x0ffffffc0ffffffc;
  uint64_t h0 = 0, h1 = 0, h2 = 0;
  // An empty message skips the loop, leaves h at zero and so gives s as the tag.
  for (size_t off = 0; off < msg.size(); off += 16) {
    uint8_t b[17] = {};
    const size_t n = std::min<size_t>(16, msg.size() - off);
    std::memcpy(b, &msg[off], n);
    // The marker byte sits just past the data: a full block puts it in b[16], worth 2^128 and
    // added to h2, while a 5-byte tail puts it in b[5], worth 2^40 inside m0.
    b[n] = 1;
    uint64_t m0, m1;
    std::memcpy(&m0, b, 8);
    std::memcpy(&m1, b + 8, 8);
    u128_t t = u128_t(h0) + m0;
    h0 = uint64_t(t);
    t = u128_t(h1) + m1 + uint64_t(t >> 64);
    h1 = uint64_t(t);
    h2 += uint64_t(t >> 64) + b[16];
    // h * r, h2 small.
    const u128_t d0 = u128_t(h0) * r0;
    const u128_t d1 = u128_t(h0) * r1 + u128_t(h1) * r0;
    const u128_t d2 = u128_t(h1) * r1 + u128_t(h2) * r0;
    // h2 stays at a few units and r1 is below 2^60, so 64 bits hold this product.
    const uint64_t d3 = h2 * r1;
    uint64_t t0 = uint64_t(d0);
    u128_t c = (d0 >> 64) + uint64_t(d1);
    uint64_t t1 = uint64_t(c);
    c = (c >> 64) + (d1 >> 64) + uint64_t(d2);
    uint64_t t2 = uint64_t(c);
    uint64_t t3 = uint64_t(c >> 64) + uint64_t(d2 >> 64) + d3;
    // Reduce: h = t mod 2^130 + 5 * (t >> 130).
    h0 = t0;
    h1 = t1;
    h2 = t2 & 3;
    // Clearing the low two bits of the limbs above 2^128 leaves 4q, where q = t >> 130. Adding it,
    // and then the same number shifted right by two, adds 5q without a multiplication. With t2 =
    // 13 and t3 = 0: h2 = 1, q0 = 12, p0 = 3, and 12 + 3 = 5 * 3.
    const uint64_t q0 = (t2 & ~uint64_t{3}) | 0, q1 = t3;  // 4 * (t >> 130)
    u128_t a = u128_t(h0) + q0;
    h0 = uint64_t(a);
    a = u128_t(h1) + q1 + uint64_t(a >> 64);
    h1 = uint64_t(a);
    h2 += uint64_t(a >> 64);
    const uint64_t p0 = (q0 >> 2) | (q1 << 62), p1 = q1 >> 2;
    a = u128_t(h0) + p0;
    h0 = uint64_t(a);
    a = u128_t(h1) + p1 + uint64_t(a >> 64);
    h1 = uint64_t(a);
    h2 += uint64_t(a >> 64);
  }
  // Final reduction.
  u128_t g = u128_t(h0) + 5;
  uint64_t g0 = uint64_t(g);
  g = u128_t(h1) + uint64_t(g >> 64);
  uint64_t g1 = uint64_t(g);
  uint64_t g2 = h2 + uint64_t(g >> 64);
  // Bit 130 of h + 5 is set exactly when h >= p = 2^130 - 5, and then the low limbs of g are h -
  // p. For h = p, g is 2^130, g2 is 4 and h becomes 0. h2 needs no update because the tag uses
  // just the low 128 bits.
  if (g2 >> 2) {
    h0 = g0;
    h1 = g1;
  }
  u128_t t = u128_t(h0) + s0;
  h0 = uint64_t(t);
  // The carry out of the top limb is dropped: the tag is (h + s) mod 2^128.
  h1 = h1 + s1 + uint64_t(t >> 64);
  Bytes out(16);
  std::memcpy(&out[0], &h0, 8);
  std::memcpy(&out[8], &h1, 8);
  return out;
}

// Makes one update per entry of `pieces`, then one more for whatever remains; an empty list hands
// over the whole message at once. `offset` moves the state inside the 64-byte-aligned storage and
// may be at most 64, which still leaves it 512 bytes.
Bytes tag_in_pieces(const Bytes& key, const Bytes& msg, const std::vector<size_t>& pieces,
                    size_t offset = 0) {
  alignas(64) uint8_t storage[512 + 64];
  auto* state = reinterpret_cast<poly1305_state*>(storage + offset);
  CRYPTO_poly1305_init(state, key.data());
  size_t off = 0, i = 0;
  // The second condition keeps zero-length pieces going to update even after the message is used
  // up. For 128 bytes, {100, 0, 28} gives updates of 100, 0 and 28, and {50} gives 50 and 78.
  while (off < msg.size() || i < pieces.size()) {
    const size_t n = i < pieces.size() ? std::min(pieces[i], msg.size() - off) : msg.size() - off;
    CRYPTO_poly1305_update(state, msg.data() + off, n);
    off += n;
    i++;
    if (i > pieces.size() && off >= msg.size()) break;
  }
  Bytes mac(16);
  CRYPTO_poly1305_finish(state, mac.data());
  return mac;
}

TEST(Poly1305, RfcVectors) {
  int checked = 0;
  for (const auto& r : tessil_test::read_rsp("poly1305/rfc7539.txt")) {
    EXPECT_EQ(to_hex(tag_in_pieces(tessil_test::field_bytes(r, "KEY"), tessil_test::field_bytes(r, "MSG"), {})), to_hex(tessil_test::field_bytes(r, "TAG"))) << r.at("COUNT");
    checked++;
  }
  // Without this floor, a vector file that yields no records would pass.
  EXPECT_GE(checked, 10);
}

TEST(Poly1305, EveryLengthMatchesAPlainReference) {
  std::mt19937_64 rng(41);
  for (size_t len = 0; len <= 300; len++) {
    const Bytes key = tessil_test::random_bytes(rng, 32), msg = tessil_test::random_bytes(rng, len);
    EXPECT_EQ(to_hex(tag_in_pieces(key, msg, {})), to_hex(reference(key, msg))) << len;
  }
  // Limbs near their limits: all-ones keys and messages.
  const Bytes ones(32, 0xff);
  // Clamping turns the all-ones key into the largest possible r, and s = 2^128 - 1 makes the final
  // addition wrap for any nonzero h.
  for (const size_t len : {16u, 64u, 1000u, 4096u}) {
    const Bytes msg(len, 0xff);
    EXPECT_EQ(to_hex(tag_in_pieces(ones, msg, {})), to_hex(reference(ones, msg))) << len;
  }
}

TEST(Poly1305, SplitsGiveTheOneCallTag) {
  std::mt19937_64 rng(42);
  const Bytes key = tessil_test::random_bytes(rng, 32);
  const Bytes msg = tessil_test::random_bytes(rng, 128);
  const std::string whole = to_hex(tag_in_pieces(key, msg, {}));
  // Both splits pass the 32-byte mark, once in the middle of an update and once with a full 32
  // bytes already waiting.
  EXPECT_EQ(to_hex(tag_in_pieces(key, Bytes(msg.begin(), msg.begin() + 33), {31, 2})),
            to_hex(reference(key, Bytes(msg.begin(), msg.begin() + 33))));
  EXPECT_EQ(to_hex(tag_in_pieces(key, Bytes(msg.begin(), msg.begin() + 33), {32, 1})),
            to_hex(reference(key, Bytes(msg.begin(), msg.begin() + 33))));
  EXPECT_EQ(to_hex(tag_in_pieces(key, msg, {63, 1, 64})), whole);
  EXPECT_EQ(to_hex(tag_in_pieces(key, msg, {100, 0, 28})), whole);
  std::vector<size_t> bytes(128, 1);
  EXPECT_EQ(to_hex(tag_in_pieces(key, msg, bytes)), whole);
  for (size_t offset = 0; offset < 64; offset++) {
    EXPECT_EQ(to_hex(tag_in_pieces(key, msg, {50}, offset)), whole) << offset;
  }
}

// Pins the switch itself: 32 bytes just wait in the buffer, and the 33rd byte sets `started`,
// consumes those 32 and stays behind as the one leftover. The tags alone would not show a moved
// threshold.
TEST(Poly1305, ThirtyTwoBytesStayScalarAndThirtyThreeStartTheVectorMode) {
  alignas(64) poly1305_state state;
  const Bytes key(32, 3), msg(33, 4);
  CRYPTO_poly1305_init(&state, key.data());
  CRYPTO_poly1305_update(&state, msg.data(), 32);
  EXPECT_EQ(poly1305_aligned_state(&state)->started, 0u);
  EXPECT_EQ(poly1305_aligned_state(&state)->leftover, 32u);
  CRYPTO_poly1305_update(&state, msg.data() + 32, 1);
  EXPECT_EQ(poly1305_aligned_state(&state)->started, 1u);
  EXPECT_EQ(poly1305_aligned_state(&state)->leftover, 1u);
  // The empty message gives s.
  const Bytes k = from_hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  EXPECT_EQ(to_hex(tag_in_pieces(k, {}, {})), "0103808afb0db2fd4abff6af4149f51b");
}

TEST(Poly1305Openssl, AgreesWithTheCommandLine) {
  std::mt19937_64 rng(43);
  for (int trial = 0; trial < 3; trial++) {
    const Bytes key = tessil_test::random_bytes(rng, 32), msg = tessil_test::random_bytes(rng, 1 + rng() % 2000);
    const Bytes mac = tessil_test::openssl_cli({"mac", "-binary", "-macopt", "hexkey:" + to_hex(key), "Poly1305"}, msg);
    EXPECT_EQ(to_hex(tag_in_pieces(key, msg, {})), to_hex(mac));
  }
}

// Under valgrind, memcheck reports a conditional jump or an address that depends on bytes marked
// undefined, so that report is the result here and no tag is compared. `len` stays defined because
// the code may branch on it. The bytes are marked defined again before the next round.
TEST(ConstantTimePoly1305, InitUpdateFinish) {
  for (const size_t len : {0u, 20u, 32u, 100u, 200u}) {
    uint8_t key[32], msg[200], mac[16];
    std::memset(key, 0x7d, sizeof key);
    std::memset(msg, 0x21, sizeof msg);
    alignas(64) poly1305_state state;
    (void)VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(msg, sizeof msg);
    CRYPTO_poly1305_init(&state, key);
    CRYPTO_poly1305_update(&state, msg, len);
    CRYPTO_poly1305_finish(&state, mac);
    (void)VALGRIND_MAKE_MEM_DEFINED(mac, sizeof mac);
    (void)VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
    (void)VALGRIND_MAKE_MEM_DEFINED(msg, sizeof msg);
  }
}

}  // namespace
