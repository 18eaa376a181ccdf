/*
 * Checks the key derivation from four sides: published and generated vectors, the openssl command
 * line on random inputs, the length limits and failure paths, and a rebuild of the output from
 * single HMAC calls. Buffers prefilled with 0xA5 show which bytes a call has touched. Tests that
 * expect errors clear the queue between steps, so that the last queued error belongs to the call
 * just made.
 */
#include "tessil/crypto/core/hkdf/hkdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/hkdf_cases.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using Hkdf = tessil_test::CleanErrorQueue;

TEST_F(Hkdf, RfcAndGeneratedVectors) {
  size_t count = 0;
  for (const char* file : {"KDF/rfc-5869-HKDF-SHA256.txt", "KDF/rfc-5869-HKDF-SHA1.txt",
                           "KDF/hkdf-generated.txt"}) {
    for (const auto& c : tessil_test::hkdf_rsp_cases(file)) {
      Bytes okm(c.size);
      ASSERT_EQ(HKDF(okm.data(), c.size, c.md, c.ikm.data(), c.ikm.size(), c.salt.data(),
                     c.salt.size(), c.info.data(), c.info.size()),
                1);
      EXPECT_EQ(to_hex(okm), c.okm) << c.where;
      // Cases that carry a PRK also run extract and expand apart, and the two steps must give the
      // same bytes as the combined call.
      if (!c.prk.empty()) {
        uint8_t prk[64];
        size_t prk_len = 0;
        ASSERT_EQ(HKDF_extract(prk, &prk_len, c.md, c.ikm.data(), c.ikm.size(), c.salt.data(),
                               c.salt.size()),
                  1);
        EXPECT_EQ(to_hex(prk, prk_len), c.prk);
        Bytes expanded(c.size);
        ASSERT_EQ(HKDF_expand(expanded.data(), c.size, c.md, prk, prk_len, c.info.data(),
                              c.info.size()),
                  1);
        EXPECT_EQ(expanded, okm);
      }
      count++;
    }
  }
  // Guards against a loader that yields few or no cases, with which the loops above would pass
  // without testing anything.
  EXPECT_GE(count, 8u);
}

TEST_F(Hkdf, Wycheproof) {
  for (const auto& c : tessil_test::hkdf_wycheproof_cases()) {
    Bytes okm(c.size, 0xA5);
    ERR_clear_error();
    const int ok = HKDF(okm.data(), c.size, c.md, c.ikm.data(), c.ikm.size(), c.salt.data(),
                        c.salt.size(), c.info.data(), c.info.size());
    if (c.valid) {
      EXPECT_EQ(ok, 1) << c.where;
      EXPECT_EQ(to_hex(okm), c.okm) << c.where;
    } else {
      // The refusal must come from the length check, before any HMAC work: a failed HMAC step
      // would zero the buffer and queue a different reason.
      EXPECT_EQ(ok, 0) << c.where;
      EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));
      EXPECT_EQ(okm, Bytes(c.size, 0xA5)) << "refused before writing";
    }
  }
}

// The caller's options follow -keylen, and their last entry is the algorithm name, which openssl
// kdf expects after its options.
tessil_test::Argv kdf_command(const tessil_test::Argv& opts, size_t len) {
  tessil_test::Argv argv = {"openssl", "kdf", "-keylen", std::to_string(len)};
  argv.insert(argv.end(), opts.begin(), opts.end());
  return argv;
}

TEST_F(Hkdf, AgreesWithOpensslKdf) {
  // The fixed seed gives the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(5869);
  struct D {
    const EVP_MD* (*md)();
    const char* name;
  };
  // The two lists grow in step, one expected hex string pushed for each command, because they are
  // compared together at the end.
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> ours;
  for (const D& d : {D{EVP_sha256, "SHA256"}, D{EVP_sha384, "SHA384"}, D{EVP_sha1, "SHA1"},
                     D{EVP_sha512, "SHA512"}}) {
    // The lengths cover a cut block, one exact SHA-256 block and several blocks: 100 bytes take
    // five SHA-1 blocks but two SHA-512 blocks.
    for (size_t len : {1, 32, 100}) {
      // Salt (0 to 69 bytes) and info (0 to 49) may come out empty. A key or salt above 64 bytes
      // also reaches the path where HMAC hashes long keys, for the digests with 64-byte blocks.
      const Bytes ikm = tessil_test::random_bytes(rng, 1 + rng() % 80),
                  salt = tessil_test::random_bytes(rng, rng() % 70),
                  info = tessil_test::random_bytes(rng, rng() % 50);
      const std::string digest = std::string("digest:") + d.name;
      Bytes okm(len);
      HKDF(okm.data(), len, d.md(), ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(),
           info.size());
      ours.push_back(to_hex(okm));
      commands.push_back(kdf_command({"-kdfopt", digest, "-kdfopt", "hexkey:" + to_hex(ikm), "-kdfopt",
                                      "hexsalt:" + to_hex(salt), "-kdfopt", "hexinfo:" + to_hex(info), "HKDF"},
                                     len));
      uint8_t prk[64];
      size_t prk_len;
      HKDF_extract(prk, &prk_len, d.md(), ikm.data(), ikm.size(), salt.data(), salt.size());
      ours.push_back(to_hex(prk, prk_len));
      // The requested length is the one extract has just reported, so this command can only be
      // built after that call.
      commands.push_back(kdf_command({"-kdfopt", digest, "-kdfopt", "mode:EXTRACT_ONLY", "-kdfopt",
                                      "hexkey:" + to_hex(ikm), "-kdfopt", "hexsalt:" + to_hex(salt), "HKDF"},
                                     prk_len));
      Bytes expanded(len);
      // The raw input key serves directly as the PRK, as it does in the matching command, so
      // expand is also tried with PRKs that are not digest-sized.
      HKDF_expand(expanded.data(), len, d.md(), ikm.data(), ikm.size(), info.data(), info.size());
      ours.push_back(to_hex(expanded));
      commands.push_back(kdf_command({"-kdfopt", digest, "-kdfopt", "mode:EXPAND_ONLY", "-kdfopt",
                                      "hexkey:" + to_hex(ikm), "-kdfopt", "hexinfo:" + to_hex(info), "HKDF"},
                                     len));
    }
  }
  tessil_test::expect_hex_outputs(commands, ours);
}

