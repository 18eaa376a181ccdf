// The Ed25519 (949) and Ed25519 pre-hash (997) key types in the key framework: raw keys,
// encodings, message signing, digest signing and the pre-hash context.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// The same identifier octets as in the method table, for building SubjectPublicKeyInfo by hand.
const Bytes kOid = {0x2b, 0x65, 0x70};
// RFC 8032 section 7.1, test 1 (the empty message).
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeed, so it can also serve as the matching or, with a bit
// flipped, the mismatched half.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The 64-byte signature of the empty message under kSeed.
const std::string kSig =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

class Ed25519Keys : public tessil_test::CleanErrorQueue {};

// Calls the method table directly so that a test can pass a public key along with the seed.
// Returns null when the setter refuses, otherwise an object that the caller frees.
EVP_PKEY* private_key(int type, const Bytes& seed, const Bytes* pub = nullptr) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  EXPECT_TRUE(EVP_PKEY_set_type(pkey, type));
  if (!pkey->ameth->set_priv_raw(pkey, seed.data(), seed.size(),
                                 pub == nullptr ? nullptr : pub->data(),
                                 pub == nullptr ? 0 : pub->size())) {
    // The caller sees only null after a refusal, so the empty object has to be released here.
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
// Returns null for a type or length that is refused. The caller frees the result.
EVP_PKEY* public_key(int type, const Bytes& pub) {
  return EVP_PKEY_new_raw_public_key(type, nullptr, pub.data(), pub.size());
}
Bytes raw_public(const EVP_PKEY* pkey) {
  Bytes out(32);
  size_t len = out.size();
  EXPECT_TRUE(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len));
  return out;
}

