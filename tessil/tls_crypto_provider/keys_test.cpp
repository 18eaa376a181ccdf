// The provider's key management, key exchange, KEM, signature verification, decoders and
// private-key loader, driven the way the TLS engine drives them, with the system's default
// provider in a second context as the peer and oracle.

#include "tls_crypto_provider/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tls_crypto_provider/provider.hpp"
#include "tls_crypto_provider/testdata/contexts.hpp"
#include "tls_crypto_provider/testdata/exchange.hpp"

namespace tls_crypto_provider {
namespace {

using Keys = testdata::OursAndOracle;
using testdata::Bytes;
using testdata::decapsulate;
using testdata::derive;
using testdata::encapsulate;
using testdata::encoded;
using testdata::generate;
using testdata::peer_key;

// Both sides make a key pair, each reads the other's public share, and both secrets must be equal.
// Agreement with an independent implementation catches a wrong secret that two ends of the same
// provider could share without noticing.
TEST_F(Keys, ClassicalGroupsAgreeWithTheDefaultProvider) {
  struct Case {
    const char* algorithm;
    const char* group;
    // Bytes of the encoded public key. For the EC groups it is an uncompressed point, one prefix
    // byte and two coordinates: 1 + 2 * 32 = 65 for P-256, 1 + 2 * 48 = 97 for P-384, 1 + 2 * 66 =
    // 133 for P-521.
    size_t share_len;
  };
  for (const Case& c : {Case{"X25519", "X25519", 32}, Case{"EC", "P-256", 65}, Case{"EC", "secp384r1", 97},
                        Case{"EC", "P-521", 133}}) {
    SCOPED_TRACE(c.group);
    EVP_PKEY* mine = generate(ours_, c.algorithm, c.group);
    EVP_PKEY* theirs = generate(oracle_, c.algorithm, c.group);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Without this check a key served by some other provider would still agree with the oracle,
    // and the case would pass without exercising ours.
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(mine)), kProviderName);
    const Bytes my_share = encoded(mine);
    EXPECT_EQ(my_share.size(), c.share_len);
    EVP_PKEY* their_view = peer_key(theirs, my_share);
    EVP_PKEY* my_view = peer_key(mine, encoded(theirs));
    ASSERT_NE(their_view, nullptr);
    ASSERT_NE(my_view, nullptr);
    const auto expected = derive(oracle_, theirs, their_view);
    // Asserted before the comparison, since two failed derivations would both be empty and compare
    // equal.
    ASSERT_TRUE(expected);
    EXPECT_EQ(derive(ours_, mine, my_view), expected);
    // The exchange is used up with its one derivation.
    EXPECT_FALSE(derive(ours_, mine, my_view));
    for (EVP_PKEY* k : {mine, theirs, their_view, my_view}) EVP_PKEY_free(k);
  }
}

TEST_F(Keys, RefusesSharesTheGroupsDoNotTake) {
  EVP_PKEY* x = generate(ours_, "X25519", "X25519");
  EVP_PKEY* p256 = generate(ours_, "EC", "P-256");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(p256, nullptr);
  Bytes point = encoded(p256);
  // A compressed P-256 point is one prefix byte and the 32-byte x. The prefix carries the parity
  // of y: a y ending in 0x7b is odd, so 0x02 | 1 gives 0x03. The point itself stays valid, so a
  // refusal is about its form.
  Bytes compressed(point.begin(), point.begin() + 33);
  compressed[0] = static_cast<uint8_t>(0x02 | (point.back() & 1));
  Bytes off_curve = point;
  // Index 64 is the last byte of y in the 65-byte point. Flipping its low bit moves y by one while
  // x stays, so length and prefix are still right and only the curve equation can refuse it.
  off_curve[64] ^= 1;
  struct Case {
    const char* name;
    EVP_PKEY* key;
    Bytes share;
  };
  // The X25519 shares miss the 32-byte length by one on either side.
  for (const Case& c : {Case{"x25519 31", x, Bytes(31, 9)}, Case{"x25519 33", x, Bytes(33, 9)},
                        Case{"compressed", p256, compressed}, Case{"off the curve", p256, off_curve},
                        Case{"empty", p256, Bytes{}}}) {
    EXPECT_EQ(peer_key(c.key, c.share), nullptr) << c.name;
  }
  // The refusals may leave entries in the thread's OpenSSL error queue, which later calls on this
  // thread could mistake for their own.
  ERR_clear_error();
  EVP_PKEY_free(x);
  EVP_PKEY_free(p256);
}

