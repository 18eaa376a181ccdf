/*
 * Checks the PRF in three ways: against the openssl command line, against itself with the seed cut
 * at different points and the output cut short, and by rebuilding the MD5-SHA1 form from separate
 * MD5 and SHA-1 runs. The tests share the prf helper, which expects success; the zero-length and
 * failing calls go to CRYPTO_tls1_prf directly.
 */
#include "tessil/crypto/core/tls/prf.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::to_hex;

Bytes prf(const EVP_MD* md, size_t len, const Bytes& secret, const std::string& label,
          const Bytes& seed1, const Bytes& seed2) {
  // The non-zero fill matters because the PRF XORs into its output: bytes that were not zeroed
  // first would come out wrong.
  Bytes out(len, 0xA5);
  EXPECT_EQ(CRYPTO_tls1_prf(md, out.data(), len, secret.data(), secret.size(), label.data(),
                            label.size(), seed1.data(), seed1.size(), seed2.data(), seed2.size()),
            1);
  return out;
}

TEST(TlsPrf, AgreesWithOpensslKdf) {
  std::mt19937_64 rng(5246);
  struct D {
    const EVP_MD* (*md)();
    const char* name;
  };
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> ours;
  for (const D& d : {D{EVP_md5_sha1, "MD5-SHA1"}, D{EVP_sha256, "SHA256"}, D{EVP_sha384, "SHA384"}}) {
    // For MD5-SHA1, length 1 gives both halves the same byte, 47 and 49 share a middle byte
    // (halves of 24 and 25), and 48 splits evenly.
    for (size_t secret_len : {1, 5, 47, 48, 49}) {
      const Bytes secret = tessil_test::random_bytes(rng, secret_len),
                  seed1 = tessil_test::random_bytes(rng, 32), seed2 = tessil_test::random_bytes(rng, 29);
      const std::string label = "master secret";
      // Lengths run from 13 to 112 bytes, from less than one block of each digest to several.
      const size_t len = 13 + rng() % 100;
      // openssl's seed is the label, then the two seeds.
      Bytes seed(label.begin(), label.end());
      seed.insert(seed.end(), seed1.begin(), seed1.end());
      seed.insert(seed.end(), seed2.begin(), seed2.end());
      commands.push_back({"openssl", "kdf", "-keylen", std::to_string(len), "-kdfopt", std::string("digest:") + d.name,
                          "-kdfopt", "hexsecret:" + to_hex(secret), "-kdfopt", "hexseed:" + to_hex(seed), "TLS1-PRF"});
      ours.push_back(to_hex(prf(d.md(), len, secret, label, seed1, seed2)));
    }
  }
  // The commands were only collected so far; both lists must stay in the same order to be
  // compared.
  tessil_test::expect_hex_outputs(commands, ours);
}

TEST(TlsPrf, SeedSplitsAndTruncatedBlocks) {
  const Bytes secret = {1, 2, 3, 4, 5, 6, 7};
  const Bytes all = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // 77 bytes are two full SHA-256 blocks and 13 bytes of a third; the 33 below are one block and a
  // single byte.
  const Bytes whole = prf(EVP_sha256(), 77, secret, "abcdefgh", {}, {});
  EXPECT_EQ(prf(EVP_sha256(), 77, secret, "abc", {'d', 'e'}, {'f', 'g', 'h'}), whole);
  EXPECT_EQ(prf(EVP_sha256(), 77, secret, "", {}, all), whole);
  EXPECT_EQ(prf(EVP_sha256(), 77, secret, "", all, {}), whole);
  // A shorter output is a prefix of a longer one.
  const Bytes shorter = prf(EVP_sha256(), 33, secret, "abcdefgh", {}, {});
  EXPECT_EQ(shorter, Bytes(whole.begin(), whole.begin() + 33));

  // A zero length returns 1 before the buffer is touched, so the fill must survive.
  Bytes untouched(4, 0xA5);
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_sha256(), untouched.data(), 0, secret.data(), secret.size(), "x", 1,
                            nullptr, 0, nullptr, 0),
            1);
  EXPECT_EQ(untouched, Bytes(4, 0xA5));
  // An MD4 digest must make the call report failure; the buffer's content is not checked then.
  Bytes failed(8);
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_md4(), failed.data(), 8, secret.data(), secret.size(), "x", 1,
                            nullptr, 0, nullptr, 0),
            0);
}

TEST(TlsPrf, Md5Sha1SplitsTheSecretWithASharedMiddleByte) {
  const Bytes secret = {0x10, 0x20, 0x30, 0x40, 0x50};
  const Bytes seed1 = {9, 9, 9};
  // 50 bytes need four MD5 blocks (16 each) but three SHA-1 blocks (20 each), so the two streams
  // are cut at different points.
  const Bytes both = prf(EVP_md5_sha1(), 50, secret, "label", seed1, {});
  const Bytes md5 = prf(EVP_md5(), 50, {0x10, 0x20, 0x30}, "label", seed1, {});
  const Bytes sha1 = prf(EVP_sha1(), 50, {0x30, 0x40, 0x50}, "label", seed1, {});
  Bytes x(50);
  for (size_t i = 0; i < 50; i++) x[i] = md5[i] ^ sha1[i];
  EXPECT_EQ(both, x);
}

}  // namespace
