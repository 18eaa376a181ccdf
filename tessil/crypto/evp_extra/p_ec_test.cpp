// The EC key type (408) in the key framework: signing and verifying digests, derivation,
// generation and its controls, SubjectPublicKeyInfo and PKCS#8, the parameter operations, and
// the openssl command line's, the vectors package's and Wycheproof's keys.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ecdh/ecdh.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/obj/obj.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/pkey_types.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::ErrorsAre;
using tessil_test::from_hex;
using tessil_test::to_hex;
namespace t = tessil_test;

using EcKeyType = tessil_test::CleanErrorQueue;


using tessil_test::Pkey;
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// A key object holding a new key pair of the group.
Pkey ec_pkey(const EC_GROUP* group) {
  Pkey pkey(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign_EC_KEY(pkey.get(), t::generated_key(group).release()), 1);
  return pkey;
}

Bytes sign(EVP_PKEY* pkey, const Bytes& digest) {
  Ctx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  size_t len = 0;
  if (ctx == nullptr || !EVP_PKEY_sign_init(ctx.get()) ||
      !EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size())) {
    return {};
  }
  Bytes sig(len);
  if (!EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size())) {
    return {};
  }
  sig.resize(len);
  return sig;
}

bool verify(EVP_PKEY* pkey, const Bytes& sig, const Bytes& digest) {
  Ctx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  return ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) &&
         EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// The secret of two keys through the framework, `want` bytes asked for; empty on failure.
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer, size_t want = 0) {
  Ctx ctx(EVP_PKEY_CTX_new(own, nullptr));
  size_t len = 0;
  if (ctx == nullptr || !EVP_PKEY_derive_init(ctx.get()) ||
      !EVP_PKEY_derive_set_peer(ctx.get(), peer) || !EVP_PKEY_derive(ctx.get(), nullptr, &len)) {
    return {};
  }
  if (want != 0) len = want;
  Bytes out(len);
  if (!EVP_PKEY_derive(ctx.get(), out.data(), &len)) {
    return {};
  }
  out.resize(len);
  return out;
}

Bytes sha256(const Bytes& msg) {
  Bytes out(32);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &n, EVP_sha256(), nullptr), 1);
  return out;
}

Bytes pem_body(const std::string& text) {
  std::string body;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  const auto bytes = base::base64::decode(body);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

TEST_F(EcKeyType, TheTablesAndTheTypedCalls) {
  const EVP_PKEY_METHOD* meth = EVP_PKEY_ec_pkey_meth();
  ASSERT_NE(meth, nullptr);
  EXPECT_EQ(meth, EVP_PKEY_ec_pkey_meth());
  EXPECT_EQ(meth->pkey_id, EVP_PKEY_EC);
  EXPECT_NE(meth->sign, nullptr);
  EXPECT_NE(meth->verify, nullptr);
  EXPECT_EQ(meth->sign_message, nullptr);
  EXPECT_EQ(meth->verify_message, nullptr);
  EXPECT_EQ(meth->sign_init, nullptr);
  EXPECT_EQ(meth->encrypt, nullptr);
  EXPECT_NE(meth->paramgen, nullptr);
  EXPECT_NE(meth->ctrl_str, nullptr);

  EXPECT_EQ(ENGINE_get_EC(nullptr), nullptr);

  // assign takes the caller's reference, set1 one of its own.
  t::EcKey key = t::generated_key(EC_group_p256());
  Pkey a(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(a.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_id(a.get()), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(a.get()), key.get());
  EXPECT_EQ(std::string(a->ameth->pem_str), "EC");
  EXPECT_EQ(EVP_PKEY_size(a.get()), 72);
  EXPECT_EQ(EVP_PKEY_bits(a.get()), 256);
  Pkey b(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign(b.get(), EVP_PKEY_EC, key.release()), 1);
  EXPECT_EQ(EVP_PKEY_assign_EC_KEY(b.get(), nullptr), 0);
  EXPECT_EQ(EVP_PKEY_id(b.get()), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(b.get()), nullptr);

  Pkey p384 = ec_pkey(EC_group_p384());
  EXPECT_EQ(EVP_PKEY_size(p384.get()), 104);
  EXPECT_EQ(EVP_PKEY_bits(p384.get()), 384);
  Pkey p521 = ec_pkey(EC_group_p521());
  EXPECT_EQ(EVP_PKEY_size(p521.get()), 141);
  EXPECT_EQ(EVP_PKEY_bits(p521.get()), 521);

  // Another key type.
  Pkey hmac(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(hmac.get(), EVP_PKEY_HMAC), 1);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(hmac.get()), nullptr);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY}}));
}