// EVP_DigestSign / EVP_DigestVerify with `md` (null for Ed25519).
Bytes digest_sign(EVP_PKEY* pkey, const EVP_MD* md, const Bytes& msg) {
  // An empty result means failure, since a real signature has 64 bytes. The error stays queued for
  // the caller to check.
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  Bytes sig(64);
  size_t len = sig.size();
  // Short-circuiting keeps the signing call from running on a context whose init failed.
  const bool ok = EVP_DigestSignInit(&ctx, nullptr, md, nullptr, pkey) &&
                  EVP_DigestSign(&ctx, sig.data(), &len, msg.data(), msg.size());
  // Cleanup comes before the result is looked at, so both outcomes release the context.
  EVP_MD_CTX_cleanup(&ctx);
  if (!ok) return {};
  sig.resize(len);
  return sig;
}
// False covers a failed init as well as a rejected signature. The queued error tells them apart.
bool digest_verify(EVP_PKEY* pkey, const EVP_MD* md, const Bytes& sig, const Bytes& msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  const bool ok = EVP_DigestVerifyInit(&ctx, nullptr, md, nullptr, pkey) &&
                  EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

TEST_F(Ed25519Keys, FrameworkRows) {
  // With no object to change, the call only reports whether the type is known.
  EXPECT_TRUE(EVP_PKEY_set_type(nullptr, EVP_PKEY_ED25519));
  EXPECT_ERRORS();
  // The same 32 bytes serve all three types, because a raw public import takes them as they are
  // and returns them unchanged.
  for (int type : {EVP_PKEY_ED25519, EVP_PKEY_ED25519PH, EVP_PKEY_X25519}) {
    EVP_PKEY* pkey = public_key(type, from_hex(kPublic));
    ASSERT_NE(pkey, nullptr) << type;
    EXPECT_EQ(EVP_PKEY_id(pkey), type);
    EXPECT_EQ(to_hex(raw_public(pkey)), kPublic);
    EXPECT_EQ(EVP_PKEY_bits(pkey), 253);
    // For the signing types the size is that of a signature, for X25519 that of a shared secret.
    EXPECT_EQ(EVP_PKEY_size(pkey), type == EVP_PKEY_X25519 ? 32 : 64);
    EVP_PKEY_free(pkey);
  }
  EXPECT_EQ(public_key(EVP_PKEY_HMAC, from_hex(kPublic)), nullptr);
  EXPECT_ERRORS({6, 128});
  // One byte too many fails the length check in ed25519_set_pub_raw, which reports the decode
  // error.
  EXPECT_EQ(public_key(EVP_PKEY_ED25519, Bytes(33, 0)), nullptr);
  EXPECT_ERRORS({6, 102});

  EVP_PKEY* key = private_key(EVP_PKEY_ED25519, from_hex(kSeed));
  ASSERT_NE(key, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx));  // sign message exists
  uint8_t sig[64];
  size_t len = sizeof sig;
  const uint8_t digest[64] = {};
  // Init succeeds, but this call is refused: plain Ed25519 signs whole messages and has no
  // operation on a ready digest. The 64 zero bytes only give it a well-sized input.
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig, &len, digest, 64));
  EXPECT_ERRORS({6, 125});
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  EXPECT_NE(dup, nullptr);
  EVP_PKEY_CTX_free(dup);
  EVP_PKEY_CTX_free(ctx);

  // Public comparison reads the public half, bytes 32 to 63 of the key, all of them.
  EVP_PKEY* pub = public_key(EVP_PKEY_ED25519, from_hex(kPublic));
  // One side holds the seed and the other does not, yet they compare equal because only the public
  // bytes count.
  EXPECT_EQ(key->ameth->pub_cmp(key, pub), 1);
  // The first and the last byte of the public half. A comparison with a wrong offset or a short
  // length would miss one of the two.
  for (size_t byte : {0u, 31u}) {
    Bytes changed = from_hex(kPublic);
    changed[byte] ^= 0x10;
    EVP_PKEY* other = public_key(EVP_PKEY_ED25519, changed);
    EXPECT_EQ(key->ameth->pub_cmp(key, other), 0) << byte;
    EVP_PKEY_free(other);
  }
  // Raw access: the seed, a length query, a short buffer, a public-only key.
  uint8_t seed[32];
  // Starting from 0 shows that a length query ignores the capacity passed in and overwrites it
  // with 32.
  len = 0;
  EXPECT_TRUE(key->ameth->get_priv_raw(key, nullptr, &len));
  EXPECT_EQ(len, 32u);
  len = 32;
  EXPECT_TRUE(key->ameth->get_priv_raw(key, seed, &len));
  EXPECT_EQ(to_hex(seed, 32), kSeed);
  // One byte below the 32 needed, the nearest capacity that must fail.
  len = 31;
  EXPECT_FALSE(key->ameth->get_pub_raw(key, seed, &len));
  EXPECT_ERRORS({6, 100});
  len = 32;
  // The buffer is large enough here, so the refusal comes from has_private and not from the size.
  EXPECT_FALSE(pub->ameth->get_priv_raw(pub, seed, &len));
  EXPECT_ERRORS({6, 130});
  // A supplied public key must be the seed's.
  Bytes wrong = from_hex(kPublic);
  // A single bit in the last byte, which a comparison of fewer than 32 bytes would let through.
  wrong[31] ^= 1;
  EXPECT_EQ(private_key(EVP_PKEY_ED25519, from_hex(kSeed), &wrong), nullptr);
  EXPECT_ERRORS({6, 102});
  const Bytes right = from_hex(kPublic);
  // The pre-hash type uses the same setter. The id check below shows that installing the key did
  // not turn 997 into 949.
  EVP_PKEY* checked = private_key(EVP_PKEY_ED25519PH, from_hex(kSeed), &right);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(EVP_PKEY_id(checked), EVP_PKEY_ED25519PH);
  EVP_PKEY_free(checked);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(key);
}