TEST_F(Keys, HybridSharesAndSecretsHaveTheWrappersLayout) {
  EVP_PKEY* client = generate(ours_, "X25519MLKEM768", "X25519MLKEM768");
  ASSERT_NE(client, nullptr);
  const Bytes share = encoded(client);
  // 1184 bytes of ML-KEM-768 encapsulation key and 32 of X25519. The server's share below is a
  // 1088-byte ciphertext and 32 of X25519, 1120 in all, and the secret is two of 32 bytes.
  ASSERT_EQ(share.size(), 1216u);
  auto sealed = encapsulate(ours_, share);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->first.size(), 1120u);
  EXPECT_EQ(sealed->second.size(), 64u);
  // Wrong lengths are refused without using the client's key up.
  for (size_t len : {1119u, 1121u}) {
    Bytes wrong(sealed->first.begin(), sealed->first.end());
    // Starts from the share sealed to the first client key, so 1119 drops its last byte and 1121
    // appends a zero.
    wrong.resize(len);
    EXPECT_FALSE(decapsulate(ours_, client, wrong)) << len;
    EVP_PKEY_free(client);
    client = generate(ours_, "X25519MLKEM768", "X25519MLKEM768");
  }
  // The loop has replaced the client's key, so the first sealed share no longer belongs to it; a
  // new one is sealed to the key now held.
  auto again = encapsulate(ours_, encoded(client));
  ASSERT_TRUE(again);
  EXPECT_EQ(decapsulate(ours_, client, again->first), again->second);
  // A client share of another length is no share of the group.
  EXPECT_FALSE(encapsulate(ours_, Bytes(share.begin(), share.end() - 1)));
  ERR_clear_error();
  EVP_PKEY_free(client);
}

// ---- Signatures ----

EVP_PKEY* oracle_key(OSSL_LIB_CTX* ctx, const char* type, const char* param, const char* value) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx, type, nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = c != nullptr && EVP_PKEY_keygen_init(c) == 1;
  if (ok && param != nullptr) {
    // OSSL_PARAM keeps pointers, not copies, so both `v` and `bits` are declared outside the inner
    // branches to stay alive until the parameters are set.
    std::string v(value);
    OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
    unsigned bits = 0;
    if (std::string(param) == OSSL_PKEY_PARAM_RSA_BITS) {
      bits = static_cast<unsigned>(std::stoul(v));
      params[0] = OSSL_PARAM_construct_uint(param, &bits);
    } else {
      // A size of 0 makes OpenSSL take the string's length with strlen.
      params[0] = OSSL_PARAM_construct_utf8_string(param, v.data(), 0);
    }
    ok = EVP_PKEY_CTX_set_params(c, params) == 1;
  }
  ok = ok && EVP_PKEY_keygen(c, &key) == 1;
  EVP_PKEY_CTX_free(c);
  return ok ? key : nullptr;
}

// The key's SubjectPublicKeyInfo decoded by the provider's decoders into a key of ours.
EVP_PKEY* decoded(OSSL_LIB_CTX* ctx, EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  EVP_PKEY* out = nullptr;
  // The library context passed here decides which providers' decoders run, and so which provider
  // the resulting key belongs to. The caller frees that key.
  OSSL_DECODER_CTX* d = OSSL_DECODER_CTX_new_for_pkey(&out, "DER", "SubjectPublicKeyInfo", nullptr,
                                                      EVP_PKEY_PUBLIC_KEY, ctx, nullptr);
  // The decoder advances the pointer it is given, so it gets a copy and `der` keeps the address
  // that has to be freed.
  const unsigned char* p = der;
  size_t left = static_cast<size_t>(len);
  if (d == nullptr || OSSL_DECODER_from_data(d, &p, &left) != 1) out = nullptr;
  OSSL_DECODER_CTX_free(d);
  OPENSSL_free(der);
  return out;
}

