// Digest signing: the HMAC path with real HMAC keys, the pre-hash and one-shot paths with the
// test binary's key types (tessil/test/pkey_types.hpp).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/digest/internal.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/pkey_types.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::to_hex;

using DigestSign = tessil_test::CleanErrorQueue;

using tessil_test::evp_error;
// The full packed error code, library and reason together, as the error queue returns it.
constexpr uint32_t kUnsupported = evp_error(EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);

// An HMAC key object made the documented way: staged on a key-generation context, generated.
EVP_PKEY* hmac_key(const Bytes& key) {
  // The context is made from the key type alone, because no key exists until the generation below.
  // The helper uses EXPECT and not ASSERT since a fatal assertion can't return from a function
  // with a result.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                              static_cast<int>(key.size()), const_cast<uint8_t*>(key.data())),
            1);
  // Starts null so that keygen creates a new object; the caller owns the reference and frees it.
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

// The reference value: the one-call HMAC, which involves no key object or digest context. The
// buffer has room for the largest digest and is cut to the length reported, 32 bytes for SHA-256.
Bytes direct_hmac(const EVP_MD* md, const Bytes& key, const Bytes& msg) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EXPECT_NE(HMAC(md, key.data(), key.size(), msg.data(), msg.size(), out.data(), &len), nullptr);
  out.resize(len);
  return out;
}

// Passes `room` as the capacity and returns just the bytes written. A failed final gives an empty
// result, which can't equal a real MAC, so comparisons in the tests also catch failures.
Bytes sign_final(EVP_MD_CTX* ctx, size_t room = EVP_MAX_MD_SIZE) {
  Bytes sig(room);
  size_t len = room;
  if (EVP_DigestSignFinal(ctx, sig.data(), &len) != 1) return {};
  sig.resize(len);
  return sig;
}

TEST_F(DigestSign, HmacThroughTheSigningCalls) {
  // The fixed seed gives the same key and message on every run.
  std::mt19937_64 rng(855);
  const Bytes key = tessil_test::random_bytes(rng, 40);
  const Bytes msg = tessil_test::random_bytes(rng, 300);
  EVP_PKEY* pkey = hmac_key(key);

  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit(&ctx, &pctx, EVP_sha256(), nullptr, pkey), 1);
  EXPECT_EQ(pctx, ctx.pctx);
  // Compared for equality, so the HMAC flag must be the only one set.
  EXPECT_EQ(ctx.flags, EVP_MD_CTX_HMAC);
  EXPECT_EQ(pctx->operation, EVP_PKEY_OP_SIGN);
  EXPECT_EQ(ctx.md_data, nullptr);  // the running state lives in the key context

  size_t len = 0;
  // The size query comes before any data and must not disturb the MAC computed next.
  ASSERT_EQ(EVP_DigestSignFinal(&ctx, nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  // Three updates of 40 bytes, at offsets 0, 40 and 80, absorb the first 120 bytes.
  for (size_t at = 0; at < 120; at += 40) {
    ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data() + at, 40), 1);
  }
  const Bytes first120(msg.begin(), msg.begin() + 120);
  EXPECT_EQ(sign_final(&ctx), direct_hmac(EVP_sha256(), key, first120));
  // A final works on a copy: a second gives the same MAC, and more data can follow.
  EXPECT_EQ(sign_final(&ctx), direct_hmac(EVP_sha256(), key, first120));
  ERR_clear_error();
  // One byte less than the 32 a SHA-256 MAC needs: the final fails, and the checks below show that
  // the running state survives the failure.
  EXPECT_EQ(sign_final(&ctx, 31), Bytes());
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_BUFFER_TOO_SMALL));
  // The remaining 180 bytes bring the total to 300. The final after it gets exactly 32 bytes of
  // room, the smallest that works.
  ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data() + 120, msg.size() - 120), 1);
  EXPECT_EQ(sign_final(&ctx, 32), direct_hmac(EVP_sha256(), key, msg));

  // Verification is refused on an HMAC signing context.
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestVerifyUpdate(&ctx, msg.data(), 1), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);
  EXPECT_EQ(EVP_DigestVerifyFinal(&ctx, msg.data(), 32), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);

  // Initialising the digest again restarts the MAC under the same key.
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data(), 10), 1);
  EXPECT_EQ(sign_final(&ctx), direct_hmac(EVP_sha256(), key, Bytes(msg.begin(), msg.begin() + 10)));
  EVP_MD_CTX_cleanup(&ctx);

  // The one-shot call, and its size query that absorbs nothing.
  ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  len = 0;
  ASSERT_EQ(EVP_DigestSign(&ctx, nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, 32u);
  Bytes mac(32);
  // The size query left 32 in len, which now serves as the capacity. Had the query absorbed its
  // data, this MAC would cover 600 bytes and differ from the direct one.
  ASSERT_EQ(EVP_DigestSign(&ctx, mac.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(mac, direct_hmac(EVP_sha256(), key, msg));
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_free(pkey);
}

TEST_F(DigestSign, HmacDigestsKeysAndTheOpensslMac) {
  std::mt19937_64 rng(143);
  const Bytes msg = tessil_test::random_bytes(rng, 257);
  test_support::TempDir dir;
  // One message file serves all the commands; only the digest and the key change between them.
  const auto path = dir.write("msg", std::string(msg.begin(), msg.end())).string();
  struct D {
    const EVP_MD* (*md)();
    const char* openssl;
  };
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> ours;
  for (const D& d : {D{EVP_sha1, "SHA1"}, D{EVP_sha256, "SHA256"}, D{EVP_sha384, "SHA384"},
                     D{EVP_sha512, "SHA512"}, D{EVP_md5, "MD5"}, D{EVP_sha3_256, "SHA3-256"}}) {
    // An empty key, one shorter than every block size here, and one longer than all of them (the
    // largest is 136 bytes, for SHA3-256), which HMAC hashes before use.
    for (size_t key_len : {size_t{0}, size_t{16}, size_t{200}}) {
      const Bytes key = tessil_test::random_bytes(rng, key_len);
      EVP_PKEY* pkey = hmac_key(key);
      EVP_MD_CTX ctx;
      EVP_MD_CTX_init(&ctx);
      ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, d.md(), nullptr, pkey), 1) << d.openssl;
      ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data(), 100), 1);
      // The 257 bytes are split as 100 and 157, so the MAC must not depend on how updates divide
      // the message.
      ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data() + 100, msg.size() - 100), 1);
      const Bytes mac = sign_final(&ctx);
      EXPECT_EQ(mac, direct_hmac(d.md(), key, msg)) << d.openssl << " key " << key_len;
      ours.push_back(to_hex(mac));
      // Pushed in step with `ours`, so command i belongs to result i. Six digests with three keys
      // each give 18 pairs.
      commands.push_back({"openssl", "mac", "-digest", d.openssl, "-macopt", "hexkey:" + to_hex(key), "-in", path, "HMAC"});
      EVP_MD_CTX_cleanup(&ctx);
      EVP_PKEY_free(pkey);
    }
  }
  tessil_test::expect_hex_outputs(commands, ours);
}