TEST_F(Ed25519Keys, KeyGenerationAndMessageSigning) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  EVP_PKEY* gen = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx, &gen));
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(EVP_PKEY_id(gen), EVP_PKEY_ED25519);
  const Bytes msg{'h', 'i'};
  // The null digest selects signing of the message itself.
  const Bytes sig = digest_sign(gen, nullptr, msg);
  ASSERT_EQ(sig.size(), 64u);
  // Verifying with an object rebuilt from the exported bytes shows that the public half alone is
  // enough.
  EVP_PKEY* gen_pub = public_key(EVP_PKEY_ED25519, raw_public(gen));
  EXPECT_TRUE(digest_verify(gen_pub, nullptr, sig, msg));

  // RFC 8032 test 1 through digest signing, which takes the one-shot path: no digest, and
  // update and final are refused.
  EVP_PKEY* key = private_key(EVP_PKEY_ED25519, from_hex(kSeed));
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  ASSERT_TRUE(EVP_DigestSignInit(&md, nullptr, nullptr, nullptr, key));
  EXPECT_ERRORS();
  // Update and final fail without spoiling the context: the one-shot calls further down reuse it
  // and succeed.
  EXPECT_FALSE(EVP_DigestSignUpdate(&md, "x", 1));
  EXPECT_ERRORS({6, 125});
  uint8_t out[64];
  size_t len = sizeof out;
  EXPECT_FALSE(EVP_DigestSignFinal(&md, out, &len));
  EXPECT_ERRORS({6, 125});
  // A null output asks for the size, so a capacity of 0 is no error here.
  len = 0;
  ASSERT_TRUE(EVP_DigestSign(&md, nullptr, &len, nullptr, 0));
  EXPECT_EQ(len, 64u);
  // One byte short of a signature.
  len = 63;
  EXPECT_FALSE(EVP_DigestSign(&md, out, &len, nullptr, 0));
  EXPECT_ERRORS({6, 100});
  len = 64;
  // A null message with length 0 is the empty message. Ed25519 is deterministic, so the output can
  // be compared byte for byte with the RFC's.
  ASSERT_TRUE(EVP_DigestSign(&md, out, &len, nullptr, 0));
  EXPECT_EQ(to_hex(out, 64), kSig);
  EVP_MD_CTX_cleanup(&md);

  EVP_PKEY* pub = public_key(EVP_PKEY_ED25519, from_hex(kPublic));
  const Bytes good = from_hex(kSig);
  EXPECT_TRUE(digest_verify(pub, nullptr, good, {}));
  EXPECT_ERRORS();
  Bytes flipped = good;
  // Byte 10 lies in the first half of the signature, the encoded point R.
  flipped[10] ^= 1;
  // 63 and 65 bytes. Trailing data after a good signature has to be refused just like a missing
  // byte.
  Bytes short_sig(good.begin(), good.end() - 1), long_sig = good;
  long_sig.push_back(0);
  for (const Bytes& bad : {flipped, short_sig, long_sig}) {
    EXPECT_FALSE(digest_verify(pub, nullptr, bad, {})) << bad.size();
    EXPECT_ERRORS({6, 131});
  }
  // A public-only key cannot sign.
  EXPECT_TRUE(digest_sign(pub, nullptr, msg).empty());
  EXPECT_ERRORS({6, 130});
  for (EVP_PKEY* k : {gen, gen_pub, key, pub}) EVP_PKEY_free(k);
}