TEST_F(EcKeyType, SignAndVerifyDigests) {
  Pkey pkey = ec_pkey(EC_group_p256());
  const Bytes digest = sha256({'a', 'b', 'c'});
  Ctx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
  EXPECT_EQ(len, 72u);
  Bytes sig(71);
  len = sig.size();
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL}}));
  ERR_clear_error();

  sig = sign(pkey.get(), digest);
  ASSERT_FALSE(sig.empty());
  EXPECT_LE(sig.size(), 72u);
  EXPECT_TRUE(verify(pkey.get(), sig, digest));
  EXPECT_EQ(ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(),
                         EVP_PKEY_get0_EC_KEY(pkey.get())),
            1);
  Bytes bad = sig;
  bad.back() ^= 1;
  EXPECT_FALSE(verify(pkey.get(), bad, digest));
  ERR_clear_error();

  // A key without a private scalar signs nothing.
  Pkey pub(EVP_PKEY_new());
  EC_KEY* pub_key = EC_KEY_new();
  ASSERT_EQ(EC_KEY_set_group(pub_key, EC_group_p256()), 1);
  ASSERT_EQ(EC_KEY_set_public_key(pub_key, EC_KEY_get0_public_key(EVP_PKEY_get0_EC_KEY(pkey.get()))), 1);
  ASSERT_EQ(EVP_PKEY_assign_EC_KEY(pub.get(), pub_key), 1);
  EXPECT_TRUE(verify(pub.get(), sig, digest));
  EXPECT_TRUE(sign(pub.get(), digest).empty());
}

TEST_F(EcKeyType, Controls) {
  Pkey pkey = ec_pkey(EC_group_p256());
  Ctx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_md5()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE}}));
  ERR_clear_error();
  const EVP_MD* md = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_GET_MD, 0, &md), 1);
  EXPECT_EQ(md, EVP_sha256());
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, 9999, 0, nullptr), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED}}));
  ERR_clear_error();
  // The curve of generation is for key and parameter generation only.
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}));
  ERR_clear_error();

  // A copy keeps the digest.
  Ctx dup(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(dup, nullptr);
  md = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(dup.get(), -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_GET_MD, 0, &md), 1);
  EXPECT_EQ(md, EVP_sha256());

  Ctx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen.get(), NID_X9_62_prime256v1), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen.get(), 409), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EC, EC_R_UNKNOWN_GROUP}}));
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_param_enc(gen.get(), 1), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_param_enc(gen.get(), 0), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS}}));
  ERR_clear_error();

  // The text controls.
  struct Case {
    const char* name;
    const char* value;
    int result;
    const EC_GROUP* group;  // the curve the next key gets, when result is 1
  } cases[] = {
      {"ec_paramgen_curve", "P-384", 1, EC_group_p384()},
      {"ec_paramgen_curve", "secp384r1", 1, EC_group_p384()},
      {"ec_paramgen_curve", "prime256v1", 1, EC_group_p256()},
      {"ec_paramgen_curve", "P-521", 1, EC_group_p521()},
      {"ec_paramgen_curve", "secp224r1", 1, EC_group_p224()},
      {"ec_paramgen_curve", "secp256k1", 1, EC_group_secp256k1()},
      {"ec_paramgen_curve", "P384", 0, nullptr},
      {"ec_param_enc", "named_curve", 1, nullptr},
      {"ec_param_enc", "explicit", -2, nullptr},
      {"ec_point_format", "compressed", -2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    EXPECT_EQ(gen->pmeth->ctrl_str(gen.get(), c.name, c.value), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_INVALID_CURVE}}));
      ERR_clear_error();
    }
    if (c.group != nullptr) {
      EVP_PKEY* out = nullptr;
      ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &out), 1);
      EXPECT_EQ(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out)), c.group);
      EXPECT_EQ(EC_KEY_check_key(EVP_PKEY_get0_EC_KEY(out)), 1);
      EVP_PKEY_free(out);
    }
  }
}

