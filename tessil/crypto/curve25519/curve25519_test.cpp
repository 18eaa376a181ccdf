/*
 * Tests the X25519 and Ed25519 entry points against published vectors, Wycheproof cases, a Python
 * reference, python3-cryptography and openssl. Further tests pin the rules of the byte-string
 * layer: clamping, the range of S, the context limits with their exact error pairs, and the
 * refusal of a private key with a foreign public half. The last two run fixed inputs with and
 * without a processor feature, and with keys marked secret. Comparisons with outside programs
 * gather all cases first, run the program, then read the answers in the same order. Many tests
 * also expect an empty error queue, so a call that leaves an error behind can fail a later check.
 */
#include "tessil/crypto/curve25519/curve25519.hpp"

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
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using B32 = std::array<uint8_t, 32>;
using B64 = std::array<uint8_t, 64>;

// Turns hex into an array of exactly N bytes. A wrong length is reported as a failure but does not
// stop the test, so the copy is limited to the shorter size and the rest stays zero.
template <size_t N>
std::array<uint8_t, N> arr(const std::string& hex) {
  std::array<uint8_t, N> out{};
  const Bytes b = from_hex(hex);
  EXPECT_EQ(b.size(), N) << hex;
  std::memcpy(out.data(), b.data(), std::min(N, b.size()));
  return out;
}
template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) {
  return to_hex(a.data(), N);
}

using Errs = std::vector<std::pair<int, int>>;

// RFC 8032 section 7.2 (context "foo" and "bar") and 7.3 (SHA(abc)).
const char* kCtxSeed = "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6";
const char* kCtxPublic = "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292";
const char* kCtxMessage = "f726936d19c800494e3fdaff20b276a8";
const char* kCtxFooSig =
    "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a"
    "8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b21f4b888e4e7edb0d";
const char* kCtxBarSig =
    "fc60d5872fc46b3aa69f8b5b4351d5808f92bcc044606db097abab6dbcb1aee3"
    "216c48e8b3b66431b5b186d1d28f8ee15a5ca2df6668346291c2043d4eb3e90d";
const char* kPhSeed = "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42";
const char* kPhPublic = "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";
const char* kPhSig =
    "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
    "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406";

// Builds the 64-byte key from the seed, so its public half always matches and signing accepts it.
// Tests read the public key from offset 32.
B64 private_from_seed(const std::string& seed_hex) {
  const B32 seed = arr<32>(seed_hex);
  B32 pub{};
  B64 priv{};
  ED25519_keypair_from_seed(pub.data(), priv.data(), seed.data());
  return priv;
}

B64 sha512_of(const Bytes& m) {
  B64 d{};
  SHA512(m.data(), m.size(), d.data());
  return d;
}

// ---- X25519 ----

TEST(Curve25519X25519, Rfc7748Vectors) {
  const auto cases = tessil_test::rsp_counted_cases("asymmetric/X25519/rfc7748.txt");
  // The exact count stops a vector file that yields no cases from passing without a check.
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& c : cases) {
    const B32 k = arr<32>(tessil_test::rsp_value(c, "INPUT_SCALAR"));
    const B32 u = arr<32>(tessil_test::rsp_value(c, "INPUT_U"));
    B32 out{};
    EXPECT_EQ(X25519(out.data(), k.data(), u.data()), 1);
    EXPECT_EQ(hex(out), tessil_test::rsp_value(c, "OUTPUT_U"));
  }
  const B32 alice = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const B32 bob = arr<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  B32 alice_pub{}, bob_pub{}, s1{}, s2{};
  // Each side combines its own private key with the other's public value, and both must reach the
  // same secret.
  X25519_public_from_private(alice_pub.data(), alice.data());
  X25519_public_from_private(bob_pub.data(), bob.data());
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  ASSERT_EQ(X25519(s1.data(), alice.data(), bob_pub.data()), 1);
  ASSERT_EQ(X25519(s2.data(), bob.data(), alice_pub.data()), 1);
  EXPECT_EQ(hex(s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(s1, s2);
  // The caller's key is not clamped in place.
  EXPECT_EQ(hex(alice), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
}

// Every Wycheproof case: an all-zero shared secret (low-order and zero peers) returns 0 with the
// zeros in the buffer and nothing queued; every other case returns 1 with the listed secret.
TEST(Curve25519X25519, Wycheproof) {
  const auto doc = tessil_test::read_wycheproof("x25519_test.json");
  size_t n = 0, zeros = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      const B32 priv = arr<32>(t["private"].get<std::string>());
      const B32 pub = arr<32>(t["public"].get<std::string>());
      const std::string shared = t["shared"].get<std::string>();
      B32 out;
      // The fill shows that zeros found later were written by X25519 and were not there before.
      out.fill(0xaa);
      const int rc = X25519(out.data(), priv.data(), pub.data());
      EXPECT_EQ(hex(out), shared) << t["tcId"];
      // 64 hex zeros are the 32 zero bytes for which the function has to return 0.
      const bool zero = shared == std::string(64, '0');
      EXPECT_EQ(rc, zero ? 0 : 1) << t["tcId"];
      EXPECT_EQ(ERR_peek_error(), 0u);
      zeros += zero;
      n++;
    }
  }
  // The two counts show that the whole file was read and that the all-zero branch was really
  // taken.
  EXPECT_EQ(n, 518u);
  EXPECT_GT(zeros, 10u);
}