// The pre-hash key type signs a 64-byte digest with the context held in the key context.
TEST_F(Ed25519Keys, PrehashSigningAndContext) {
  EVP_PKEY* key = private_key(EVP_PKEY_ED25519PH, from_hex(kSeed));
  EVP_PKEY* pub = public_key(EVP_PKEY_ED25519PH, from_hex(kPublic));
  ASSERT_NE(key, nullptr);
  uint8_t digest[64];
  SHA512(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
  // The longest context allowed, so that storing, reading back and signing are tried at the limit.
  const Bytes ctx_bytes(255, 0x42);

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx));
  // The context starts empty: a null pointer and length 0.
  EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS params{reinterpret_cast<const uint8_t*>("x"), 9};
  // The struct was filled with a pointer and length 9 beforehand, so the query must overwrite both
  // fields to pass.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_SIGNING_CONTEXT, 0, &params), 1);
  EXPECT_EQ(params.context, nullptr);
  EXPECT_EQ(params.context_len, 0u);
  // 256 bytes are refused without an error; 255 are stored and read back.
  const Bytes too_long(256, 1);
  params = {too_long.data(), too_long.size()};
  // The refusal must also leave the queue empty, as the check below confirms: this control returns
  // 0 without an error for bad parameters.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, &params), 0);
  EXPECT_ERRORS();
  params = {ctx_bytes.data(), ctx_bytes.size()};
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, &params), 1);
  EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS read{};
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_SIGNING_CONTEXT, 0, &read), 1);
  EXPECT_EQ(Bytes(read.context, read.context + read.context_len), ctx_bytes);
  EXPECT_NE(read.context, ctx_bytes.data()) << "a copy in the key context";
  // Null parameters take the same silent refusal as a context that is too long.
  EXPECT_FALSE(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, nullptr));
  EXPECT_ERRORS();
  // The digest control takes SHA-512 only; other commands are not supported.
  EXPECT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()));
  EXPECT_FALSE(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()));
  EXPECT_ERRORS({6, 101});
  // 99 matches no case in the control function and reaches its default branch, which does queue an
  // error.
  EXPECT_FALSE(EVP_PKEY_CTX_ctrl(ctx, -1, -1, 99, 0, nullptr));
  EXPECT_ERRORS({6, 101});

  // The signature equals the direct pre-hash signature with the same context.
  uint8_t want[64];
  // The key buffer begins with the seed, so it can be passed directly as the private key.
  ASSERT_TRUE(ED25519ph_sign_digest(want, digest, key->pkey.ed25519_key->key, ctx_bytes.data(),
                                    ctx_bytes.size()));
  uint8_t sig[64];
  size_t len = 0;
  // The size query is answered before the capacity check, which is why len may be 0.
  ASSERT_TRUE(EVP_PKEY_sign(ctx, nullptr, &len, digest, 64));
  EXPECT_EQ(len, 64u);
  ASSERT_TRUE(EVP_PKEY_sign(ctx, sig, &len, digest, 64));
  EXPECT_EQ(to_hex(sig, 64), to_hex(want, 64));
  // A duplicate keeps the context.
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(dup, nullptr);
  uint8_t sig2[64];
  len = 64;
  // Equal signatures show that the 255 context bytes went along, as an empty context would give a
  // different result.
  ASSERT_TRUE(EVP_PKEY_sign(dup, sig2, &len, digest, 64));
  EXPECT_EQ(0, std::memcmp(sig, sig2, 64));
  EVP_PKEY_CTX_free(dup);
  // Exactly 64 input bytes: 63 and 65 are refused (a longer input was signed by its first 64
  // bytes, so that another input verified under the same signature).
  uint8_t longer[65];
  // The first 64 bytes equal the digest, so code that ignored the length would produce or accept
  // the same signature.
  std::memcpy(longer, digest, 64);
  longer[64] = 0x99;
  for (size_t n : {63u, 65u}) {
    // Capacity is reset each round, leaving the input length as the only thing wrong.
    len = 64;
    EXPECT_FALSE(EVP_PKEY_sign(ctx, sig2, &len, longer, n)) << n;
    EXPECT_ERRORS({6, 100});
  }
  // Now the input is right and the output buffer is one byte short. Both mistakes report the same
  // error.
  len = 63;
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig2, &len, digest, 64));
  EXPECT_ERRORS({6, 100});
  EVP_PKEY_CTX_free(ctx);

  // Verification with the stored context.
  EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pub, nullptr);
  ASSERT_TRUE(EVP_PKEY_verify_init(vctx));
  EXPECT_FALSE(EVP_PKEY_verify(vctx, sig, 64, digest, 64));  // empty context: another signature
  EXPECT_ERRORS({6, 131});
  params = {ctx_bytes.data(), ctx_bytes.size()};
  // Each key context has its own string, so the verifier must be given the signer's before the
  // signature can match.
  ASSERT_TRUE(EVP_PKEY_CTX_ctrl(vctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, &params));
  EXPECT_TRUE(EVP_PKEY_verify(vctx, sig, 64, digest, 64));
  // This input starts with the signed digest, so only the length check can turn it down.
  EXPECT_FALSE(EVP_PKEY_verify(vctx, sig, 64, longer, 65));
  EXPECT_ERRORS({6, 131});
  EXPECT_FALSE(EVP_PKEY_verify(vctx, sig, 63, digest, 64));
  EXPECT_ERRORS({6, 131});
  // Back to the empty context (length 0 copies nothing).
  params = {nullptr, 0};
  ASSERT_TRUE(EVP_PKEY_CTX_ctrl(vctx, -1, -1, EVP_PKEY_CTRL_SIGNING_CONTEXT, 0, &params));
  // The signature was made with 255 context bytes and fails again, which shows that setting length
  // 0 really replaced the stored context.
  EXPECT_FALSE(EVP_PKEY_verify(vctx, sig, 64, digest, 64));
  EXPECT_ERRORS({6, 131});
  EVP_PKEY_CTX_free(vctx);

  // Digest signing with SHA-512 hashes the message and signs the digest (empty context).
  const Bytes msg{'a', 'b', 'c'};
  const Bytes via_digest = digest_sign(key, EVP_sha512(), msg);
  uint8_t direct[64];
  // A null context of length 0 matches what a newly initialised key context holds, so the two
  // signatures must agree.
  ASSERT_TRUE(ED25519ph_sign_digest(direct, digest, key->pkey.ed25519_key->key, nullptr, 0));
  EXPECT_EQ(to_hex(via_digest), to_hex(direct, 64));
  // RFC 8032 section 7.3's SHA(abc) test key gives the RFC's signature.
  EVP_PKEY* rfc = private_key(EVP_PKEY_ED25519PH,
                              from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42"));
  const Bytes rfc_sig = digest_sign(rfc, EVP_sha512(), msg);
  EXPECT_EQ(to_hex(rfc_sig),
            "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
            "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");
  // A private key object can verify too, because verification reads only the public half.
  EXPECT_TRUE(digest_verify(rfc, EVP_sha512(), rfc_sig, msg));
  EXPECT_FALSE(digest_verify(rfc, EVP_sha512(), rfc_sig, Bytes{'a', 'b'}));
  EXPECT_ERRORS({6, 131});
  for (EVP_PKEY* k : {key, pub, rfc}) EVP_PKEY_free(k);
}