TEST_F(EcKeyType, GenerationOfKeysAndParameters) {
  // Neither a curve nor a template key.
  Ctx bare(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(bare.get()), 1);
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(bare.get(), &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET}}));
  ERR_clear_error();
  EXPECT_EQ(bare->pmeth->paramgen(bare.get(), nullptr), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_NO_PARAMETERS_SET}}));
  ERR_clear_error();

  // Parameters first, then a key of their curve through the template.
  Ctx params(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  params->operation = EVP_PKEY_OP_PARAMGEN;
  ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(params.get(), NID_secp384r1), 1);
  Pkey templ(EVP_PKEY_new());
  ASSERT_EQ(params->pmeth->paramgen(params.get(), templ.get()), 1);
  EXPECT_EQ(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(templ.get())), EC_group_p384());
  EXPECT_EQ(EC_KEY_get0_private_key(EVP_PKEY_get0_EC_KEY(templ.get())), nullptr);
  EXPECT_EQ(EVP_PKEY_missing_parameters(templ.get()), 0);
  Ctx from_template(EVP_PKEY_CTX_new(templ.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(from_template.get()), 1);
  ASSERT_EQ(EVP_PKEY_keygen(from_template.get(), &out), 1);
  EXPECT_EQ(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(out)), EC_group_p384());
  EXPECT_EQ(EC_KEY_check_key(EVP_PKEY_get0_EC_KEY(out)), 1);
  EVP_PKEY_free(out);
}

TEST_F(EcKeyType, Derivation) {
  Pkey a = ec_pkey(EC_group_p256());
  Pkey b = ec_pkey(EC_group_p256());
  const Bytes ab = derive(a.get(), b.get());
  ASSERT_EQ(ab.size(), 32u);
  EXPECT_EQ(derive(b.get(), a.get()), ab);
  // The raw x-coordinate.
  uint8_t direct[32];
  size_t direct_len = sizeof(direct);
  ASSERT_EQ(ECDH_compute_shared_secret(direct, &direct_len,
                                       EC_KEY_get0_public_key(EVP_PKEY_get0_EC_KEY(b.get())),
                                       EVP_PKEY_get0_EC_KEY(a.get())),
            1);
  EXPECT_EQ(Bytes(direct, direct + direct_len), ab);
  // A shorter length takes the front; a longer one gets the whole secret.
  EXPECT_EQ(derive(a.get(), b.get(), 16), Bytes(ab.begin(), ab.begin() + 16));
  EXPECT_EQ(derive(a.get(), b.get(), 48), ab);

  // A peer of another curve.
  Pkey c = ec_pkey(EC_group_p384());
  Ctx ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), c.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS}}));
  ERR_clear_error();
  // No peer yet.
  size_t len = 32;
  uint8_t buf[32];
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), buf, &len), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_KEYS_NOT_SET}}));
}