TEST(Curve25519X25519, ClampingTopBitAndKeypairForm) {
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937_64 rng(165);
  for (int i = 0; i < 50; i++) {
    const Bytes kb = tessil_test::random_bytes(rng, 32), ub = tessil_test::random_bytes(rng, 32);
    B32 k, u;
    std::memcpy(k.data(), kb.data(), 32);
    std::memcpy(u.data(), ub.data(), 32);
    B32 ref{};
    X25519(ref.data(), k.data(), u.data());
    // Bits 0-2, 254 and 255 of the key and bit 255 of the peer value change nothing.
    for (int variant = 0; variant < 4; variant++) {
      B32 k2 = k, u2 = u, out{};
      // variant + 1 runs from 1 to 4 and flips only bits 0-2; variant << 6 gives 0, 0x40, 0x80 and
      // 0xc0 and flips bits 254 and 255. Variant 3, for example, flips bits 2, 254 and 255 of the
      // key.
      k2[0] ^= static_cast<uint8_t>(variant + 1);
      k2[31] ^= static_cast<uint8_t>(variant << 6);
      // Odd variants also flip the top bit of the peer value, which X25519 masks off before use.
      if (variant & 1) u2[31] ^= 0x80;
      X25519(out.data(), k2.data(), u2.data());
      EXPECT_EQ(out, ref) << variant;
      B32 pub_a{}, pub_b{};
      X25519_public_from_private(pub_a.data(), k.data());
      X25519_public_from_private(pub_b.data(), k2.data());
      EXPECT_EQ(pub_a, pub_b);
    }
    // Stored keys: byte 0 bits 0-2 set, byte 31 bit 7 set and bit 6 clear; the public value is
    // the key's.
    B32 pub{}, priv{}, check{};
    // This key comes from the library's random source, not from rng, so only its form and its
    // match with the public value can be checked.
    X25519_keypair(pub.data(), priv.data());
    EXPECT_EQ(priv[0] & 7, 7);
    EXPECT_EQ(priv[31] & 0xc0, 0x80);
    X25519_public_from_private(check.data(), priv.data());
    EXPECT_EQ(check, pub);
  }
  // An all-zero peer leaves 32 zeros and returns 0 without an error; the output may alias the key.
  B32 k{}, zero{}, out;
  // Any key would do: a zero peer value gives zero whatever the scalar is. The output starts as
  // ones so that the zeros must have been written.
  k[0] = 9;
  out.fill(1);
  EXPECT_EQ(X25519(out.data(), k.data(), zero.data()), 0);
  EXPECT_EQ(out, zero);
  EXPECT_EQ(ERR_peek_error(), 0u);
  B32 alias = arr<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // Works because X25519 copies the scalar before the output is written.
  ASSERT_EQ(X25519(alias.data(), alias.data(),
                   arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c").data()),
            1);
  EXPECT_EQ(hex(alias), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

// ---- Ed25519 ----

TEST(Curve25519Ed25519, SignInputVectors) {
  std::ifstream in(tessil_test::crypto_vectors_dir() + "/asymmetric/Ed25519/sign.input");
  ASSERT_TRUE(in.good());
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ':')) f.push_back(part);
    // The fields used are the seed with the public key, the public key, the message and the
    // signature. The size check guards the indexing below.
    ASSERT_GE(f.size(), 4u);
    const B32 seed = arr<32>(f[0].substr(0, 64));
    const Bytes msg = from_hex(f[2]);
    B32 pub{};
    B64 priv{};
    ED25519_keypair_from_seed(pub.data(), priv.data(), seed.data());
    ASSERT_EQ(hex(pub), f[1]) << n;
    ASSERT_EQ(hex(priv), f[0]) << n;  // seed ‖ public key
    B64 sig{};
    ASSERT_EQ(ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data()), 1);
    // The fourth field is longer than a signature: only its first 128 hex digits, 64 bytes, are
    // compared.
    ASSERT_EQ(hex(sig), f[3].substr(0, 128)) << n;
    ASSERT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), pub.data()), 1) << n;
    B64 bad = sig;
    // The damaged byte moves on with each line, so 1024 lines hit each of the 64 positions 16
    // times. Positions 0-31 change R and 32-63 change S; at byte 63 the flipped bit is one that
    // the range check requires to be zero.
    bad[n % 64] ^= 0x20;
    ASSERT_EQ(ED25519_verify(msg.data(), msg.size(), bad.data(), pub.data()), 0) << n;
    n++;
  }
  // Signatures that merely fail to verify must leave the error queue empty, hence the check after
  // the whole loop.
  EXPECT_EQ(n, 1024u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Curve25519Ed25519, ContextAndPrehashVectors) {
  const B64 priv = private_from_seed(kCtxSeed);
  EXPECT_EQ(to_hex(priv.data() + 32, 32), kCtxPublic);
  const Bytes msg = from_hex(kCtxMessage);
  // Key and message stay the same in both rounds, so the two signatures differ only through the
  // context.
  for (const auto& [ctx, want] : {std::pair{std::string("foo"), kCtxFooSig},
                                  std::pair{std::string("bar"), kCtxBarSig}}) {
    const auto* c = reinterpret_cast<const uint8_t*>(ctx.data());
    B64 sig{};
    ASSERT_EQ(ed25519_sign_internal(ED25519CTX_ALG, sig.data(), msg.data(), msg.size(),
                                    priv.data(), c, ctx.size()),
              1);
    EXPECT_EQ(hex(sig), want);
    EXPECT_EQ(ed25519_verify_internal(ED25519CTX_ALG, msg.data(), msg.size(), sig.data(),
                                      priv.data() + 32, c, ctx.size()),
              1);
    // Another context, the plain form and the pre-hash flag do not verify it.
    EXPECT_EQ(ed25519_verify_internal(ED25519CTX_ALG, msg.data(), msg.size(), sig.data(),
                                      priv.data() + 32, reinterpret_cast<const uint8_t*>("baz"), 3),
              0);
    // The plain form hashes no prefix, so a signature made with one cannot match.
    EXPECT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), priv.data() + 32), 0);
  }
  const B64 ph_priv = private_from_seed(kPhSeed);
  EXPECT_EQ(to_hex(ph_priv.data() + 32, 32), kPhPublic);
  const B64 digest = sha512_of(Bytes{'a', 'b', 'c'});
  B64 sig{};
  ASSERT_EQ(ED25519ph_sign_digest(sig.data(), digest.data(), ph_priv.data(), nullptr, 0), 1);
  EXPECT_EQ(hex(sig), kPhSig);
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), sig.data(), ph_priv.data() + 32, nullptr, 0), 1);
  // The plain signature of the same 64 bytes differs (no prefix), and does not verify as ph.
  B64 plain{};
  // Here the 64 bytes are signed as an ordinary message with the same key.
  ASSERT_EQ(ED25519_sign(plain.data(), digest.data(), 64, ph_priv.data()), 1);
  EXPECT_NE(plain, sig);
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), plain.data(), ph_priv.data() + 32, nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Curve25519Ed25519, WycheproofVerdicts) {
  const auto doc = tessil_test::read_wycheproof("ed25519_test.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    const B32 pub = arr<32>(g["publicKey"]["pk"].get<std::string>());
    for (const auto& t : g["tests"]) {
      const Bytes msg = from_hex(t["msg"].get<std::string>());
      const Bytes sig = from_hex(t["sig"].get<std::string>());
      const bool valid = t["result"] == "valid";
      // The interface takes 64 bytes: other lengths are refused by the key-type layer.
      if (sig.size() != 64) {
        // A vector of another length is skipped, but only after checking that it is not marked
        // valid.
        EXPECT_FALSE(valid) << t["tcId"];
        continue;
      }
      EXPECT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), pub.data()), valid ? 1 : 0)
          << t["tcId"] << " " << t["comment"];
      n++;
    }
  }
  // Guards against a run in which nearly all cases were skipped.
  EXPECT_GT(n, 100u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The Part's rows on S: S = L and S with any of the top three bits set are refused, S = L - 1
// passes the range check. With the identity as public key, [k]A vanishes, so (encode([S]B), S)
// verifies for every message once S is in range.
TEST(Curve25519Ed25519, RangeOfSAndPublicKeyRows) {
  // The identity point has y = 1 and x = 0, so its encoding is the byte 01 followed by 31 zero
  // bytes.
  const std::string identity = "01" + std::string(62, '0');
  const B32 id = arr<32>(identity);
  const Bytes msg{'m'};
  // L - 1: [L - 1]B = -B, whose encoding is B's with the sign bit flipped.
  const std::string base = "5866666666666666666666666666666666666666666666666666666666666666";
  const std::string minus_base = "58666666666666666666666666666666666666666666666666666666666666e6";
  const std::string l_minus_1 = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const std::string l = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const std::string zero(64, '0');
  // Each row is R, S and the expected verdict. For S = 0, [0]B is the identity, so R must be its
  // encoding. The last three rows use S = 1 with bit 253, 254 or 255 set and R = B: they would
  // verify if those bits were dropped instead of refused.
  struct Row {
    std::string R, S;
    int want;
  } rows[] = {
      {identity, zero, 1},
      {minus_base, l_minus_1, 1},
      {identity, l, 0},                                  // S = L, which [S]B would accept
      {base, "01" + std::string(60, '0') + "20", 0},     // top bits of byte 63
      {base, "01" + std::string(60, '0') + "40", 0},
      {base, "01" + std::string(60, '0') + "80", 0},
  };
  for (const Row& r : rows) {
    const B64 sig = arr<64>(r.R + r.S);
    EXPECT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), id.data()), r.want) << r.S;
  }
  // Public keys that do not decode: y = p, y = p + 1 with the sign bit, x = 0 with the sign bit
  // (y = 1), and y = 2, for which no x exists. A valid signature's key replaced by each fails.
  const B64 priv = private_from_seed(kCtxSeed);
  B64 sig{};
  // The signature itself is valid, so each failure below comes from the replaced public key alone.
  ASSERT_EQ(ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data()), 1);
  for (const std::string& bad :
       {std::string("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        std::string("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
        "01" + std::string(60, '0') + "80", "02" + std::string(62, '0')}) {
    EXPECT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), arr<32>(bad).data()), 0) << bad;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Deterministic: the same message twice gives the same signature.
  B64 again{};
  ASSERT_EQ(ED25519_sign(again.data(), msg.data(), msg.size(), priv.data()), 1);
  EXPECT_EQ(again, sig);
}

