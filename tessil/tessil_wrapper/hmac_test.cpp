/*
 * Checks the HMAC wrapper against RFC 4231 vectors, against the openssl command line tool, and
 * against itself by comparing streamed with one-shot results. MACs are compared as lowercase hex
 * strings, so a failure prints both values. The random tests use fixed seeds, which makes a
 * failing round repeatable. One test needs an openssl program that can be run from the test
 * environment.
 */
#include "tessil_wrapper/hmac.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/debug.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_wrapper::hmac {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Converts just the bytes as_ref exposes, so the string has 64, 96 or 128 digits for the three
// algorithms and unused buffer bytes never show.
std::string hex(const Tag& t) { return to_hex(Bytes(t.as_ref().begin(), t.as_ref().end())); }

// RFC 4231, cases 1 to 4, 6 and 7 (case 5 is a truncated output); 6 and 7 have a 131-byte key,
// longer than the SHA-256 block and than the SHA-512 block.
struct Rfc4231 {
  Bytes key;
  Bytes data;
  // Expected MACs in hex, one for each digest, over the same key and data.
  const char* sha256;
  const char* sha384;
  const char* sha512;
};

// The SHA-512 values are written as two adjacent literals that join into one string of 96 + 32 =
// 128 digits, so no comma may be put between them.
std::vector<Rfc4231> rfc4231() {
  return {
      {Bytes(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
       "b946a337bee8942674278859e13292fb"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
       "a5f19741120c4f2de2adebeb10a298dd"},
      {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {Bytes(131, 0xaa),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
  };
}

// Runs each vector through sign and then through a Context fed in two parts. An 8-byte message
// such as "Hi There" gives nine cuts, 0 to 8, and the first and last of them feed an empty part.
TEST(WrapperHmac, Rfc4231OneShotAndStreamedOverEverySplit) {
  int n = 0;
  for (const auto& c : rfc4231()) {
    ++n;
    for (auto [algorithm, expected] : {std::pair{&HMAC_SHA256, c.sha256}, std::pair{&HMAC_SHA384, c.sha384},
                                       std::pair{&HMAC_SHA512, c.sha512}}) {
      const Key key(*algorithm, c.key);
      EXPECT_EQ(hex(sign(key, c.data)), expected) << "case " << n;
      EXPECT_EQ(sign(key, c.data).as_ref().size(), algorithm->len());
      for (size_t cut = 0; cut <= c.data.size(); ++cut) {
        // A new context is needed for each cut because finish consumes it; the key is only read
        // and can be reused.
        Context ctx(key);
        ctx.update(std::span(c.data).first(cut));
        ctx.update(std::span(c.data).subspan(cut));
        // ASSERT stops at the first bad cut, which keeps one broken vector from reporting a
        // failure for every split.
        ASSERT_EQ(hex(std::move(ctx).finish()), expected) << "case " << n << " cut " << cut;
      }
    }
  }
}

// `openssl dgst` over a file: the MAC in hex.
std::string openssl_hmac_sha256(const std::string& hex_key, const Bytes& message) {
  // The directory object has to live until openssl has read the message file.
  test_support::TempDir dir;
  const auto path = dir.write("msg.bin", std::string(message.begin(), message.end()));
  const std::string out = test_support::output_of(
      {"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hex_key, "-r", path.string()});
  // With -r the digest comes first, followed by a space and the file name, so the text before the
  // first space is the MAC.
  return out.substr(0, out.find(' '));
}

// Lengths 63, 64 and 65 surround the 64-byte block of SHA-256: the first two are padded or used
// whole, while 65 is hashed first. Length 0 covers the null key block, and 200 is well past the
// limit.
TEST(WrapperHmac, LongKeysEmptyKeysAndCopiesAgreeWithOpenssl) {
  std::mt19937_64 rng(4231);
  const Bytes message = tessil_test::random_bytes(rng, 1000);
  for (size_t key_len : {0u, 1u, 63u, 64u, 65u, 200u}) {
    const Bytes key_bytes = tessil_test::random_bytes(rng, key_len);
    const Key key(HMAC_SHA256, key_bytes);
    // The empty key is passed to openssl as the single byte 00, which pads to the same block of
    // zeros and so gives the same MAC.
    const std::string expected = openssl_hmac_sha256(key_len == 0 ? std::string("00") : to_hex(key_bytes), message);
    if (key_len == 0) {
      // HMAC pads a short key with zeros, so the empty key and one zero byte are one key.
      EXPECT_EQ(hex(sign(Key(HMAC_SHA256, Bytes{0}), message)), expected);
    }
    EXPECT_EQ(hex(sign(key, message)), expected) << key_len;
    // Copies and moves keep the key; the source of a copy is unchanged.
    Key copy = key;
    // Signing with the moved key shows that the block went along with it, and the original is then
    // used again to show that the copy had a block of its own.
    Key moved = std::move(copy);
    EXPECT_EQ(hex(sign(moved, message)), expected) << key_len;
    EXPECT_EQ(hex(sign(key, message)), expected) << key_len;
    // Starts with another digest and a 3-byte key, so the assignment must replace the algorithm as
    // well as the bytes; a leftover SHA-512 would give 128 digits instead of 64.
    Key assigned(HMAC_SHA512, Bytes{1, 2, 3});
    assigned = key;
    EXPECT_EQ(hex(sign(assigned, message)), expected) << key_len;
  }
}

TEST(WrapperHmac, StreamedInRandomPiecesEqualsOneShot) {
  std::mt19937_64 rng(2104);
  for (int round = 0; round < 20; ++round) {
    // Lengths run from 0 to 299, on both sides of the 128-byte block of SHA-384, so padded and
    // hashed keys can both occur.
    const Bytes key_bytes = tessil_test::random_bytes(rng, rng() % 300);
    const Bytes data = tessil_test::random_bytes(rng, rng() % 5000);
    const Key key(HMAC_SHA384, key_bytes);
    Context ctx(key);
    size_t at = 0;
    while (at < data.size()) {
      // A piece can be 0 bytes long, which tests an empty update in the middle of a stream; the
      // loop then simply draws again. The minimum keeps the last piece inside the data.
      const size_t piece = std::min<size_t>(data.size() - at, rng() % 300);
      ctx.update(std::span(data).subspan(at, piece));
      at += piece;
    }
    // Moving the context after all data is fed checks that the running state travels with it and
    // can still be finished.
    Context moved = std::move(ctx);
    EXPECT_EQ(hex(std::move(moved).finish()), hex(sign(key, data))) << round;
  }
}

TEST(WrapperHmac, DebugFormNeverShowsTheKey) {
  const Key key(HMAC_SHA256, text("SEKRETKEY"));
  const std::string shown = base::debug_string(key);
  // Comparing the whole string, not just searching it for the key, also catches any extra field
  // such as a length.
  EXPECT_EQ(shown, "Key { algorithm: SHA256 }");
}

}  // namespace
}  // namespace tessil_wrapper::hmac