struct Padding {
  int mode;
  int salt;  // for PSS
  // When null, MGF1 follows the signature's own digest.
  const char* mgf1;
};

bool configure(EVP_PKEY_CTX* pctx, const std::optional<Padding>& padding) {
  if (!padding) return true;
  // The padding mode goes first, because OpenSSL refuses a salt length or an MGF1 digest while the
  // mode is not PSS.
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, padding->mode) <= 0) return false;
  if (padding->mode != RSA_PKCS1_PSS_PADDING) return true;
  if (EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, padding->salt) <= 0) return false;
  return padding->mgf1 == nullptr || EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, padding->mgf1, nullptr) > 0;
}

std::optional<Bytes> sign(OSSL_LIB_CTX* ctx, EVP_PKEY* key, const char* md, const std::optional<Padding>& padding,
                          const Bytes& msg) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // Borrowed from the digest context, which owns it and frees it; freeing it here as well would be
  // a double free.
  EVP_PKEY_CTX* pctx = nullptr;
  size_t len = 0;
  std::optional<Bytes> out;
  if (EVP_DigestSignInit_ex(c, &pctx, md, ctx, nullptr, key, nullptr) == 1 && configure(pctx, padding) &&
      EVP_DigestSign(c, nullptr, &len, msg.data(), msg.size()) == 1) {
    Bytes sig(len);
    if (EVP_DigestSign(c, sig.data(), &len, msg.data(), msg.size()) == 1) out = Bytes(sig.begin(), sig.begin() + len);
  }
  EVP_MD_CTX_free(c);
  return out;
}

// 1 verified, 0 refused, -1 refused at set-up.
int verify(OSSL_LIB_CTX* ctx, EVP_PKEY* key, const char* md, const std::optional<Padding>& padding, const Bytes& msg,
           const Bytes& sig) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int r = -1;
  if (EVP_DigestVerifyInit_ex(c, &pctx, md, ctx, nullptr, key, nullptr) == 1 && configure(pctx, padding)) {
    // Errors during verification count as 0 too, so -1 is left to mean that the digest or the
    // padding was not accepted.
    r = EVP_DigestVerify(c, sig.data(), sig.size(), msg.data(), msg.size()) == 1 ? 1 : 0;
  }
  EVP_MD_CTX_free(c);
  ERR_clear_error();
  return r;
}