TEST(Curve25519Ed25519, ContextRulesAndErrors) {
  const B64 priv = private_from_seed(kPhSeed);
  const uint8_t* pub = priv.data() + 32;
  const B64 digest = sha512_of(Bytes{'x'});
  // One buffer sits at the limit of 255 bytes and the other one byte above it.
  const Bytes ctx255(255, 0x5a), ctx256(256, 0x5a);
  B64 sig{};
  // Empty context as null and as a non-null pointer with length 0: the same signature.
  ASSERT_EQ(ED25519ph_sign_digest(sig.data(), digest.data(), priv.data(), nullptr, 0), 1);
  B64 sig2{};
  // Only the length decides whether there is a context: with length 0 the pointer's bytes are not
  // read.
  ASSERT_EQ(ED25519ph_sign_digest(sig2.data(), digest.data(), priv.data(), ctx255.data(), 0), 1);
  EXPECT_EQ(sig, sig2);
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), sig.data(), pub, ctx255.data(), 0), 1);
  // 255 bytes work; 256 are refused with (14, 14).
  ASSERT_EQ(ED25519ph_sign_digest(sig.data(), digest.data(), priv.data(), ctx255.data(), 255), 1);
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), sig.data(), pub, ctx255.data(), 255), 1);
  // Dropping the last context byte changes the length byte of the prefix from 255 to 254 as well
  // as the bytes hashed.
  EXPECT_EQ(ED25519ph_verify_digest(digest.data(), sig.data(), pub, ctx255.data(), 254), 0);
  // Nothing so far, not even the failed verification, may have queued an error. The table below
  // compares exact lists and needs an empty queue to start from.
  EXPECT_ERRORS();
  const Errs bad_ctx{{14, 14}};
  // A null context queues two errors, and the order of the pair is part of the check.
  const Errs null_ctx{{14, 67}, {14, 14}};
  B64 untouched;
  // A recognisable fill shows whether a refused signing call wrote to its output.
  untouched.fill(0xcc);
  struct Case {
    const char* name;
    ed25519_algorithm_t alg;
    size_t msg_len;
    const uint8_t* ctx;
    size_t ctx_len;
    Errs want;
  } cases[] = {
      {"ph 256", ED25519PH_ALG, 64, ctx256.data(), 256, bad_ctx},
      {"ph null ctx", ED25519PH_ALG, 64, nullptr, 3, null_ctx},
      {"ph 63-byte digest", ED25519PH_ALG, 63, nullptr, 0, bad_ctx},
      {"ph 65-byte digest", ED25519PH_ALG, 65, nullptr, 0, bad_ctx},
      {"plain with a context", ED25519_ALG, 10, ctx255.data(), 1, bad_ctx},
      {"ctx empty", ED25519CTX_ALG, 10, ctx255.data(), 0, bad_ctx},
      {"ctx null", ED25519CTX_ALG, 10, nullptr, 5, null_ctx},
      {"ctx 256", ED25519CTX_ALG, 10, ctx256.data(), 256, bad_ctx},
  };
  // 65 bytes cover the longest case in the table; the shorter ones use the front of the same
  // buffer.
  const Bytes msg(65, 0x11);
  for (const Case& c : cases) {
    B64 out = untouched;
    EXPECT_EQ(ed25519_sign_internal(c.alg, out.data(), msg.data(), c.msg_len, priv.data(), c.ctx,
                                    c.ctx_len),
              0)
        << c.name;
    EXPECT_TRUE(tessil_test::ErrorsAre(c.want)) << c.name;
    // Cleared so that the errors of the verify call are compared on their own.
    ERR_clear_error();
    EXPECT_EQ(out, untouched) << c.name;
    // sig still holds the valid signature made with the 255-byte context. Its S is in range, which
    // matters: verification checks S before the context and would otherwise return without
    // queueing the expected errors.
    EXPECT_EQ(ed25519_verify_internal(c.alg, msg.data(), c.msg_len, sig.data(), pub, c.ctx,
                                      c.ctx_len),
              0)
        << c.name;
    EXPECT_TRUE(tessil_test::ErrorsAre(c.want)) << c.name;
    ERR_clear_error();
  }
  // A context of 1 byte in the context form works.
  ASSERT_EQ(ed25519_sign_internal(ED25519CTX_ALG, sig.data(), msg.data(), 10, priv.data(),
                                  ctx255.data(), 1),
            1);
  EXPECT_EQ(ed25519_verify_internal(ED25519CTX_ALG, msg.data(), 10, sig.data(), pub, ctx255.data(), 1),
            1);
}