// Key objects derivation cannot use: none crashes; each is refused with (6, 117), the keys are
// not set, when the peer is set where the pair can be judged there, and at derivation when a
// key object was changed after its peer was set.
TEST_F(EcKeyType, DerivationRefusesIncompleteKeys) {
  const EC_GROUP* p256 = EC_group_p256();
  // A key object of the type with no EC key in it.
  const auto no_ec_key = [] {
    Pkey k(EVP_PKEY_new());
    EXPECT_EQ(EVP_PKEY_set_type(k.get(), EVP_PKEY_EC), 1);
    return k;
  };
  // An EC key with neither curve nor point.
  const auto no_curve = [] {
    Pkey k(EVP_PKEY_new());
    EXPECT_EQ(EVP_PKEY_assign_EC_KEY(k.get(), EC_KEY_new()), 1);
    return k;
  };
  // What parameter generation makes: the curve alone.
  const auto paramgen_made = [] {
    Ctx params(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    params->operation = EVP_PKEY_OP_PARAMGEN;
    EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(params.get(), NID_X9_62_prime256v1), 1);
    Pkey k(EVP_PKEY_new());
    EXPECT_EQ(params->pmeth->paramgen(params.get(), k.get()), 1);
    return k;
  };
  // The same curve-only key set up by hand.
  const auto curve_only = [p256] {
    EC_KEY* key = EC_KEY_new();
    EXPECT_EQ(EC_KEY_set_group(key, p256), 1);
    Pkey k(EVP_PKEY_new());
    EXPECT_EQ(EVP_PKEY_assign_EC_KEY(k.get(), key), 1);
    return k;
  };
  const auto full = [p256] { return ec_pkey(p256); };
  // Both the length query and the derivation itself.
  const auto expect_derive_refused = [](EVP_PKEY_CTX* ctx) {
    uint8_t buf[32];
    size_t len = sizeof(buf);
    EXPECT_EQ(EVP_PKEY_derive(ctx, nullptr, &len), 0);
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_KEYS_NOT_SET});
    EXPECT_EQ(EVP_PKEY_derive(ctx, buf, &len), 0);
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_KEYS_NOT_SET});
  };
  struct Case {
    const char* name;
    std::function<Pkey()> own, peer;
  };
  const Case cases[] = {
      {"peer from parameter generation", full, paramgen_made},
      {"peer of curve only", full, curve_only},
      {"peer without EC key", full, no_ec_key},
      {"peer without curve", full, no_curve},
      {"own key without EC key", no_ec_key, full},
      {"own key without curve", no_curve, full},
      {"neither key usable", no_ec_key, paramgen_made},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pkey own = c.own(), peer = c.peer();
    Ctx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 0);
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_KEYS_NOT_SET});
    EXPECT_EQ(ctx->peerkey, nullptr);
    expect_derive_refused(ctx.get());
  }

  // A usable pair whose objects are emptied after the peer was set: derivation judges them.
  const std::pair<const char*, bool> changed[] = {{"peer emptied", true}, {"own key emptied", false}};
  for (const auto& [name, peer_side] : changed) {
    SCOPED_TRACE(name);
    Pkey own = full(), peer = full();
    Ctx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
    // The peer keeps its curve and loses its point; the own key loses its curve too.
    EC_KEY* replacement = EC_KEY_new();
    if (peer_side) {
      ASSERT_EQ(EC_KEY_set_group(replacement, p256), 1);
    }
    ASSERT_EQ(EVP_PKEY_assign_EC_KEY(peer_side ? peer.get() : own.get(), replacement), 1);
    expect_derive_refused(ctx.get());
  }

  // A peer that is not an EC key still gets the framework's (6, 103).
  Pkey x25519(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(x25519.get(), EVP_PKEY_X25519), 1);
  Pkey own = full();
  Ctx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), x25519.get()), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES});
}