TEST_F(Ed25519Keys, EncodingsOfVectorsAndOpenssl) {
  const std::string dir = tessil_test::crypto_vectors_dir() + "/asymmetric/Ed25519/";
  const std::string priv_der = test_support::TempDir::read(dir + "ed25519-pkcs8.der");
  const std::string pub_der = test_support::TempDir::read(dir + "ed25519-pub.der");
  ASSERT_FALSE(priv_der.empty());
  // The flag tells the helper whether the bytes are a private key (true) or a public one (false).
  tessil_test::expect_round_trip(Bytes(priv_der.begin(), priv_der.end()), true, EVP_PKEY_ED25519);
  tessil_test::expect_round_trip(Bytes(pub_der.begin(), pub_der.end()), false, EVP_PKEY_ED25519);
  int n = 0;
  for (const auto& [k, p] : tessil_test::openssl_generated_keys("ED25519", 5)) {
    tessil_test::expect_round_trip(k, true, EVP_PKEY_ED25519);
    tessil_test::expect_round_trip(p, false, EVP_PKEY_ED25519);
    EVP_PKEY* priv = tessil_test::parse_private(k);
    EVP_PKEY* pub = tessil_test::parse_public(p);
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(pub, nullptr);
    // The private side's public half was derived from the seed here, while the other was read from
    // openssl's encoding.
    EXPECT_EQ(raw_public(priv), raw_public(pub));
    // What the parsed key signs, openssl's public key verifies here.
    const Bytes sig = digest_sign(priv, nullptr, k);
    // The signed message is the key's own encoding, used simply as bytes that differ for each key.
    EXPECT_TRUE(digest_verify(pub, nullptr, sig, k));
    EVP_PKEY_free(priv);
    EVP_PKEY_free(pub);
    n++;
  }
  // Without this count an empty key list would skip the loop and the test would still pass.
  EXPECT_EQ(n, 5);

  // Version 2 with the public key: round trip; another public key or parameters are refused.
  EVP_PKEY* key = private_key(EVP_PKEY_ED25519, from_hex(kSeed));
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 64));
  ASSERT_TRUE(key->ameth->priv_encode_v2(&cbb, key));
  const Bytes v2 = tessil_test::finish(&cbb);
  // The tail is 3 + 32 = 35 bytes: tag 0x81 for element [1], length 0x21 = 33, a zero count of
  // unused bits, then the public key.
  EXPECT_EQ(to_hex(Bytes(v2.end() - 35, v2.end())), "812100" + kPublic);
  EVP_PKEY* back = tessil_test::parse_private(v2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(to_hex(raw_public(back)), kPublic);
  EVP_PKEY_free(back);
  Bytes mismatched = v2;
  // The last byte of the encoding is the last byte of the public key, so the structure still
  // parses and the seed comparison fails.
  mismatched[mismatched.size() - 1] ^= 1;
  EXPECT_EQ(tessil_test::parse_private(mismatched), nullptr);
  EXPECT_ERRORS({6, 102});
  EXPECT_EQ(tessil_test::parse_public(tessil_test::spki(kOid, from_hex(kPublic), true)), nullptr);
  EXPECT_ERRORS({6, 102});
  // The same structure without parameters is accepted, so the refusal above was due to the
  // parameters alone.
  EVP_PKEY* pub = tessil_test::parse_public(tessil_test::spki(kOid, from_hex(kPublic)));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pub), EVP_PKEY_ED25519);
  // A public-only key has no seed to write, and the encoder stops at has_private before producing
  // output.
  EXPECT_TRUE(tessil_test::encode_private(pub).empty());
  EXPECT_ERRORS({6, 130});
  EVP_PKEY_free(pub);
  EVP_PKEY_free(key);
}