// A private key whose public half is not the seed's is refused with (14, 66) and nothing is
// written: with a chosen half, two signatures of one message would give away the secret scalar.
TEST(Curve25519Ed25519, ModifiedPublicHalfIsRefused) {
  B64 priv = private_from_seed(kCtxSeed);
  const Bytes msg{1, 2, 3};
  B64 good{};
  ASSERT_EQ(ED25519_sign(good.data(), msg.data(), msg.size(), priv.data()), 1);
  // The first, an inner and the last byte of the public half, to show that all of it is compared.
  for (size_t byte : {32u, 40u, 63u}) {
    B64 changed = priv;
    changed[byte] ^= 0x01;
    B64 out;
    out.fill(0x77);
    const B64 before = out;
    EXPECT_EQ(ED25519_sign(out.data(), msg.data(), msg.size(), changed.data()), 0);
    EXPECT_ERRORS({14, 66});
    EXPECT_EQ(out, before);
    const B64 digest = sha512_of(msg);
    // The pre-hash form goes through the same signing function, so it has to refuse the key with
    // the same error.
    EXPECT_EQ(ED25519ph_sign_digest(out.data(), digest.data(), changed.data(), nullptr, 0), 0);
    EXPECT_ERRORS({14, 66});
    EXPECT_EQ(out, before);
  }
  // Another key's public half: refused as well.
  const B64 other = private_from_seed(kPhSeed);
  // The foreign half is a proper public key, so it has to be refused for not matching the seed,
  // not for being malformed.
  std::memcpy(priv.data() + 32, other.data() + 32, 32);
  B64 out{};
  EXPECT_EQ(ED25519_sign(out.data(), msg.data(), msg.size(), priv.data()), 0);
  EXPECT_ERRORS({14, 66});
}