TEST_F(EcKeyType, Parameters) {
  Pkey p256 = ec_pkey(EC_group_p256());
  Pkey other256 = ec_pkey(EC_group_p256());
  Pkey p384 = ec_pkey(EC_group_p384());
  EXPECT_EQ(EVP_PKEY_cmp_parameters(p256.get(), other256.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(p256.get(), p384.get()), 0);
  Pkey hmac(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set_type(hmac.get(), EVP_PKEY_HMAC), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(p256.get(), hmac.get()), -1);

  // Public keys: equal, different, and of different curves.
  EXPECT_EQ(p256->ameth->pub_cmp(p256.get(), p256.get()), 1);
  EXPECT_EQ(p256->ameth->pub_cmp(p256.get(), other256.get()), 0);
  EXPECT_EQ(p256->ameth->pub_cmp(p256.get(), p384.get()), -2);
  ERR_clear_error();

  // Copying: to an empty object, from a key without a curve, onto another curve.
  Pkey empty(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_copy_parameters(empty.get(), p384.get()), 1);
  EXPECT_EQ(EVP_PKEY_id(empty.get()), EVP_PKEY_EC);
  EXPECT_EQ(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(empty.get())), EC_group_p384());
  EXPECT_EQ(EVP_PKEY_copy_parameters(empty.get(), p384.get()), 1);
  Pkey no_curve(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_assign_EC_KEY(no_curve.get(), EC_KEY_new()), 1);
  EXPECT_EQ(EVP_PKEY_missing_parameters(no_curve.get()), 1);
  EXPECT_EQ(EVP_PKEY_bits(no_curve.get()), 0);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(no_curve.get(), p256.get()), -2);
  Pkey to(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_copy_parameters(to.get(), no_curve.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS}}));
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_copy_parameters(p256.get(), p384.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS}}));
  ERR_clear_error();
  // The method's own refusals.
  EXPECT_EQ(ec_asn1_meth.param_copy(to.get(), hmac.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_NO_KEY_SET}}));
  ERR_clear_error();
  EXPECT_EQ(ec_asn1_meth.param_copy(p256.get(), p384.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EC, EC_R_GROUP_MISMATCH}}));
  ERR_clear_error();
  // An error queued before bits of a key without a curve stays.
  ERR_put_error(ERR_LIB_BN, 0, 77, __FILE__, __LINE__);
  EXPECT_EQ(EVP_PKEY_bits(no_curve.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_BN, 77}}));
}

TEST_F(EcKeyType, Encodings) {
  const Bytes ec_oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
  Pkey pkey = ec_pkey(EC_group_p256());
  EC_KEY* key = EVP_PKEY_get0_EC_KEY(pkey.get());
  const Bytes spki = t::encode_public(pkey.get());
  const Bytes point = t::encode(EC_group_p256(), EC_KEY_get0_public_key(key));
  EXPECT_EQ(t::spki_point(EC_group_p256(), spki), point);
  t::expect_round_trip(spki, false, EVP_PKEY_EC);
  const Bytes pkcs8 = t::encode_private(pkey.get());
  t::expect_round_trip(pkcs8, true, EVP_PKEY_EC);

  // The compressed form of the key changes nothing in the public key's encoding.
  key->conv_form = POINT_CONVERSION_COMPRESSED;
  EXPECT_EQ(t::encode_public(pkey.get()), spki);

  const Bytes curve = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  auto spki_with = [&](const Bytes& params, const Bytes& key_bits) {
    return t::spki_with_params(ec_oid, params, key_bits);
  };
  // Only the point's encoding and the curve vary.
  EXPECT_EQ(spki_with(curve, point), spki);
  struct Case {
    const char* what;
    Bytes der;
    std::vector<std::pair<int, int>> errors;
  } cases[] = {
      {"an unknown curve", spki_with({0x06, 0x03, 0x2b, 0x81, 0x04}, point),
       {{ERR_LIB_EC, EC_R_UNKNOWN_GROUP}, {ERR_LIB_EVP, EVP_R_DECODE_ERROR}}},
      {"no curve", spki_with({}, point),
       {{ERR_LIB_EC, EC_R_DECODE_ERROR}, {ERR_LIB_EVP, EVP_R_DECODE_ERROR}}},
      {"more after the curve", spki_with(t::concat({curve, {0x05, 0x00}}), point),
       {{ERR_LIB_EVP, EVP_R_DECODE_ERROR}}},
      {"a point off the curve",
       spki_with(curve, t::concat({Bytes(point.begin(), point.end() - 1), {static_cast<uint8_t>(point.back() ^ 1)}})),
       {{ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::parse_public(c.der), nullptr) << c.what;
    EXPECT_TRUE(ErrorsAre(c.errors)) << c.what;
    ERR_clear_error();
  }
  // The point at infinity decodes; the key check refuses it.
  EVP_PKEY* inf = t::parse_public(spki_with(curve, {0x00}));
  ASSERT_NE(inf, nullptr);
  EXPECT_EQ(EC_KEY_check_key(EVP_PKEY_get0_EC_KEY(inf)), 0);
  EVP_PKEY_free(inf);
  ERR_clear_error();

  // A private key with a separate public key (version 2).
  {
    CBS cbs;
    CBS_init(&cbs, pkcs8.data(), pkcs8.size());
    CBS outer, version, alg, priv;
    CBS_ASN1_TAG tag;
    size_t header;
    ASSERT_TRUE(CBS_get_asn1(&cbs, &outer, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(CBS_get_any_asn1_element(&outer, &version, &tag, &header));
    ASSERT_TRUE(CBS_get_any_asn1_element(&outer, &alg, &tag, &header));
    ASSERT_TRUE(CBS_get_any_asn1_element(&outer, &priv, &tag, &header));
    Bytes body = {0x02, 0x01, 0x01};
    body.insert(body.end(), CBS_data(&alg), CBS_data(&alg) + CBS_len(&alg));
    body.insert(body.end(), CBS_data(&priv), CBS_data(&priv) + CBS_len(&priv));
    Bytes pub = {0x00};
    pub.insert(pub.end(), point.begin(), point.end());
    const Bytes tagged_pub = t::tagged(CBS_ASN1_CONTEXT_SPECIFIC | 1, pub);
    body.insert(body.end(), tagged_pub.begin(), tagged_pub.end());
    EXPECT_EQ(t::parse_private(t::tagged(CBS_ASN1_SEQUENCE, body)), nullptr);
    EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_DECODE_ERROR}}));
    ERR_clear_error();
  }
}