TEST_F(Keys, VerifiesThroughTheWrappersSetsAndRefusesTheRest) {
  EVP_PKEY* rsa2048 = oracle_key(oracle_, "RSA", OSSL_PKEY_PARAM_RSA_BITS, "2048");
  EVP_PKEY* rsa1024 = oracle_key(oracle_, "RSA", OSSL_PKEY_PARAM_RSA_BITS, "1024");
  EVP_PKEY* p256 = oracle_key(oracle_, "EC", OSSL_PKEY_PARAM_GROUP_NAME, "P-256");
  EVP_PKEY* p384 = oracle_key(oracle_, "EC", OSSL_PKEY_PARAM_GROUP_NAME, "P-384");
  EVP_PKEY* ed = oracle_key(oracle_, "ED25519", nullptr, nullptr);
  for (EVP_PKEY* k : {rsa2048, rsa1024, p256, p384, ed}) ASSERT_NE(k, nullptr);
  // RSA_PSS_SALTLEN_DIGEST makes the salt as long as the digest, 32 bytes for SHA-256. The next
  // entry spells out the equivalent for SHA-384, a salt of 48 and MGF1 over SHA-384, to cover
  // explicit parameters.
  const Padding pss32{RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST, nullptr};
  const Padding pss48{RSA_PKCS1_PSS_PADDING, 48, "SHA384"};
  const Padding pss20{RSA_PKCS1_PSS_PADDING, 20, nullptr};
  const Padding pss_mgf_sha1{RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST, "SHA1"};
  struct Case {
    const char* name;
    EVP_PKEY* key;
    const char* md;
    std::optional<Padding> padding;
    // What `verify` must return. The 1024-bit key and the 20-byte salt pass set-up and fail at the
    // check (0), while MGF1 over SHA-1 is stopped in `configure` and the SHA-1 digest no later
    // than set-up (-1).
    int expected;
  };
  const std::vector<Case> cases = {
      {"RSA-2048 PKCS#1 SHA-256", rsa2048, "SHA256", std::nullopt, 1},
      {"RSA-2048 PSS SHA-256", rsa2048, "SHA256", pss32, 1},
      {"RSA-2048 PSS SHA-384 salt 48", rsa2048, "SHA384", pss48, 1},
      {"P-256 SHA-256", p256, "SHA256", std::nullopt, 1},
      {"P-256 SHA-384 (scheme 0x0503's second algorithm)", p256, "SHA384", std::nullopt, 1},
      {"P-384 SHA-384", p384, "SHA384", std::nullopt, 1},
      {"Ed25519", ed, nullptr, std::nullopt, 1},
      {"RSA-1024", rsa1024, "SHA256", std::nullopt, 0},
      {"PSS with a 20-byte salt", rsa2048, "SHA256", pss20, 0},
      {"PSS with MGF1 over SHA-1", rsa2048, "SHA256", pss_mgf_sha1, -1},
      {"SHA-1", p256, "SHA1", std::nullopt, -1},
  };
  const Bytes msg(300, 0x5a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY* mine = decoded(ours_, c.key);
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_PKEY_get0_provider(mine)), kProviderName);
    // The oracle signs the refused cases as well, so their signatures are genuine and a refusal
    // comes from the provider's limits, not from a bad signature.
    auto sig = sign(oracle_, c.key, c.md, c.padding, msg);
    ASSERT_TRUE(sig);
    EXPECT_EQ(verify(ours_, mine, c.md, c.padding, msg, *sig), c.expected);
    if (c.expected == 1) {
      Bytes tampered = msg;
      tampered[7] ^= 1;
      EXPECT_EQ(verify(ours_, mine, c.md, c.padding, tampered, *sig), 0);
      // The oracle's own key object, exported into our context the way libssl hands over a
      // certificate's key, verifies the same.
      EXPECT_EQ(verify(ours_, c.key, c.md, c.padding, msg, *sig), 1);
    }
    EVP_PKEY_free(mine);
  }
  for (EVP_PKEY* k : {rsa2048, rsa1024, p256, p384, ed}) EVP_PKEY_free(k);
}

// ---- The client context ----

TEST(ClientContext, IsMadeOnTheProviderAloneAndNamesAMissingGroup) {
  auto ctx = make_client_context();
  ASSERT_TRUE(ctx) << ctx.error();
  SSL_CTX_free(*ctx);
  // The provider must not show up in the process-wide default context, and the next line checks
  // the reverse, that OpenSSL's default provider is absent from the private one.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, kProviderName), 0);
  EXPECT_EQ(OSSL_PROVIDER_available(library_context(), "default"), 0);
  // 0x0018 is the TLS code point of secp384r1, which the error text names as P-384.
  withhold_group_for_testing(0x0018);
  auto without = make_client_context();
  // Reset before the assertions, since a failing ASSERT returns at once and would leave the group
  // withheld for later tests.
  withhold_group_for_testing(0);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "the TLS crypto provider lacks the groups P-384");
  auto again = make_client_context();
  ASSERT_TRUE(again);
  SSL_CTX_free(*again);
}

// ---- Private keys ----

Bytes private_der(EVP_PKEY* key, bool pkcs8) {
  unsigned char* der = nullptr;
  int len = 0;
  if (pkcs8) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
  } else {
    // Gives the traditional form, PKCS#1 for RSA and SEC 1 for EC, so each of these keys reaches
    // the loader in two encodings.
    len = i2d_PrivateKey(key, &der);
  }
  // A failed encoding has a negative length, which is clamped to give empty bytes.
  Bytes out(der, der + std::max(len, 0));
  OPENSSL_free(der);
  return out;
}