TEST(Curve25519Ed25519, KeypairInternalAndSha512Parts) {
  B32 pub{};
  B64 priv{};
  EXPECT_EQ(ED25519_keypair_internal(pub.data(), priv.data()), 1);
  EXPECT_EQ(0, std::memcmp(priv.data() + 32, pub.data(), 32));
  B32 again{};
  B64 priv2{};
  // The first 32 bytes of a private key are its seed, so passing the key as the seed must give the
  // same public key again.
  ED25519_keypair_from_seed(again.data(), priv2.data(), priv.data());
  EXPECT_EQ(again, pub);
  B32 pub3{};
  B64 priv3{};
  ED25519_keypair_internal(pub3.data(), priv3.data());
  // Two independent random keys are equal only with negligible probability; equal ones would point
  // to a seed that does not change.
  EXPECT_NE(pub3, pub);
  // ed25519_sha512: the third and fourth inputs only when their length is not 0 (null then).
  const Bytes all{'a', 'b', 'c', 'd'};
  B64 want = sha512_of(all), got{};
  // The three calls cut "abcd" in different ways and must agree with one SHA-512 over the whole.
  // The last leaves out the third input but not the fourth, so each length is looked at
  // separately.
  ed25519_sha512(got.data(), "a", 1, "b", 1, "c", 1, "d", 1);
  EXPECT_EQ(got, want);
  ed25519_sha512(got.data(), "ab", 2, "cd", 2, nullptr, 0, nullptr, 0);
  EXPECT_EQ(got, want);
  ed25519_sha512(got.data(), "a", 1, "bc", 2, nullptr, 0, "d", 1);
  EXPECT_EQ(got, want);
}