// Keys of the openssl command line on P-256, P-384 and P-521 and the vectors package's EC keys
// parse; the canonical ones write back byte for byte, and what they sign verifies there.
TEST_F(EcKeyType, OpensslAndVectorKeys) {
  for (const char* curve : {"P-256", "P-384", "P-521"}) {
    SCOPED_TRACE(curve);
    const auto keys =
        t::openssl_generated_keys("EC", 3, {"-pkeyopt", std::string("ec_paramgen_curve:") + curve});
    for (const auto& [priv_der, pub_der] : keys) {
      t::expect_round_trip(priv_der, true, EVP_PKEY_EC);
      t::expect_round_trip(pub_der, false, EVP_PKEY_EC);
    }
  }
  const std::string dir = t::crypto_vectors_dir();
  auto read = [&](const std::string& rel) {
    const std::string text = test_support::output_of({"cat", dir + "/" + rel});
    return Bytes(text.begin(), text.end());
  };
  // Kinds: a PKCS#8 key, a SubjectPublicKeyInfo, a bare ECPrivateKey. The two keys with domain
  // parameters name curves that are not built in, so they are refused.
  enum Kind { kPkcs8, kSpki, kSec1 };
  struct File {
    const char* path;
    bool pem;
    Kind kind;
    bool accepted;
  } files[] = {
      {"asymmetric/PKCS8/ec_private_key.pem", true, kPkcs8, true},
      {"asymmetric/PKCS8/ecc_private_with_rfc5915_ext.pem", true, kPkcs8, true},
      {"asymmetric/PKCS8/withdompar_private.pkcs8.pem", true, kPkcs8, false},
      {"asymmetric/PKCS8/nodompar_private.pkcs8.pem", true, kPkcs8, false},
      {"asymmetric/DER_Serialization/ec_private_key.der", false, kSec1, true},
      {"asymmetric/DER_Serialization/ec_public_key.der", false, kSpki, true},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    Bytes der = read(f.path);
    if (f.pem) der = pem_body(std::string(der.begin(), der.end()));
    if (f.kind == kSec1) {
      CBS cbs;
      CBS_init(&cbs, der.data(), der.size());
      t::EcKey key(EC_KEY_parse_private_key(&cbs, nullptr));
      ASSERT_NE(key, nullptr);
      CBB cbb;
      CBB_init(&cbb, 128);
      ASSERT_EQ(EC_KEY_marshal_private_key(&cbb, key.get(), EC_KEY_get_enc_flags(key.get())), 1);
      EXPECT_EQ(t::finish(&cbb), der);
      continue;
    }
    Pkey pkey(f.kind == kPkcs8 ? t::parse_private(der) : t::parse_public(der));
    if (!f.accepted) {
      EXPECT_EQ(pkey, nullptr);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_DECODE_ERROR);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_EC);
    EXPECT_EQ(f.kind == kPkcs8 ? t::encode_private(pkey.get()) : t::encode_public(pkey.get()), der);
  }
}