TEST_F(Hkdf, LengthLimitsAndFailures) {
  const Bytes prk(32, 7), info = {1, 2, 3};
  // One byte more than the 255 * 32 = 8160 allowed for SHA-256, so that a write past the end would
  // show in out[8160].
  Bytes out(8161, 0xA5);
  ASSERT_EQ(HKDF_expand(out.data(), 8160, EVP_sha256(), prk.data(), 32, info.data(), 3), 1);
  EXPECT_EQ(out[8160], 0xA5);
  Bytes refused(8161, 0xA5);
  EXPECT_EQ(HKDF_expand(refused.data(), 8161, EVP_sha256(), prk.data(), 32, info.data(), 3), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));
  EXPECT_EQ(refused, Bytes(8161, 0xA5));
  ERR_clear_error();
  // The buffer is far smaller than the length claimed, which works only because the call is
  // refused before it writes.
  EXPECT_EQ(HKDF_expand(refused.data(), SIZE_MAX, EVP_sha256(), prk.data(), 32, info.data(), 3), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));

  // Zero bytes round to zero blocks: the call keys the HMAC, skips the loop and succeeds without
  // writing.
  EXPECT_EQ(HKDF_expand(refused.data(), 0, EVP_sha256(), prk.data(), 32, info.data(), 3), 1);
  EXPECT_EQ(refused[0], 0xA5);

  // Digests HMAC does not support: (31, 28) and a zeroed output.
  for (const EVP_MD* md : {EVP_shake128(), EVP_md4()}) {
    ERR_clear_error();
    Bytes zeroed(40, 0xA5);
    EXPECT_EQ(HKDF_expand(zeroed.data(), 40, md, prk.data(), 32, info.data(), 3), 0);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, ERR_R_HMAC_LIB));
    EXPECT_EQ(zeroed, Bytes(40, 0));
  }
  ERR_clear_error();
  uint8_t prk_out[64];
  // 99 is a marker: a failed extract must leave the caller's length as it was.
  size_t prk_len = 99;
  EXPECT_EQ(HKDF_extract(prk_out, &prk_len, EVP_md4(), prk.data(), 32, nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, ERR_R_HMAC_LIB));
  EXPECT_EQ(prk_len, 99u);

  struct L {
    const EVP_MD* (*md)();
    size_t len;
  };
  for (const L& l : {L{EVP_sha256, 32}, L{EVP_sha384, 48}, L{EVP_sha512, 64}}) {
    // A null salt of length zero is accepted, and the PRK length follows the digest, not the
    // 32-byte secret.
    ASSERT_EQ(HKDF_extract(prk_out, &prk_len, l.md(), prk.data(), 32, nullptr, 0), 1);
    EXPECT_EQ(prk_len, l.len);
  }
}

TEST_F(Hkdf, ExpandIsTheChainOfHmacBlocks) {
  const Bytes prk(32, 9), info = {'i', 'n', 'f', 'o'};
  // 40 bytes need two SHA-256 blocks, so both the chaining and the cut of the last block are
  // exercised.
  Bytes out(40);
  ASSERT_EQ(HKDF_expand(out.data(), 40, EVP_sha256(), prk.data(), 32, info.data(), info.size()), 1);
  // The first block has no predecessor, so its message is just the info and the counter byte 1.
  Bytes block1 = info;
  block1.push_back(1);
  uint8_t t1[32], t2[32];
  HMAC(EVP_sha256(), prk.data(), 32, block1.data(), block1.size(), t1, nullptr);
  // T(1) | info | 0x02, laid out in one go (g++ 12 at -O2 takes an insert after a 32-byte
  // vector for a write past its end and refuses the build).
  Bytes block2(32 + info.size() + 1);
  std::copy(t1, t1 + 32, block2.begin());
  std::copy(info.begin(), info.end(), block2.begin() + 32);
  block2.back() = 2;
  HMAC(EVP_sha256(), prk.data(), 32, block2.data(), block2.size(), t2, nullptr);
  // The whole first block, then 8 of the 32 bytes of the second.
  EXPECT_EQ(to_hex(out), to_hex(t1, 32) + to_hex(t2, 8));
}

}  // namespace