// The pre-hash and context forms against an independent big-integer implementation of RFC 8032
// in python3 (its code shares nothing with the library's).
TEST(Curve25519Ed25519, ContextAndPrehashAgainstPython) {
  std::mt19937_64 rng(8032);
  std::string lines;
  struct Case {
    B64 priv;
    Bytes msg, ctx;
    bool ph;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 300; i++) {
    Case c;
    const Bytes seed = tessil_test::random_bytes(rng, 32);
    c.priv = private_from_seed(to_hex(seed));
    // Even cases use the pre-hash form with a 64-byte message; odd ones use the context form with
    // 0 to 199 bytes.
    c.ph = i % 2 == 0;
    c.msg = c.ph ? tessil_test::random_bytes(rng, 64) : tessil_test::random_bytes(rng, rng() % 200);
    // Every seventh case takes the longest context, 255 bytes. Otherwise the pre-hash form gets 0
    // to 39 bytes and the context form 1 to 40, because it refuses an empty context.
    const size_t ctx_len = i % 7 == 0 ? 255 : (c.ph ? rng() % 40 : 1 + rng() % 40);
    c.ctx = tessil_test::random_bytes(rng, ctx_len);
    // An empty field is sent as "-", since the script splits on white space and expects four
    // fields on each line.
    lines += to_hex(seed) + " " + (c.ph ? "1" : "0") + " " + (c.msg.empty() ? "-" : to_hex(c.msg)) +
             " " + (c.ctx.empty() ? "-" : to_hex(c.ctx)) + "\n";
    cases.push_back(c);
  }
  std::ifstream src(std::string(KIV_SOURCE_DIR) + "/tessil/crypto/curve25519/testdata/ed25519_ref.py");
  ASSERT_TRUE(src.good());
  std::stringstream script;
  // The appended loop calls sign and dom, which the reference file has to define, and prints one
  // line with the public key and the signature for each input line.
  script << src.rdbuf() << R"PY(
import sys
for line in open(sys.argv[1]):
    seed, ph, msg, ctx = line.split()
    msg = b'' if msg == '-' else bytes.fromhex(msg)
    ctx = b'' if ctx == '-' else bytes.fromhex(ctx)
    A, sig = sign(bytes.fromhex(seed), msg, dom(int(ph), ctx))
    print(A.hex(), sig.hex())
)PY";
  const std::string out = tessil_test::python_output(script.str(), lines);
  std::istringstream outs(out);
  for (const Case& c : cases) {
    std::string A, want;
    // If the script printed fewer results than there are cases, the read fails and the test stops
    // here.
    ASSERT_TRUE(outs >> A >> want);
    // The public key is compared first, so a wrong key is told apart from a wrong signature.
    ASSERT_EQ(to_hex(c.priv.data() + 32, 32), A);
    B64 sig{};
    const auto alg = c.ph ? ED25519PH_ALG : ED25519CTX_ALG;
    ASSERT_EQ(ed25519_sign_internal(alg, sig.data(), c.msg.data(), c.msg.size(), c.priv.data(),
                                    c.ctx.data(), c.ctx.size()),
              1);
    ASSERT_EQ(hex(sig), want);
    ASSERT_EQ(ed25519_verify_internal(alg, c.msg.data(), c.msg.size(), sig.data(),
                                      c.priv.data() + 32, c.ctx.data(), c.ctx.size()),
              1);
  }
}

// ---- against python3-cryptography and openssl ----

TEST(Curve25519Peers, PythonCryptographyBothWays) {
  std::mt19937_64 rng(10000);
  constexpr int kCases = 10000;
  std::string lines;
  std::vector<std::array<Bytes, 4>> cases;  // x25519 a, b, ed25519 seed, message
  for (int i = 0; i < kCases; i++) {
    // The message has at least one byte: an empty one would leave the line a field short, and the
    // script unpacks exactly four.
    std::array<Bytes, 4> c{tessil_test::random_bytes(rng, 32), tessil_test::random_bytes(rng, 32),
                           tessil_test::random_bytes(rng, 32),
                           tessil_test::random_bytes(rng, 1 + rng() % 100)};
    lines += to_hex(c[0]) + " " + to_hex(c[1]) + " " + to_hex(c[2]) + " " + to_hex(c[3]) + "\n";
    cases.push_back(c);
  }
  // One Python process handles all 10000 cases and prints five hex values for each line, in input
  // order.
  const std::string out = tessil_test::python_output(R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
raw = lambda k: k.public_bytes(Encoding.Raw, PublicFormat.Raw)
out = []
for line in open(sys.argv[1]):
    a, b, seed, msg = (bytes.fromhex(x) for x in line.split())
    ka, kb = X25519PrivateKey.from_private_bytes(a), X25519PrivateKey.from_private_bytes(b)
    shared = ka.exchange(kb.public_key())
    ke = Ed25519PrivateKey.from_private_bytes(seed)
    out.append(' '.join(x.hex() for x in (raw(ka.public_key()), raw(kb.public_key()), shared,
                                          raw(ke.public_key()), ke.sign(msg))))
print('\n'.join(out))
)PY",
                                                     lines);
  std::istringstream outs(out);
  for (const auto& c : cases) {
    std::string pa, pb, shared, pe, sig;
    ASSERT_TRUE(outs >> pa >> pb >> shared >> pe >> sig);
    B32 a_pub{}, b_pub{}, s1{}, s2{};
    X25519_public_from_private(a_pub.data(), c[0].data());
    X25519_public_from_private(b_pub.data(), c[1].data());
    ASSERT_EQ(hex(a_pub), pa);
    ASSERT_EQ(hex(b_pub), pb);
    // Each of our private keys meets the public value computed by Python, so both directions have
    // to reach the secret that Python found.
    ASSERT_EQ(X25519(s1.data(), c[0].data(), arr<32>(pb).data()), 1);
    ASSERT_EQ(X25519(s2.data(), c[1].data(), arr<32>(pa).data()), 1);
    ASSERT_EQ(hex(s1), shared);
    ASSERT_EQ(hex(s2), shared);
    B32 e_pub{};
    B64 priv{}, mine{};
    ED25519_keypair_from_seed(e_pub.data(), priv.data(), c[2].data());
    ASSERT_EQ(hex(e_pub), pe);
    ASSERT_EQ(ED25519_sign(mine.data(), c[3].data(), c[3].size(), priv.data()), 1);
    ASSERT_EQ(hex(mine), sig);  // deterministic: the same signature both ways
    // Verifies the signature made by Python, parsed from its output, rather than our own copy.
    ASSERT_EQ(ED25519_verify(c[3].data(), c[3].size(), arr<64>(sig).data(), e_pub.data()), 1);
  }
}