TEST_F(Keys, TheLoaderTriesEachKindInTurnAndItsSignaturesVerify) {
  using keys::Kind;
  EVP_PKEY* rsa = oracle_key(oracle_, "RSA", OSSL_PKEY_PARAM_RSA_BITS, "2048");
  EVP_PKEY* p384 = oracle_key(oracle_, "EC", OSSL_PKEY_PARAM_GROUP_NAME, "P-384");
  EVP_PKEY* ed = oracle_key(oracle_, "ED25519", nullptr, nullptr);
  struct Case {
    const char* name;
    EVP_PKEY* key;
    bool pkcs8;
    Kind kind;
    // The loader stops at the first kind that takes the key, so the list ends with the key's own
    // kind: a P-384 key is tried as RSA, then P-256, then P-384.
    std::vector<Kind> tried;
    const char* md;
  };
  const std::vector<Case> cases = {
      {"RSA PKCS#1", rsa, false, Kind::Rsa, {Kind::Rsa}, "SHA256"},
      {"RSA PKCS#8", rsa, true, Kind::Rsa, {Kind::Rsa}, "SHA256"},
      {"P-384 SEC 1", p384, false, Kind::P384, {Kind::Rsa, Kind::P256, Kind::P384}, "SHA384"},
      {"P-384 PKCS#8", p384, true, Kind::P384, {Kind::Rsa, Kind::P256, Kind::P384}, "SHA384"},
      {"Ed25519", ed, true, Kind::Ed25519, {Kind::Rsa, Kind::P256, Kind::P384, Kind::P521, Kind::Ed25519}, nullptr},
  };
  const Bytes msg(100, 0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = keys::SigningKey::load(private_der(c.key, c.pkcs8));
    ASSERT_TRUE(key) << key.error().text;
    EXPECT_EQ(key->kind(), c.kind);
    // The list must hold this load's attempts alone, so it is read before the next load.
    EXPECT_EQ(keys::load_attempts_for_testing(), c.tried);
    // SHA-256 is passed for every key but counts only for RSA: the P-384 signatures are verified
    // with SHA-384 and the Ed25519 one with no digest.
    auto sig = key->sign(msg, keys::Hash::Sha256, false);
    ASSERT_TRUE(sig);
    EXPECT_EQ(verify(oracle_, c.key, c.md, std::nullopt, msg, *sig), 1);
  }
  auto ec = keys::SigningKey::load(private_der(p384, true));
  ASSERT_TRUE(ec);
  EXPECT_EQ(ec->hash(), keys::Hash::Sha384);
  auto fixed = ec->sign(msg, std::nullopt, false, true);
  ASSERT_TRUE(fixed);
  // r and s at 48 bytes each, the width of a P-384 scalar; the DER form would vary in length.
  EXPECT_EQ(fixed->size(), 96u);
  auto rsa_key = keys::SigningKey::load(private_der(rsa, false));
  ASSERT_TRUE(rsa_key);
  auto pss = rsa_key->sign(msg, keys::Hash::Sha384, true);
  ASSERT_TRUE(pss);
  EXPECT_EQ(verify(oracle_, rsa, "SHA384", Padding{RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST, nullptr}, msg, *pss), 1);
  // An RSA signature needs its digest: without one the signer fails with its one text.
  auto failed = rsa_key->sign(msg);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason, suite::Reason::General);
  EXPECT_EQ(failed.error().text, "signing failed");
  // Forty bytes of 0x07 do not begin with a SEQUENCE tag, so no key kind can parse them.
  EXPECT_FALSE(keys::SigningKey::load(Bytes(40, 7)));
  for (EVP_PKEY* k : {rsa, p384, ed}) EVP_PKEY_free(k);
}

}  // namespace
}  // namespace tls_crypto_provider