TEST_F(DigestSign, HmacSetUpFailures) {
  EVP_PKEY* pkey = hmac_key({1, 2, 3});
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // No digest, and verification with an HMAC key.
  EXPECT_EQ(EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_NO_DEFAULT_DIGEST));
  EVP_MD_CTX_cleanup(&ctx);
  ERR_clear_error();
  // The failure comes from EVP_PKEY_verify_init, before the digest is looked at.
  EXPECT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);
  EVP_MD_CTX_cleanup(&ctx);
  // A digest HMAC does not support.
  EXPECT_EQ(EVP_DigestSignInit(&ctx, nullptr, EVP_shake128(), nullptr, pkey), 0);
  EVP_MD_CTX_cleanup(&ctx);

  // No key context at all.
  ERR_clear_error();
  uint8_t sig[64];
  size_t len = sizeof sig;
  // After the cleanup ctx has no key context. The one-shot calls return before touching their
  // buffers, so `sig` can stand in for the message too.
  EXPECT_EQ(EVP_DigestSign(&ctx, sig, &len, sig, 1), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig, len, sig, 1), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  // The update has no null check of its own: without a key context neither path applies, so the
  // error is the unsupported operation and not the null parameter.
  EXPECT_EQ(EVP_DigestSignUpdate(&ctx, sig, 1), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);

  // The HMAC branch of the digest init needs the key context's data, key and HMAC key.
  EVP_PKEY* empty = EVP_PKEY_new();
  // Gives the object the HMAC type and method but no key.
  ASSERT_EQ(EVP_PKEY_set_type(empty, EVP_PKEY_HMAC), 1);
  // First a key context without a key object, then one whose object holds no HMAC key. The cast is
  // needed because all elements of the braced list must have one type.
  for (EVP_PKEY* key : {static_cast<EVP_PKEY*>(nullptr), empty}) {
    EVP_MD_CTX_init(&ctx);
    // The context is put together by hand, to reach the digest init in states that the signing
    // init would not hand over. The operations table is needed for the cleanup to free the key
    // context.
    ctx.pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
    ctx.pctx_ops = EVP_MD_pctx_ops();
    ctx.flags = EVP_MD_CTX_HMAC;
    if (key != nullptr) {
      // The key context drops a reference when it is freed, so it needs its own; the test's
      // reference is released after the loop.
      EVP_PKEY_up_ref(key);
      ctx.pctx->pkey = key;
    }
    EXPECT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 0);
    // The init must fail before it allocates any running state.
    EXPECT_EQ(ctx.md_data, nullptr);
    EVP_MD_CTX_cleanup(&ctx);
  }
  EVP_PKEY_free(empty);
  EVP_PKEY_free(pkey);
}