// openssl pkeyutl: derive with our key against its peer, sign raw messages with the same seed,
// verify our signatures. Keys go to openssl as PKCS#8 and SubjectPublicKeyInfo DER. 40 cases in
// the normal run; 200 with TESSIL_SLOW_TESTS set (the CTest entry tessil.curve25519_openssl).
TEST(Curve25519Peers, OpensslPkeyutl) {
  const int kCases = std::getenv("TESSIL_SLOW_TESTS") != nullptr ? 200 : 40;
  std::mt19937_64 rng(200);
  test_support::TempDir dir;
  // Keys of this kind have a fixed length, so their DER is a constant prefix with the raw key
  // behind it. A private key takes 16 + 32 = 48 bytes, and the length byte 0x2e counts the 46
  // after it; a public key takes 12 + 32 = 44 bytes, and 0x2a counts 42.
  const Bytes x_priv_prefix = from_hex("302e020100300506032b656e04220420");
  const Bytes x_pub_prefix = from_hex("302a300506032b656e032100");
  const Bytes e_priv_prefix = from_hex("302e020100300506032b657004220420");
  const Bytes e_pub_prefix = from_hex("302a300506032b6570032100");
  // The prefix is taken by value, so appending the key does not change the constant used for the
  // next case. The result is the path that the commands need.
  auto write = [&](const std::string& name, Bytes prefix, const uint8_t* data, size_t len) {
    prefix.insert(prefix.end(), data, data + len);
    return dir.write(name, std::string(prefix.begin(), prefix.end())).string();
  };
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> want;
  for (int i = 0; i < kCases; i++) {
    const std::string n = std::to_string(i);
    const Bytes a = tessil_test::random_bytes(rng, 32), b = tessil_test::random_bytes(rng, 32);
    B32 b_pub{}, shared{};
    X25519_public_from_private(b_pub.data(), b.data());
    ASSERT_EQ(X25519(shared.data(), a.data(), b_pub.data()), 1);
    const std::string ka = write("xa" + n, x_priv_prefix, a.data(), 32);
    const std::string kb = write("xb" + n, x_pub_prefix, b_pub.data(), 32);
    // The argument after the script text becomes $0, so the file paths start at $1. od turns the
    // raw secret into hex, and -v keeps it from shortening repeated lines to an asterisk.
    commands.push_back({"/bin/sh", "-c",
                        "openssl pkeyutl -derive -inkey \"$1\" -keyform DER -peerkey \"$2\" -peerform DER | od -An -v -tx1",
                        "sh", ka, kb});
    want.push_back(hex(shared));

    const Bytes seed = tessil_test::random_bytes(rng, 32);
    // The length runs from 1 to 300 bytes, so messages go past one 128-byte SHA-512 block.
    const Bytes msg = tessil_test::random_bytes(rng, 1 + rng() % 300);
    B32 e_pub{};
    B64 priv{}, sig{};
    ED25519_keypair_from_seed(e_pub.data(), priv.data(), seed.data());
    ASSERT_EQ(ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data()), 1);
    const std::string ke = write("e" + n, e_priv_prefix, seed.data(), 32);
    const std::string pe = write("p" + n, e_pub_prefix, e_pub.data(), 32);
    const std::string m = dir.write("m" + n, std::string(msg.begin(), msg.end())).string();
    const std::string s = dir.write("s" + n, std::string(sig.begin(), sig.end())).string();
    // With -rawin openssl takes the file as the message itself and not as a finished digest.
    // Ed25519 is deterministic, so its output can be compared with our signature byte for byte.
    commands.push_back({"/bin/sh", "-c", "openssl pkeyutl -sign -rawin -inkey \"$1\" -keyform DER -in \"$2\" | od -An -v -tx1",
                        "sh", ke, m});
    want.push_back(hex(sig));
    // Prints "Signature Verified Successfully" (its hex digits: "ed" of "Verified" ...); the
    // command fails otherwise.
    commands.push_back({"/bin/sh", "-c",
                        "openssl pkeyutl -verify -rawin -pubin -inkey \"$1\" -keyform DER -in \"$2\" -sigfile \"$3\" "
                        ">/dev/null && echo 0k",
                        "sh", pe, m, s});
    want.push_back("0");
  }
  // No command has run before this call, so the key and message files under dir must still exist
  // here.
  tessil_test::expect_hex_outputs(commands, want);
}