// Every Wycheproof verdict through EVP_DigestVerify.
TEST_F(Ed25519Keys, WycheproofThroughDigestVerify) {
  const auto doc = tessil_test::read_wycheproof("ed25519_test.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    // All tests of a group share one public key, so it is parsed once per group.
    EVP_PKEY* pub = public_key(EVP_PKEY_ED25519, from_hex(g["publicKey"]["pk"].get<std::string>()));
    ASSERT_NE(pub, nullptr);
    for (const auto& t : g["tests"]) {
      const bool ok = digest_verify(pub, nullptr, from_hex(t["sig"].get<std::string>()),
                                    from_hex(t["msg"].get<std::string>()));
      // Any verdict other than "valid" is expected to fail.
      EXPECT_EQ(ok, t["result"] == "valid") << t["tcId"];
      // Rejected signatures queue an error, which must not carry over into the next case.
      ERR_clear_error();
      n++;
    }
    EVP_PKEY_free(pub);
  }
  // Guards against a file that parses but holds few or no cases, where the loops would prove
  // nothing.
  EXPECT_GT(n, 100u);
}

// Raw keys both ways with python3-cryptography.
TEST_F(Ed25519Keys, RawKeysWithPythonCryptography) {
  std::string lines;
  std::vector<EVP_PKEY*> mine;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  // Each generated seed becomes one line of input for Python, and the key is kept to check the
  // answer.
  for (int i = 0; i < 100; i++) {
    EVP_PKEY* k = nullptr;
    ASSERT_TRUE(EVP_PKEY_keygen(ctx, &k));
    uint8_t seed[32];
    size_t len = 32;
    ASSERT_TRUE(k->ameth->get_priv_raw(k, seed, &len));
    lines += to_hex(seed, 32) + "\n";
    mine.push_back(k);
  }
  EVP_PKEY_CTX_free(ctx);
  // The script answers each seed with four fields: our public key, our signature of "raw", a new
  // seed of its own and that seed's public key.
  const std::string out = tessil_test::python_output(R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PrivateFormat, PublicFormat, NoEncryption
pub = lambda k: k.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
for line in open(sys.argv[1]):
    mine = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(line.strip()))
    theirs = Ed25519PrivateKey.generate()
    raw = theirs.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption()).hex()
    print(pub(mine), mine.sign(b'raw').hex(), raw, pub(theirs))
)PY",
                                                     lines);
  std::istringstream outs(out);
  const Bytes msg{'r', 'a', 'w'};
  // Keys and output lines are in the same order, so each line belongs to the key at hand.
  for (EVP_PKEY* k : mine) {
    std::string my_pub, my_sig, their_seed, their_pub;
    ASSERT_TRUE(outs >> my_pub >> my_sig >> their_seed >> their_pub);
    EXPECT_EQ(to_hex(raw_public(k)), my_pub);
    // Equal bytes can be demanded, not just a valid signature, because both sides sign
    // deterministically.
    EXPECT_EQ(to_hex(digest_sign(k, nullptr, msg)), my_sig);
    EVP_PKEY* theirs = private_key(EVP_PKEY_ED25519, from_hex(their_seed));
    ASSERT_NE(theirs, nullptr);
    // The opposite direction: a seed generated in Python must give the same public key here.
    EXPECT_EQ(to_hex(raw_public(theirs)), their_pub);
    EVP_PKEY_free(theirs);
    EVP_PKEY_free(k);
  }
}

}  // namespace