TEST_F(DigestSign, PrehashPath) {
  EVP_PKEY* pkey = tessil_test::new_test_key(tessil_test::kPrehashType, 0x5a);
  const Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // A key that signs digests has no fallback digest, so a null one is refused.
  EXPECT_EQ(EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey), 0);
  EXPECT_EQ(ERR_peek_last_error(), evp_error(EVP_R_NO_DEFAULT_DIGEST));
  EXPECT_NE(ctx.pctx, nullptr);  // left attached, released by the cleanup
  EVP_MD_CTX_cleanup(&ctx);

  ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  EXPECT_EQ(ctx.flags, 0u);
  size_t len = 0;
  // The 64 comes from the key method; the SHA-256 digest it signs is only 32 bytes.
  ASSERT_EQ(EVP_DigestSignFinal(&ctx, nullptr, &len), 1);
  EXPECT_EQ(len, 64u);  // the method's size
  // The seven bytes go in as 3 and 4.
  ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data(), 3), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(&ctx, msg.data() + 3, msg.size() - 3), 1);
  // The signature is the key method's signature of the message's SHA-256.
  uint8_t digest[32];
  SHA256(msg.data(), msg.size(), digest);
  // Signs the digest computed above through a separate key context, so the expected value does not
  // depend on the code under test.
  EVP_PKEY_CTX* direct = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(direct), 1);
  Bytes expected(64);
  size_t expected_len = expected.size();
  ASSERT_EQ(EVP_PKEY_sign(direct, expected.data(), &expected_len, digest, sizeof digest), 1);
  expected.resize(expected_len);
  EVP_PKEY_CTX_free(direct);
  const Bytes sig = sign_final(&ctx);
  EXPECT_EQ(sig, expected);
  EXPECT_EQ(sign_final(&ctx), expected);  // twice, same data
  EVP_MD_CTX_cleanup(&ctx);

  // The one-shot call takes the same path.
  ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  Bytes one_shot(64);
  len = one_shot.size();
  ASSERT_EQ(EVP_DigestSign(&ctx, one_shot.data(), &len, msg.data(), msg.size()), 1);
  one_shot.resize(len);
  EXPECT_EQ(one_shot, expected);
  EVP_MD_CTX_cleanup(&ctx);

  // Verification: updates then final, or the one-shot call; a changed byte fails.
  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  ASSERT_EQ(EVP_DigestVerifyUpdate(&ctx, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_DigestVerifyFinal(&ctx, sig.data(), sig.size()), 1);
  Bytes bad = sig;
  bad[5] ^= 1;
  // The first verification worked on a copy, so the same absorbed message is checked again, this
  // time against a signature with one bit flipped.
  EXPECT_EQ(EVP_DigestVerifyFinal(&ctx, bad.data(), bad.size()), 0);
  EVP_MD_CTX_cleanup(&ctx);
  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size()), 1);
  EVP_MD_CTX_cleanup(&ctx);
  // Initialised again because the previous one-shot verification absorbed the message. Without
  // this the call would fail for hashing it twice, and the changed byte would prove nothing.
  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  EXPECT_EQ(EVP_DigestVerify(&ctx, bad.data(), bad.size(), msg.data(), msg.size()), 0);
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_free(pkey);
}

TEST_F(DigestSign, OneShotPath) {
  EVP_PKEY* pkey = tessil_test::new_test_key(tessil_test::kOneShotType, 0x11);
  const Bytes msg = {'w', 'h', 'o', 'l', 'e'};
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // A null digest is accepted here, since nothing is hashed in the digest context.
  ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey), 1);
  EXPECT_EQ(ctx.md_data, nullptr);  // no hash state for a one-shot key
  EXPECT_EQ(ctx.digest, nullptr);
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestSignUpdate(&ctx, msg.data(), msg.size()), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);
  size_t len = 0;
  // Even the size query is refused, because the key's path is checked before the output pointer.
  EXPECT_EQ(EVP_DigestSignFinal(&ctx, nullptr, &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);

  ASSERT_EQ(EVP_DigestSign(&ctx, nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, 32u);
  Bytes sig(len);
  ASSERT_EQ(EVP_DigestSign(&ctx, sig.data(), &len, msg.data(), msg.size()), 1);
  // The test method's signature is the SHA-256 of the message followed by the key's byte 0x11, so
  // six bytes are hashed for this five-byte message.
  Bytes expected(msg);
  expected.push_back(0x11);
  uint8_t digest[32];
  SHA256(expected.data(), expected.size(), digest);
  EXPECT_EQ(sig, Bytes(digest, digest + 32));
  EVP_MD_CTX_cleanup(&ctx);

  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, nullptr, nullptr, pkey), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestVerifyUpdate(&ctx, msg.data(), msg.size()), 0);
  EXPECT_EQ(ERR_peek_last_error(), kUnsupported);
  EXPECT_EQ(EVP_DigestVerifyFinal(&ctx, sig.data(), sig.size()), 0);
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size()), 1);
  sig[0] ^= 0x80;
  // No new init is needed between the two verifications: each call hands the whole message to the
  // key method, and the digest context absorbs nothing.
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size()), 0);
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_free(pkey);
}

}  // namespace