// ---- processor paths ----

struct Results {
  B32 shared, x_pub, e_pub;
  B64 sig, ph_sig;
  int verified, ph_verified;
  // The default comparison covers each member, so a field added later is compared without further
  // work.
  bool operator==(const Results&) const = default;
};

// Runs each operation once on constant inputs. Nothing here is random, so two runs can differ only
// through the code path chosen. The same 32 bytes serve as the X25519 key and as the Ed25519 seed.
Results run_fixed() {
  Results r{};
  const B32 a = arr<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const B32 u = arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  X25519(r.shared.data(), a.data(), u.data());
  X25519_public_from_private(r.x_pub.data(), a.data());
  B64 priv{};
  ED25519_keypair_from_seed(r.e_pub.data(), priv.data(), a.data());
  const Bytes msg{'d', 'i', 's', 'p', 'a', 't', 'c', 'h'};
  ED25519_sign(r.sig.data(), msg.data(), msg.size(), priv.data());
  r.verified = ED25519_verify(msg.data(), msg.size(), r.sig.data(), r.e_pub.data());
  const B64 digest = sha512_of(msg);
  ED25519ph_sign_digest(r.ph_sig.data(), digest.data(), priv.data(),
                        reinterpret_cast<const uint8_t*>("ctx"), 3);
  r.ph_verified = ED25519ph_verify_digest(digest.data(), r.ph_sig.data(), r.e_pub.data(),
                                          reinterpret_cast<const uint8_t*>("ctx"), 3);
  return r;
}

// Under every capability mask of the matrix: the form the words choose gives the portable
// form's bytes (the portable form forced by clearing BMI2 from the words).
TEST(DispatchCurve25519, SelectedFormsEqualThePortableForms) {
  const Results selected = run_fixed();
  Results portable;
  {
    // Lives only for this block, so the portable run happens inside it and the comparisons after
    // it.
    tessil_test::WithoutFeature no_bmi2(tessil_test::kBMI2);
    portable = run_fixed();
  }
  EXPECT_EQ(selected, portable);
  // Equality alone would also hold if both runs failed in the same way; the two verdicts and the
  // published shared secret rule that out.
  EXPECT_EQ(selected.verified, 1);
  EXPECT_EQ(selected.ph_verified, 1);
  EXPECT_EQ(hex(selected.shared), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

// ---- constant time (run under memcheck by tessil.memcheck.constant_time) ----

TEST(ConstantTimeCurve25519, SecretKeysReachNoBranchOrAddress) {
  B32 key = arr<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const B32 peer = arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  B32 out{};
  // From here on the key counts as secret, and so does what is computed from it, until declassify
  // lifts the mark.
  tessil_test::secret(key.data(), 32);
  const int rc = X25519(out.data(), key.data(), peer.data());
  // The comparisons below branch on these bytes, so the mark has to be lifted first; the return
  // value needs the same.
  tessil_test::declassify(out.data(), 32);
  EXPECT_EQ(tessil_test::declassify(rc), 1);
  EXPECT_EQ(hex(out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  X25519_public_from_private(out.data(), key.data());
  tessil_test::declassify(out.data(), 32);

  B32 pub{};
  B64 priv{};
  // The key is still marked and now serves as the seed, so the hashing and the making of the
  // public key are covered too.
  ED25519_keypair_from_seed(pub.data(), priv.data(), key.data());
  tessil_test::declassify(pub.data(), 32);
  // Only the public half is released. The seed half stays marked through the signing call, which
  // is the part under test.
  tessil_test::declassify(priv.data() + 32, 32);  // the public half
  const Bytes msg{'s', 'e', 'c', 'r', 'e', 't'};
  B64 sig{};
  const int signed_ok = ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data());
  // Verification branches on S in its range check, so the finished signature has to be released
  // before it is passed on.
  tessil_test::declassify(sig.data(), 64);
  EXPECT_EQ(tessil_test::declassify(signed_ok), 1);
  tessil_test::declassify(key.data(), 32);
  tessil_test::declassify(priv.data(), 64);
  EXPECT_EQ(ED25519_verify(msg.data(), msg.size(), sig.data(), pub.data()), 1);
}

}  // namespace