// Wycheproof's ECDH cases with SubjectPublicKeyInfo peers and PKCS#8 private keys (PEM),
// through the key parsers and the framework's derivation.
TEST_F(EcKeyType, WycheproofPemKeys) {
  for (const char* file : {"ecdh_secp224r1_pem_test.json", "ecdh_secp256r1_pem_test.json",
                           "ecdh_secp384r1_pem_test.json", "ecdh_secp521r1_pem_test.json"}) {
    const auto doc = t::read_wycheproof(file);
    ASSERT_FALSE(doc.is_discarded()) << "cannot read " << file;
    int n = 0;
    for (const auto& g : doc["testGroups"]) {
      for (const auto& c : g["tests"]) {
        SCOPED_TRACE(std::string(file) + " " + std::to_string(c["tcId"].get<int>()));
        Pkey priv(t::parse_private(pem_body(c["private"].get<std::string>())));
        Pkey pub(t::parse_public(pem_body(c["public"].get<std::string>())));
        Bytes got;
        if (priv != nullptr && pub != nullptr) got = derive(priv.get(), pub.get());
        const std::string result = c["result"];
        if (result == "valid") {
          EXPECT_EQ(to_hex(got), c["shared"].get<std::string>());
        } else if (result == "invalid") {
          // Explicit parameters without the optional cofactor are taken (they name the curve
          // exactly); the secret must then be the right one.
          bool no_cofactor = false;
          for (const auto& flag : c["flags"]) no_cofactor |= flag == "NoCofactor";
          if (no_cofactor && !got.empty()) {
            EXPECT_EQ(to_hex(got), c["shared"].get<std::string>());
          } else {
            EXPECT_TRUE(got.empty());
          }
        } else if (!got.empty()) {
          EXPECT_EQ(to_hex(got), c["shared"].get<std::string>());
        }
        ERR_clear_error();
        n++;
      }
    }
    EXPECT_GT(n, 100) << file;
  }
}

// The digest-signing calls on EC keys: pre-hash, a digest required, the same signature check
// as signing the digest directly.
TEST_F(EcKeyType, DigestSigning) {
  Pkey pkey = ec_pkey(EC_group_p256());
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EXPECT_EQ(EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey.get()), 0);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST}}));
  ERR_clear_error();
  EVP_MD_CTX_cleanup(&ctx);

  EVP_MD_CTX_init(&ctx);
  ASSERT_EQ(EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_DigestSign(&ctx, nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, 72u);
  Bytes sig(len);
  ASSERT_EQ(EVP_DigestSign(&ctx, sig.data(), &len, msg.data(), msg.size()), 1);
  sig.resize(len);
  EVP_MD_CTX_cleanup(&ctx);
  // What signs the message verifies as a signature of its digest, and the other way round.
  EXPECT_TRUE(verify(pkey.get(), sig, sha256(msg)));
  const Bytes direct = sign(pkey.get(), sha256(msg));
  EVP_MD_CTX_init(&ctx);
  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(&ctx, direct.data(), direct.size(), msg.data(), msg.size()), 1);
  EVP_MD_CTX_cleanup(&ctx);
  // The context keeps what it absorbed: a second message on it is the two together.
  EVP_MD_CTX_init(&ctx);
  ASSERT_EQ(EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size()), 0);
  EVP_MD_CTX_cleanup(&ctx);
  ERR_clear_error();
}

// Both directions with the openssl command line: its signatures of a digest verify here and
// these verify there; the secrets agree.
TEST_F(EcKeyType, OpensslPkeyutl) {
  const auto keys = t::openssl_generated_keys("EC", 2, {"-pkeyopt", "ec_paramgen_curve:P-256"});
  ASSERT_EQ(keys.size(), 2u);
  test_support::TempDir dir;
  const auto write = [&](const char* name, const Bytes& b) {
    return dir.write(name, std::string(b.begin(), b.end())).string();
  };
  Pkey a(t::parse_private(keys[0].first));
  Pkey b_pub(t::parse_public(keys[1].second));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b_pub, nullptr);
  const Bytes digest = sha256({'x'});
  const Bytes sig = sign(a.get(), digest);
  const std::string a_key = write("a.der", keys[0].first);
  const std::string a_pub = write("a_pub.der", keys[0].second);
  const std::string b_pub_path = write("b_pub.der", keys[1].second);
  const std::string dgst = write("d.bin", digest);
  const std::string sig_path = write("s.der", sig);
  EXPECT_NE(test_support::output_of({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", a_pub, "-in",
                               dgst, "-sigfile", sig_path})
                .find("Success"),
            std::string::npos);
  const std::string their_sig =
      test_support::output_of({"openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey", a_key, "-in", dgst});
  EXPECT_TRUE(verify(a.get(), Bytes(their_sig.begin(), their_sig.end()), digest));
  const std::string their_secret =
      test_support::output_of({"openssl", "pkeyutl", "-derive", "-keyform", "DER", "-inkey", a_key, "-peerform", "DER",
                         "-peerkey", b_pub_path});
  EXPECT_EQ(derive(a.get(), b_pub.get()), Bytes(their_secret.begin(), their_secret.end()));
}

// Seeded mutants of an ECPrivateKey (explicit parameters inside), a PKCS#8 key and a
// SubjectPublicKeyInfo through their decoders: no crash (and under the asan preset no leak), and
// what is accepted is a key that passes its check or a public point that decodes.
TEST_F(EcKeyType, MutantsOfTheThreeDecoders) {
  const uint64_t seed = 20261217;
  std::printf("mutation seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  Pkey pkey = ec_pkey(EC_group_p256());
  const Bytes pkcs8 = t::encode_private(pkey.get());
  const Bytes spki = t::encode_public(pkey.get());
  const Bytes sec1 = t::openssl_cli({"ec", "-inform", "DER", "-outform", "DER", "-param_enc", "explicit"}, pkcs8);
  ASSERT_FALSE(sec1.empty());
  const Bytes* originals[] = {&sec1, &pkcs8, &spki};
  int accepted = 0;
  constexpr int kMutants = 100000;
  for (int i = 0; i < kMutants; i++) {
    const int which = i % 3;
    Bytes m = *originals[which];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int j = 0; j < edits && !m.empty(); j++) {
      const size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
          break;
        case 2:
          m.erase(m.begin() + static_cast<long>(at));
          break;
        default:
          m.resize(at);
          break;
      }
    }
    CBS cbs;
    CBS_init(&cbs, m.data(), m.size());
    if (which == 0) {
      t::EcKey key(EC_KEY_parse_private_key(&cbs, nullptr));
      if (key != nullptr) {
        accepted++;
        EXPECT_EQ(EC_KEY_check_key(key.get()), 1) << "mutant " << i;
      }
    } else {
      Pkey parsed(which == 1 ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
      if (parsed != nullptr) {
        accepted++;
        EXPECT_EQ(EVP_PKEY_id(parsed.get()), EVP_PKEY_EC) << "mutant " << i;
      }
    }
    ERR_clear_error();
  }
  std::printf("%d of %d mutants accepted\n", accepted, kMutants);
}

}  // namespace
