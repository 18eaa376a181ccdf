// The RSA and RSA-PSS key contexts: their method tables, control commands and text options, the
// restrictions an RSA-PSS key's parameters impose, the operations against the RSA code, the
// Wycheproof OAEP and RSA-PSS-with-parameters files, the openssl command line, key generation
// with its progress callback, digest signing and the pairwise test of RSA_check_fips.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::digest_of;
using tessil_test::from_hex;
using tessil_test::md_named;
using tessil_test::RsaKeyHex;
using tessil_test::to_hex;
namespace t = tessil_test;

using RsaKeyType = tessil_test::CleanErrorQueue;


// Releases a key through its own free function, so the RSA object assigned to it goes with it when
// a test ends or an ASSERT returns early.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
// Frees the context together with its settings block, including an exponent or OAEP label the
// context has taken over.
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
// Holds the digest context by value, initialised before use and cleaned up at the end of the
// scope. A key context that EVP_DigestSignInit or EVP_DigestVerifyInit hands out belongs to it, so
// the tests keep such pointers raw and do not free them.
struct MdCtx {
  EVP_MD_CTX ctx;
  MdCtx() { EVP_MD_CTX_init(&ctx); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx); }
  EVP_MD_CTX* get() { return &ctx; }
};

// The key is generated on the first call and shared by the tests that follow, because making one
// for each table row would be slow. It is handed out const, and key objects are built from it
// afresh.
const RsaKeyHex& key2048() {
  static const RsaKeyHex k = t::openssl_rsa_key(2048);
  return k;
}

// A key whose modulus has 2049 bits (openssl's generator rounds such a size down), made by
// python3 from two primes just above 2^1024 and completed with python3-cryptography.
const RsaKeyHex& key2049() {
  // Each prime lies between 2^1024 and 1.4 * 2^1024, so the product lies between 2^2048 and 1.96 *
  // 2^2048 and has exactly 2049 bits. Candidates that leave 1 modulo 65537 are skipped: 65537
  // would divide p - 1, and the private exponent, an inverse modulo (p - 1)(q - 1), would not
  // exist.
  static const RsaKeyHex k = [] {
    const std::string out = t::python_output(R"PY(
import random, sys
from cryptography.hazmat.primitives.asymmetric import rsa
def probable_prime(n):
    if n % 2 == 0: return False
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for _ in range(40):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1: break
        else: return False
    return True
def prime():
    while True:
        c = random.randrange(1 << 1024, (1 << 1024) * 7 // 5) | 1
        if probable_prime(c) and c % 65537 != 1: return c
p, q = prime(), prime()
assert (p * q).bit_length() == 2049 and p != q
e = 65537
d = pow(e, -1, (p - 1) * (q - 1))
h = lambda x: "%x" % x
print(" ".join(h(v) for v in (p * q, e, d, p, q, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                             rsa.rsa_crt_iqmp(p, q))))
)PY",
                                             "");
    // The fields are read in the order the script prints them; changing one side alone would put
    // values into the wrong members.
    std::istringstream in(out);
    RsaKeyHex key;
    in >> key.n >> key.e >> key.d >> key.p >> key.q >> key.dmp1 >> key.dmq1 >> key.iqmp;
    return key;
  }();
  return k;
}

// A key object of `type` over `k`, carrying `pss` (taken over) when given.
Pkey pkey_of(const RsaKeyHex& k, int type = EVP_PKEY_RSA, RSASSA_PSS_PARAMS* pss = nullptr) {
  Pkey pkey(EVP_PKEY_new());
  // The smart pointer gives up the RSA object because the assign below hands it to the key. The
  // parameters are attached first and from then on travel with the RSA object.
  RSA* rsa = t::make_rsa(k).release();
  rsa->pss = pss;
  EXPECT_TRUE(EVP_PKEY_assign(pkey.get(), type, rsa));
  return pkey;
}

// An RSA-PSS key object whose parameters name these digests and salt length.
Pkey pss_pkey(const RsaKeyHex& k, const EVP_MD* md, const EVP_MD* mgf1, int salt) {
  RSASSA_PSS_PARAMS* pss = nullptr;
  EXPECT_TRUE(RSASSA_PSS_PARAMS_create(md, mgf1, salt, &pss));
  // Creation can succeed and still leave null, as it does for a generation with default settings.
  // Such a key would restrict nothing, and the tests built on this helper would lose their point.
  EXPECT_NE(pss, nullptr);
  return pkey_of(k, EVP_PKEY_RSA_PSS, pss);
}

Pkey parse_private(const Bytes& der) { return Pkey(t::parse_private(der)); }
Pkey parse_public(const Bytes& der) { return Pkey(t::parse_public(der)); }

// kNone leaves the context without an operation, either to see the framework refuse a setter or so
// that a test can set the operation by hand.
enum class Op { kSign, kVerify, kEncrypt, kDecrypt, kKeygen, kNone };

// A context on `pkey` started for `op`. Encryption, decryption and recovery have no entry
// points, so their operation is set directly.
Ctx ctx_for(EVP_PKEY* pkey, Op op) {
  Ctx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_NE(ctx, nullptr);
  switch (op) {
    case Op::kSign:
      // Goes through the real entry point, so an RSA-PSS key's parameters are read here. The
      // branches that set the operation directly skip that step.
      EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
      break;
    case Op::kVerify:
      EXPECT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
      break;
    case Op::kEncrypt:
      ctx->operation = EVP_PKEY_OP_ENCRYPT;
      break;
    case Op::kDecrypt:
      ctx->operation = EVP_PKEY_OP_DECRYPT;
      break;
    case Op::kKeygen:
      EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
      break;
    case Op::kNone:
      break;
  }
  return ctx;
}

// Both -1 arguments lift the framework's own key type and operation filters, so a refusal seen
// through this helper comes from the RSA control function's conditions.
int ctrl(EVP_PKEY_CTX* ctx, int cmd, int p1, void* p2 = nullptr) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, -1, cmd, p1, p2);
}
// The control takes a plain void pointer for input and output alike, hence the cast; the RSA code
// turns it back into a pointer to const.
void* md_arg(const EVP_MD* md) { return const_cast<EVP_MD*>(md); }

int get_int(EVP_PKEY_CTX* ctx, int cmd) {
  // A value none of the tests expects, so a command that reports success without writing its
  // answer is noticed.
  int v = -99;
  EXPECT_EQ(ctrl(ctx, cmd, 0, &v), 1);
  return v;
}
const EVP_MD* get_md(EVP_PKEY_CTX* ctx, int cmd) {
  const EVP_MD* md = nullptr;
  EXPECT_EQ(ctrl(ctx, cmd, 0, &md), 1);
  return md;
}

// Asks for the size first and then signs into a buffer of that size. A failed signing gives an
// empty result, which a caller's comparison or verification then reports.
Bytes pkey_sign(EVP_PKEY_CTX* ctx, const Bytes& tbs) {
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_sign(ctx, nullptr, &len, tbs.data(), tbs.size()), 1);
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx, sig.data(), &len, tbs.data(), tbs.size()) != 1) return {};
  sig.resize(len);
  return sig;
}

// Encryption and decryption through the method, as the RSA code's callers reach them.
Bytes run_crypt(EVP_PKEY_CTX* ctx, bool encrypt, const Bytes& in, size_t room = 0) {
  auto* fn = encrypt ? ctx->pmeth->encrypt : ctx->pmeth->decrypt;
  size_t len = 0;
  EXPECT_EQ(fn(ctx, nullptr, &len, in.data(), in.size()), 1);
  EXPECT_EQ(len, static_cast<size_t>(EVP_PKEY_size(ctx->pkey)));
  // A room of 0 means exactly the key's size. Other values let a test offer a buffer one byte
  // short or some bytes larger and see how the length check reacts.
  len = room != 0 ? room : len;
  Bytes out(len);
  // An empty result marks a refusal; the caller then looks at the error queue for the reason.
  if (fn(ctx, out.data(), &len, in.data(), in.size()) != 1) return {};
  out.resize(len);
  return out;
}

// The raw public operation on a signature: the block a verification recovers.
Bytes public_block(RSA* rsa, const Bytes& sig) {
  // With no padding the result is the full block, leading zero byte included, so it can be
  // compared with the signed input byte for byte.
  Bytes out(RSA_size(rsa));
  size_t len = 0;
  EXPECT_TRUE(RSA_verify_raw(rsa, &len, out.data(), out.size(), sig.data(), sig.size(),
                             RSA_NO_PADDING));
  return out;
}

TEST_F(RsaKeyType, MethodTablesHaveTheirSlots) {
  const EVP_PKEY_METHOD* rsa = EVP_PKEY_rsa_pkey_meth();
  const EVP_PKEY_METHOD* pss = EVP_PKEY_rsa_pss_pkey_meth();
  // The table has to be one object with a fixed address, since the lookup below is compared with
  // it by pointer.
  EXPECT_EQ(rsa, EVP_PKEY_rsa_pkey_meth()) << "filled once";
  EXPECT_EQ(evp_pkey_meth_find(EVP_PKEY_RSA), rsa);
  EXPECT_EQ(evp_pkey_meth_find(EVP_PKEY_RSA_PSS), pss);
  EXPECT_EQ(rsa->pkey_id, EVP_PKEY_RSA);
  EXPECT_EQ(pss->pkey_id, EVP_PKEY_RSA_PSS);
  // The slots have different function types, so each row carries a small captureless function that
  // answers whether its slot is filled. One list then states the expectation for both key types
  // side by side.
  struct Slot {
    const char* name;
    bool in_rsa, in_pss;
    bool (*present)(const EVP_PKEY_METHOD*);
  };
  const Slot slots[] = {
      {"init", true, true, [](const EVP_PKEY_METHOD* m) { return m->init != nullptr; }},
      {"copy", true, true, [](const EVP_PKEY_METHOD* m) { return m->copy != nullptr; }},
      {"cleanup", true, true, [](const EVP_PKEY_METHOD* m) { return m->cleanup != nullptr; }},
      {"keygen", true, true, [](const EVP_PKEY_METHOD* m) { return m->keygen != nullptr; }},
      {"sign_init", false, true, [](const EVP_PKEY_METHOD* m) { return m->sign_init != nullptr; }},
      {"sign", true, true, [](const EVP_PKEY_METHOD* m) { return m->sign != nullptr; }},
      {"sign_message", false, false,
       [](const EVP_PKEY_METHOD* m) { return m->sign_message != nullptr; }},
      {"verify_init", false, true,
       [](const EVP_PKEY_METHOD* m) { return m->verify_init != nullptr; }},
      {"verify", true, true, [](const EVP_PKEY_METHOD* m) { return m->verify != nullptr; }},
      {"verify_message", false, false,
       [](const EVP_PKEY_METHOD* m) { return m->verify_message != nullptr; }},
      {"verify_recover", true, false,
       [](const EVP_PKEY_METHOD* m) { return m->verify_recover != nullptr; }},
      {"encrypt", true, false, [](const EVP_PKEY_METHOD* m) { return m->encrypt != nullptr; }},
      {"decrypt", true, false, [](const EVP_PKEY_METHOD* m) { return m->decrypt != nullptr; }},
      {"derive", false, false, [](const EVP_PKEY_METHOD* m) { return m->derive != nullptr; }},
      {"paramgen", false, false,
       [](const EVP_PKEY_METHOD* m) { return m->paramgen != nullptr; }},
      {"ctrl", true, true, [](const EVP_PKEY_METHOD* m) { return m->ctrl != nullptr; }},
      {"ctrl_str", true, true, [](const EVP_PKEY_METHOD* m) { return m->ctrl_str != nullptr; }},
      {"KEM operations", false, false,
       [](const EVP_PKEY_METHOD* m) {
         return m->keygen_deterministic != nullptr || m->encapsulate_deterministic != nullptr ||
                m->encapsulate != nullptr || m->decapsulate != nullptr;
       }},
  };
  for (const Slot& s : slots) {
    EXPECT_EQ(s.present(rsa), s.in_rsa) << s.name;
    EXPECT_EQ(s.present(pss), s.in_pss) << s.name;
  }
  // Both key types share these functions and differ in the context's default padding. The single
  // init function serves signing and verifying, so both starts enforce the key's parameters in the
  // same way.
  EXPECT_EQ(rsa->sign, pss->sign);
  EXPECT_EQ(rsa->verify, pss->verify);
  EXPECT_EQ(pss->sign_init, pss->verify_init);
}

// A fresh RSA context signs with PKCS#1 v1.5, a fresh RSA-PSS one with PSS and the largest
// salt, which a verification with salt length -2 recovers.
TEST_F(RsaKeyType, FreshContextsSignWithTheirDefaults) {
  const Bytes digest = digest_of(EVP_sha256(), Bytes{'a', 'b', 'c'});
  Pkey rsa_key = pkey_of(key2048());
  Ctx ctx = ctx_for(rsa_key.get(), Op::kSign);
  EXPECT_EQ(get_int(ctx.get(), EVP_PKEY_CTRL_GET_RSA_PADDING), RSA_PKCS1_PADDING);
  EXPECT_EQ(get_md(ctx.get(), EVP_PKEY_CTRL_GET_MD), nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  const Bytes sig = pkey_sign(ctx.get(), digest);
  // PKCS#1 v1.5 signing is deterministic, so the context's signature can be compared byte for byte
  // with one made directly by the RSA code.
  Bytes want(RSA_size(rsa_key->pkey.rsa));
  unsigned want_len = 0;
  ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), digest.size(), want.data(), &want_len,
                       rsa_key->pkey.rsa));
  EXPECT_EQ(to_hex(sig), to_hex(want));

  Pkey pss_key = pkey_of(key2048(), EVP_PKEY_RSA_PSS);
  Ctx pctx = ctx_for(pss_key.get(), Op::kSign);
  EXPECT_EQ(get_int(pctx.get(), EVP_PKEY_CTRL_GET_RSA_PADDING), RSA_PKCS1_PSS_PADDING);
  EXPECT_EQ(get_int(pctx.get(), EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN), RSA_PSS_SALTLEN_AUTO);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(pctx.get(), EVP_sha256()), 1);
  const Bytes pss_sig = pkey_sign(pctx.get(), digest);
  RSA* rsa = pss_key->pkey.rsa;
  // For a 2048-bit key and SHA-256 this is 256 - 32 - 2 = 222. PSS signatures are randomised, so
  // instead of comparing bytes the test verifies with that exact salt length, which fails if
  // signing chose a different one.
  const int max_salt = static_cast<int>(RSA_size(rsa)) - 32 - 2;
  EXPECT_TRUE(RSA_verify_pss_mgf1(rsa, digest.data(), digest.size(), EVP_sha256(), nullptr,
                                  max_salt, pss_sig.data(), pss_sig.size()));
  // No salt length is set here, so this verification runs with the default and has to find the 222
  // bytes by itself.
  Ctx vctx = ctx_for(pss_key.get(), Op::kVerify);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(vctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_verify(vctx.get(), pss_sig.data(), pss_sig.size(), digest.data(),
                            digest.size()),
            1);
}

// The control commands' conditions, one row each.
enum class Arg { kNone, kSha256, kSha384, kIntOut, kMdOut, kCbsOut, kEmptyLabel };

void* arg_for(Arg a) {
  // The statics give each kind of argument an address that outlives this call. Rows share them,
  // which works because the table checks the result code and error and not what was written.
  static int int_out;
  static const EVP_MD* md_out;
  static CBS cbs_out;
  static RSA_OAEP_LABEL_PARAMS label{nullptr, 0};
  switch (a) {
    case Arg::kNone:
      return nullptr;
    case Arg::kSha256:
      return md_arg(EVP_sha256());
    case Arg::kSha384:
      return md_arg(EVP_sha384());
    case Arg::kIntOut:
      return &int_out;
    case Arg::kMdOut:
      return &md_out;
    case Arg::kCbsOut:
      return &cbs_out;
    case Arg::kEmptyLabel:
      // Reset on each use so that a row starts from a null label of length 0, which owns no memory
      // and needs no release when the command is refused.
      label = {nullptr, 0};
      return &label;
  }
  return nullptr;
}

// Each row brings a context into one state, issues one command and checks both the result and the
// queued reason. Limits are tested from both sides, such as salt lengths -3 and -2 or key sizes
// 255 and 256.
TEST_F(RsaKeyType, ControlCommandsRefuseWhatDoesNotFit) {
  struct Row {
    const char* what;
    int type;
    Op op;
    int padding;           // set first; 0 keeps the default
    const EVP_MD* preset;  // digest set first (before the padding)
    int cmd, p1;
    Arg arg;
    int want, reason;  // reason 0: nothing queued
  };
  const EVP_MD* sha256 = EVP_sha256();
  const Row rows[] = {
      {"digest with no padding", EVP_PKEY_RSA, Op::kSign, RSA_NO_PADDING, nullptr,
       EVP_PKEY_CTRL_MD, 0, Arg::kSha256, 0, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"no padding with a digest", EVP_PKEY_RSA, Op::kSign, 0, sha256,
       EVP_PKEY_CTRL_RSA_PADDING, RSA_NO_PADDING, Arg::kNone, 0,
       EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"unknown padding 2", EVP_PKEY_RSA, Op::kSign, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING, 2,
       Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"unknown padding 5", EVP_PKEY_RSA, Op::kEncrypt, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       5, Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"PSS for encryption", EVP_PKEY_RSA, Op::kEncrypt, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_PKCS1_PSS_PADDING, Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"OAEP for signing", EVP_PKEY_RSA, Op::kSign, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_PKCS1_OAEP_PADDING, Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"OAEP for decryption", EVP_PKEY_RSA, Op::kDecrypt, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_PKCS1_OAEP_PADDING, Arg::kNone, 1, 0},
      {"PSS for verification", EVP_PKEY_RSA, Op::kVerify, 0, nullptr,
       EVP_PKEY_CTRL_RSA_PADDING, RSA_PKCS1_PSS_PADDING, Arg::kNone, 1, 0},
      {"OAEP on RSA-PSS", EVP_PKEY_RSA_PSS, Op::kEncrypt, 0, nullptr,
       EVP_PKEY_CTRL_RSA_PADDING, RSA_PKCS1_OAEP_PADDING, Arg::kNone, 0,
       EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"PKCS#1 on RSA-PSS", EVP_PKEY_RSA_PSS, Op::kSign, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_PKCS1_PADDING, Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"none on RSA-PSS", EVP_PKEY_RSA_PSS, Op::kVerify, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_NO_PADDING, Arg::kNone, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE},
      {"PSS on RSA-PSS", EVP_PKEY_RSA_PSS, Op::kVerify, 0, nullptr, EVP_PKEY_CTRL_RSA_PADDING,
       RSA_PKCS1_PSS_PADDING, Arg::kNone, 1, 0},
      {"salt length without PSS", EVP_PKEY_RSA, Op::kSign, 0, nullptr,
       EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 20, Arg::kNone, 0, EVP_R_INVALID_PSS_SALTLEN},
      {"its value without PSS", EVP_PKEY_RSA, Op::kSign, 0, nullptr,
       EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 0, Arg::kIntOut, 0, EVP_R_INVALID_PSS_SALTLEN},
      {"salt length -3", EVP_PKEY_RSA, Op::kSign, RSA_PKCS1_PSS_PADDING, nullptr,
       EVP_PKEY_CTRL_RSA_PSS_SALTLEN, -3, Arg::kNone, 0, 0},
      {"salt length -2", EVP_PKEY_RSA, Op::kSign, RSA_PKCS1_PSS_PADDING, nullptr,
       EVP_PKEY_CTRL_RSA_PSS_SALTLEN, -2, Arg::kNone, 1, 0},
      {"key size 255", EVP_PKEY_RSA, Op::kKeygen, 0, nullptr, EVP_PKEY_CTRL_RSA_KEYGEN_BITS,
       255, Arg::kNone, 0, EVP_R_INVALID_KEYBITS},
      {"key size 256", EVP_PKEY_RSA, Op::kKeygen, 0, nullptr, EVP_PKEY_CTRL_RSA_KEYGEN_BITS,
       256, Arg::kNone, 1, 0},
      {"no public exponent", EVP_PKEY_RSA, Op::kKeygen, 0, nullptr,
       EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, Arg::kNone, 0, 0},
      {"OAEP digest without OAEP", EVP_PKEY_RSA, Op::kEncrypt, 0, nullptr,
       EVP_PKEY_CTRL_RSA_OAEP_MD, 0, Arg::kSha256, 0, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"its value without OAEP", EVP_PKEY_RSA, Op::kDecrypt, 0, nullptr,
       EVP_PKEY_CTRL_GET_RSA_OAEP_MD, 0, Arg::kMdOut, 0, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"MGF1 digest with PKCS#1", EVP_PKEY_RSA, Op::kSign, 0, nullptr,
       EVP_PKEY_CTRL_RSA_MGF1_MD, 0, Arg::kSha256, 0, EVP_R_INVALID_MGF1_MD},
      {"its value with PKCS#1", EVP_PKEY_RSA, Op::kEncrypt, 0, nullptr,
       EVP_PKEY_CTRL_GET_RSA_MGF1_MD, 0, Arg::kMdOut, 0, EVP_R_INVALID_MGF1_MD},
      {"MGF1 digest with OAEP", EVP_PKEY_RSA, Op::kEncrypt, RSA_PKCS1_OAEP_PADDING, nullptr,
       EVP_PKEY_CTRL_RSA_MGF1_MD, 0, Arg::kSha256, 1, 0},
      {"MGF1 digest with PSS", EVP_PKEY_RSA_PSS, Op::kSign, 0, nullptr,
       EVP_PKEY_CTRL_RSA_MGF1_MD, 0, Arg::kSha384, 1, 0},
      {"label without OAEP", EVP_PKEY_RSA, Op::kEncrypt, 0, nullptr,
       EVP_PKEY_CTRL_RSA_OAEP_LABEL, 0, Arg::kEmptyLabel, 0,
       EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"its value without OAEP", EVP_PKEY_RSA, Op::kDecrypt, 0, nullptr,
       EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, Arg::kCbsOut, 0,
       EVP_R_INVALID_PADDING_MODE_FOR_DIGEST},
      {"unknown command", EVP_PKEY_RSA, Op::kSign, 0, nullptr, 0x2000, 0, Arg::kNone, 0,
       EVP_R_COMMAND_NOT_SUPPORTED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new key object and context for each row, so a setting accepted in one row cannot influence
    // the next.
    Pkey pkey = pkey_of(key2048(), r.type);
    Ctx ctx = ctx_for(pkey.get(), r.op);
    // The digest goes in before the padding. The two rows about a digest without padding need
    // opposite orders: one presets SHA-256 and then asks for no padding, the other presets no
    // padding and then sends the digest as its command.
    if (r.preset != nullptr) {
      ASSERT_EQ(ctrl(ctx.get(), EVP_PKEY_CTRL_MD, 0, md_arg(r.preset)), 1);
    }
    if (r.padding != 0) {
      ASSERT_EQ(ctrl(ctx.get(), EVP_PKEY_CTRL_RSA_PADDING, r.padding), 1);
    }
    EXPECT_EQ(ctrl(ctx.get(), r.cmd, r.p1, arg_for(r.arg)), r.want);
    // Some refusals answer 0 and queue nothing, such as salt length -3 or a null exponent. The
    // empty expectation makes sure no stray error appears for them.
    if (r.reason == 0) {
      EXPECT_ERRORS();
    } else {
      EXPECT_ERRORS({ERR_LIB_EVP, r.reason});
    }
  }
}

// The values the commands leave, read back with the get commands.
TEST_F(RsaKeyType, CommandsLeaveTheirValues) {
  Pkey pkey = pkey_of(key2048());
  // PSS and OAEP pick SHA-1 when no digest was set; a later digest replaces it.
  Ctx v = ctx_for(pkey.get(), Op::kVerify);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(v.get(), RSA_PKCS1_PSS_PADDING), 1);
  EXPECT_EQ(get_md(v.get(), EVP_PKEY_CTRL_GET_MD), EVP_sha1());
  EXPECT_EQ(get_md(v.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha1()) << "null means md";
  // Replacing the digest also changes the reported MGF1 digest, because the context stores null
  // for it and resolves that at the time of the query.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(v.get(), EVP_sha384()), 1);
  EXPECT_EQ(get_md(v.get(), EVP_PKEY_CTRL_GET_MD), EVP_sha384());
  EXPECT_EQ(get_md(v.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha384());
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(v.get(), 7), 1);
  EXPECT_EQ(get_int(v.get(), EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN), 7);

  Ctx e = ctx_for(pkey.get(), Op::kEncrypt);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(e.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(get_int(e.get(), EVP_PKEY_CTRL_GET_RSA_PADDING), RSA_PKCS1_OAEP_PADDING);
  EXPECT_EQ(get_md(e.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_MD), EVP_sha1());
  // Under OAEP one field holds the digest, so this replaces the SHA-1 that choosing the padding
  // filled in. The MGF1 digest is then set to a third one to show that it is kept separately.
  ASSERT_EQ(ctrl(e.get(), EVP_PKEY_CTRL_RSA_OAEP_MD, 0, md_arg(EVP_sha256())), 1);
  EXPECT_EQ(get_md(e.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_MD), EVP_sha256());
  ASSERT_EQ(ctrl(e.get(), EVP_PKEY_CTRL_RSA_MGF1_MD, 0, md_arg(EVP_sha512())), 1);
  EXPECT_EQ(get_md(e.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha512());
  // Labels: the context takes each and frees the one it replaces.
  for (const Bytes& label : {Bytes{1, 2, 3}, Bytes{9}}) {
    // The label has to be a heap copy, since the context takes it over and later frees it. The
    // second round replaces the first label, and the command that reads it back must then show the
    // new bytes.
    auto* copy = static_cast<uint8_t*>(TESSIL_memdup(label.data(), label.size()));
    ASSERT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(e.get(), copy, label.size()), 1);
    CBS got;
    ASSERT_EQ(ctrl(e.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &got), 1);
    EXPECT_EQ(to_hex(Bytes(CBS_data(&got), CBS_data(&got) + CBS_len(&got))), to_hex(label));
  }

  // Key size and exponent, and a copy that keeps them (and the label).
  Ctx g(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  // A context made from a type id has no key, which is enough for key generation. It must be
  // started before the size and exponent are set, because those setters are bound to that
  // operation.
  ASSERT_EQ(EVP_PKEY_keygen_init(g.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(g.get(), 1024), 1);
  BIGNUM* three = BN_new();
  // 3 differs from the default of 65537, so the exponent of the key made below shows whether the
  // setting reached the copy.
  ASSERT_TRUE(BN_set_word(three, 3));
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_pubexp(g.get(), three), 1);
  // The copy is made before a key is generated, so the size and exponent it works with can only
  // have come from the duplicated settings.
  Ctx g2(EVP_PKEY_CTX_dup(g.get()));
  ASSERT_NE(g2, nullptr);
  Ctx e2(EVP_PKEY_CTX_dup(e.get()));
  ASSERT_NE(e2, nullptr);
  CBS got;
  ASSERT_EQ(ctrl(e2.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &got), 1);
  // The second label of the loop above, 0x09, is the one in force, and the copy has its own bytes
  // of it.
  EXPECT_EQ(to_hex(Bytes(CBS_data(&got), CBS_data(&got) + CBS_len(&got))), "09");
  EXPECT_EQ(get_md(e2.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_MD), EVP_sha256());
  EVP_PKEY* made = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(g2.get(), &made), 1);
  Pkey made_key(made);
  EXPECT_EQ(EVP_PKEY_bits(made), 1024);
  EXPECT_TRUE(BN_is_word(made->pkey.rsa->e, 3));
}

// The framework's own refusals around the RSA setters.
TEST_F(RsaKeyType, SettersOnTheWrongContexts) {
  Pkey pkey = pkey_of(key2048());
  Ctx hmac(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  // Started for key generation, so the operation itself would be allowed and the refusals can be
  // traced to the key type.
  ASSERT_EQ(EVP_PKEY_keygen_init(hmac.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(hmac.get(), 2048), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE});
  // Calling the shared helper directly shows that the key type test sits there and not in the
  // individual setters.
  EXPECT_EQ(EVP_RSA_PKEY_CTX_ctrl(hmac.get(), -1, EVP_PKEY_CTRL_RSA_PADDING, 1, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE});

  // The padding setter names no operation mask, yet the framework still refuses a context on which
  // nothing was started.
  Ctx idle = ctx_for(pkey.get(), Op::kNone);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(idle.get(), RSA_PKCS1_PADDING), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_NO_OPERATION_SET});
  Ctx sign = ctx_for(pkey.get(), Op::kSign);
  // The size setter is limited to key generation and the salt setter to signing and verifying, so
  // each is tried on a context of the other kind.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(sign.get(), 2048), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_OPERATION});
  Ctx keygen = ctx_for(pkey.get(), Op::kKeygen);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(keygen.get(), 20), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_OPERATION});

  // The label setter is bound to the RSA key type; a refused label stays the caller's.
  Pkey pss = pkey_of(key2048(), EVP_PKEY_RSA_PSS);
  Ctx pss_verify = ctx_for(pss.get(), Op::kVerify);
  // Plain stack memory is enough here because both calls are refused. An accepted label would be
  // freed by the context, which must not happen to an array like this.
  uint8_t label[2] = {1, 2};
  EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(pss_verify.get(), label, sizeof label), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE});
  // The operation and key type fit, but the padding is still PKCS#1 v1.5, so this refusal comes
  // from the control function and not from the framework.
  Ctx enc = ctx_for(pkey.get(), Op::kEncrypt);
  EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(enc.get(), label, sizeof label), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST});
}

TEST_F(RsaKeyType, TextOptions) {
  struct Row {
    const char* name;
    const char* value;  // null: no value
    Op op;
    int padding;  // set first; 0 keeps the default
    // 1 is success, 0 a value that was understood but refused, and -2 an unknown option or
    // unreadable value. A key size of "255" parses and then fails the minimum, giving 0, while "x"
    // does not parse and gives -2.
    int want, reason;
    int get_cmd, get_value;  // checked after a success when get_cmd is not 0
    // The reasons come from EVP except for a malformed exponent, whose error is queued by the
    // number parser.
    int library = ERR_LIB_EVP;      // of the reason
  };
  const Row rows[] = {
      {"rsa_padding_mode", "none", Op::kSign, 0, 1, 0, EVP_PKEY_CTRL_GET_RSA_PADDING,
       RSA_NO_PADDING},
      {"rsa_padding_mode", "pkcs1", Op::kEncrypt, RSA_NO_PADDING, 1, 0,
       EVP_PKEY_CTRL_GET_RSA_PADDING, RSA_PKCS1_PADDING},
      {"rsa_padding_mode", "oeap", Op::kEncrypt, 0, 1, 0, EVP_PKEY_CTRL_GET_RSA_PADDING,
       RSA_PKCS1_OAEP_PADDING},
      {"rsa_padding_mode", "oaep", Op::kDecrypt, 0, 1, 0, EVP_PKEY_CTRL_GET_RSA_PADDING,
       RSA_PKCS1_OAEP_PADDING},
      {"rsa_padding_mode", "pss", Op::kSign, 0, 1, 0, EVP_PKEY_CTRL_GET_RSA_PADDING,
       RSA_PKCS1_PSS_PADDING},
      {"rsa_padding_mode", "PSS", Op::kSign, 0, -2, EVP_R_UNKNOWN_PADDING_MODE, 0, 0},
      {"rsa_padding_mode", "pss", Op::kEncrypt, 0, 0, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
       0, 0},
      {"rsa_pss_saltlen", "digest", Op::kSign, RSA_PKCS1_PSS_PADDING, 1, 0,
       EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, RSA_PSS_SALTLEN_DIGEST},
      {"rsa_pss_saltlen", "32", Op::kVerify, RSA_PKCS1_PSS_PADDING, 1, 0,
       EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 32},
      {"rsa_pss_saltlen", "2147483647", Op::kVerify, RSA_PKCS1_PSS_PADDING, 1, 0,
       EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 2147483647},
      {"rsa_pss_saltlen", "2147483648", Op::kVerify, RSA_PKCS1_PSS_PADDING, -2,
       EVP_R_INVALID_NUMBER, 0, 0},
      {"rsa_pss_saltlen", "-1", Op::kSign, RSA_PKCS1_PSS_PADDING, -2, EVP_R_INVALID_NUMBER, 0,
       0},
      {"rsa_pss_saltlen", "abc", Op::kSign, RSA_PKCS1_PSS_PADDING, -2, EVP_R_INVALID_NUMBER, 0,
       0},
      {"rsa_pss_saltlen", "", Op::kSign, RSA_PKCS1_PSS_PADDING, -2, EVP_R_INVALID_NUMBER, 0, 0},
      {"rsa_pss_saltlen", "20", Op::kSign, 0, 0, EVP_R_INVALID_PSS_SALTLEN, 0, 0},
      {"rsa_keygen_bits", "1024", Op::kKeygen, 0, 1, 0, 0, 0},
      {"rsa_keygen_bits", "0", Op::kKeygen, 0, -2, EVP_R_INVALID_NUMBER, 0, 0},
      {"rsa_keygen_bits", "x", Op::kKeygen, 0, -2, EVP_R_INVALID_NUMBER, 0, 0},
      {"rsa_keygen_bits", "255", Op::kKeygen, 0, 0, EVP_R_INVALID_KEYBITS, 0, 0},
      {"rsa_keygen_pubexp", "65537", Op::kKeygen, 0, 1, 0, 0, 0},
      {"rsa_keygen_pubexp", "zz", Op::kKeygen, 0, -2, BN_R_INVALID_INPUT, 0, 0,
       ERR_LIB_BN},
      {"rsa_keygen_pubexp", "3", Op::kSign, 0, 0, EVP_R_INVALID_OPERATION, 0, 0},
      {"rsa_mgf1_md", "sha256", Op::kSign, RSA_PKCS1_PSS_PADDING, 1, 0, 0, 0},
      {"rsa_mgf1_md", "nope", Op::kSign, RSA_PKCS1_PSS_PADDING, 0, EVP_R_INVALID_DIGEST_TYPE, 0,
       0},
      {"rsa_mgf1_md", "sha256", Op::kKeygen, 0, 0, EVP_R_INVALID_OPERATION, 0, 0},
      {"rsa_oaep_md", "sha384", Op::kEncrypt, RSA_PKCS1_OAEP_PADDING, 1, 0, 0, 0},
      {"rsa_oaep_md", "sha384", Op::kSign, 0, 0, EVP_R_INVALID_OPERATION, 0, 0},
      {"rsa_oaep_label", "0a0b", Op::kEncrypt, RSA_PKCS1_OAEP_PADDING, 1, 0, 0, 0},
      {"rsa_oaep_label", "0a0", Op::kEncrypt, RSA_PKCS1_OAEP_PADDING, 0, 0, 0, 0},
      {"rsa_oaep_label", "0a0b", Op::kEncrypt, 0, 0, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST, 0,
       0},
      {"rsa_padding_mode", nullptr, Op::kSign, 0, 0, EVP_R_NO_VALUE_GIVEN, 0, 0},
      {"rsa_unknown", "1", Op::kSign, 0, -2, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " = " + (r.value ? r.value : "(null)"));
    Pkey pkey = pkey_of(key2048());
    Ctx ctx = ctx_for(pkey.get(), r.op);
    if (r.padding != 0) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), r.padding), 1);
    }
    // Called through the method slot, so the test sees the option parser's own return value.
    EXPECT_EQ(ctx->pmeth->ctrl_str(ctx.get(), r.name, r.value), r.want);
    if (r.reason == 0) {
      EXPECT_ERRORS();
    } else {
      EXPECT_ERRORS({r.library, r.reason});
    }
    // Options with a matching integer query are read back. The digest and label options have none,
    // so the block after the loop checks what they set.
    if (r.want == 1 && r.get_cmd != 0) {
      EXPECT_EQ(get_int(ctx.get(), r.get_cmd), r.get_value);
    }
  }
  // What the digest and label options set.
  Pkey pkey = pkey_of(key2048());
  Ctx e = ctx_for(pkey.get(), Op::kEncrypt);
  // OAEP has to be chosen first, since the digest, MGF1 and label options are all refused under
  // the default padding.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(e.get(), RSA_PKCS1_OAEP_PADDING), 1);
  ASSERT_EQ(e->pmeth->ctrl_str(e.get(), "rsa_oaep_md", "sha384"), 1);
  ASSERT_EQ(e->pmeth->ctrl_str(e.get(), "rsa_mgf1_md", "sha512"), 1);
  ASSERT_EQ(e->pmeth->ctrl_str(e.get(), "rsa_oaep_label", "0a0b"), 1);
  EXPECT_EQ(get_md(e.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_MD), EVP_sha384());
  EXPECT_EQ(get_md(e.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha512());
  CBS label;
  ASSERT_EQ(ctrl(e.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &label), 1);
  // The option text is hex, so four characters become the two bytes 0a 0b.
  EXPECT_EQ(to_hex(Bytes(CBS_data(&label), CBS_data(&label) + CBS_len(&label))), "0a0b");
}

// An RSA-PSS key whose parameters fix SHA-256, MGF1 with SHA-256 and a 32-byte salt: its
// contexts start with those values and refuse other digests and shorter salts; a copy of such
// a context has no restriction.
TEST_F(RsaKeyType, PssParametersRestrictTheContexts) {
  Pkey pkey = pss_pkey(key2048(), EVP_sha256(), EVP_sha256(), 32);
  // Signing and verifying start through the same init function, so both have to show the same
  // preloaded values and the same refusals.
  for (const Op op : {Op::kSign, Op::kVerify}) {
    Ctx ctx = ctx_for(pkey.get(), op);
    EXPECT_EQ(get_md(ctx.get(), EVP_PKEY_CTRL_GET_MD), EVP_sha256());
    EXPECT_EQ(get_md(ctx.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha256());
    EXPECT_EQ(get_int(ctx.get(), EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN), 32);
    struct Row {
      const char* what;
      int cmd, p1;
      const EVP_MD* md;
      int want, reason;
    };
    const Row rows[] = {
        {"salt 20", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 20, nullptr, 0, EVP_R_INVALID_PSS_SALTLEN},
        {"salt 40", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 40, nullptr, 1, 0},
        {"salt 32", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 32, nullptr, 1, 0},
        {"salt -2", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, -2, nullptr, 1, 0},
        {"salt -1 (32 bytes)", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, -1, nullptr, 1, 0},
        {"SHA-384", EVP_PKEY_CTRL_MD, 0, EVP_sha384(), 0, EVP_R_DIGEST_DOES_NOT_MATCH},
        {"no digest", EVP_PKEY_CTRL_MD, 0, nullptr, 0, EVP_R_DIGEST_DOES_NOT_MATCH},
        {"SHA-256", EVP_PKEY_CTRL_MD, 0, EVP_sha256(), 1, 0},
        {"MGF1 SHA-1", EVP_PKEY_CTRL_RSA_MGF1_MD, 0, EVP_sha1(), 0, EVP_R_INVALID_MGF1_MD},
        {"MGF1 SHA-256", EVP_PKEY_CTRL_RSA_MGF1_MD, 0, EVP_sha256(), 1, 0},
    };
    // The rows run one after another on a single context, so accepted values carry over. Going
    // from salt 40 back to 32 works because the floor stays at the key's 32 and does not follow
    // the last value set.
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(ctrl(ctx.get(), r.cmd, r.p1, md_arg(r.md)), r.want);
      if (r.reason == 0) {
        EXPECT_ERRORS();
      } else {
        EXPECT_ERRORS({ERR_LIB_EVP, r.reason});
      }
    }
    // Taken after the rows, so the copy starts with the settings in force at that point, SHA-256
    // among them.
    Ctx copy(EVP_PKEY_CTX_dup(ctx.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(get_md(copy.get(), EVP_PKEY_CTRL_GET_MD), EVP_sha256());
    EXPECT_EQ(ctrl(copy.get(), EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 20), 1);
    EXPECT_EQ(ctrl(copy.get(), EVP_PKEY_CTRL_MD, 0, md_arg(EVP_sha384())), 1);
    EXPECT_ERRORS();
  }
  // -1 stands for the digest's length, which must reach the key's minimum.
  Pkey salt40 = pss_pkey(key2048(), EVP_sha256(), EVP_sha256(), 40);
  Ctx ctx = ctx_for(salt40.get(), Op::kVerify);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_PSS_SALTLEN});

  // A restricted context signs with the key's parameters; python-free check through RSA.
  Ctx sign = ctx_for(pkey.get(), Op::kSign);
  const Bytes digest = digest_of(EVP_sha256(), Bytes{'m'});
  const Bytes sig = pkey_sign(sign.get(), digest);
  EXPECT_TRUE(RSA_verify_pss_mgf1(pkey->pkey.rsa, digest.data(), digest.size(), EVP_sha256(),
                                  EVP_sha256(), 32, sig.data(), sig.size()));
  // The failure at 33 shows that the salt has exactly 32 bytes and that the check above did not
  // pass by ignoring the length.
  EXPECT_FALSE(RSA_verify_pss_mgf1(pkey->pkey.rsa, digest.data(), digest.size(), EVP_sha256(),
                                   EVP_sha256(), 33, sig.data(), sig.size()));
  ERR_clear_error();
}

// The largest salt a key's parameters may name: RSA_size - hLen - 2, one less when the
// modulus's bit count is 1 modulo 8. Larger fails at the start of signing or verifying, which
// leaves the context without an operation.
TEST_F(RsaKeyType, PssSaltTooLargeForTheKey) {
  struct Row {
    int bits, salt;
    bool ok;
  };
  // With SHA-256, 2048 bits leave 256 - 32 - 2 = 222 bytes. A 2049-bit modulus takes 257 bytes,
  // which would give 223, but its bit count is 1 modulo 8 and the limit drops back to 222. The 223
  // row for 2049 bits fails if that correction is lost.
  const Row rows[] = {{2048, 222, true}, {2048, 223, false}, {2048, 256, false},
                      {2049, 222, true}, {2049, 223, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.bits) + " bits, salt " + std::to_string(r.salt));
    const RsaKeyHex& k = r.bits == 2048 ? key2048() : key2049();
    Pkey pkey = pss_pkey(k, EVP_sha256(), EVP_sha256(), r.salt);
    ASSERT_EQ(EVP_PKEY_bits(pkey.get()), r.bits);
    for (const bool sign : {true, false}) {
      // Made without the helper, which expects the start to succeed, while some of these rows have
      // to fail there.
      Ctx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
      EXPECT_EQ(sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get()),
                r.ok ? 1 : 0);
      if (r.ok) {
        EXPECT_ERRORS();
        continue;
      }
      EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_PSS_SALTLEN_TOO_LARGE_FOR_KEY});
      EXPECT_EQ(ctx->operation, EVP_PKEY_OP_UNDEFINED);
      // With the operation undone, even a harmless setter such as a 20-byte salt is refused, so a
      // caller that ignores the failed start cannot go on.
      EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 20), 0);
      EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_NO_OPERATION_SET});
    }
  }
  // A key whose salt fits signs and verifies at that salt.
  Pkey pkey = pss_pkey(key2048(), EVP_sha256(), EVP_sha256(), 222);
  const Bytes digest = digest_of(EVP_sha256(), Bytes{'x'});
  Ctx sign = ctx_for(pkey.get(), Op::kSign);
  const Bytes sig = pkey_sign(sign.get(), digest);
  Ctx verify = ctx_for(pkey.get(), Op::kVerify);
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), sig.size(), digest.data(), digest.size()),
            1);
}

// Signing and verification without a digest: the raw operations with the context's padding,
// a verification comparing the whole recovered payload, and refusals of too small a buffer.
TEST_F(RsaKeyType, SigningAndVerificationWithoutADigest) {
  Pkey pkey = pkey_of(key2048());
  RSA* rsa = pkey->pkey.rsa;
  const size_t k = RSA_size(rsa);
  Bytes block(k, 0x5a);
  // A zero top byte keeps the block, read as a number, below the 2048-bit modulus. The raw
  // operation with no padding needs an input smaller than the modulus.
  block[0] = 0;
  Ctx sign = ctx_for(pkey.get(), Op::kSign);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), RSA_NO_PADDING), 1);
  const Bytes sig = pkey_sign(sign.get(), block);
  ASSERT_EQ(sig.size(), k);
  EXPECT_EQ(to_hex(public_block(rsa, sig)), to_hex(block));
  // 255 bytes of room for a 256-byte signature. The refusal comes from the shared length check,
  // before the private key is used.
  size_t small = k - 1;
  Bytes out(k);
  EXPECT_EQ(EVP_PKEY_sign(sign.get(), out.data(), &small, block.data(), block.size()), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});

  Ctx verify = ctx_for(pkey.get(), Op::kVerify);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), sig.size(), block.data(), block.size()), 1);
  Bytes other = block;
  other[k - 1] ^= 1;
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), sig.size(), other.data(), other.size()), 0);
  // Dropping the leading zero leaves the same number but one byte fewer. The comparison is made on
  // the payload as bytes, lengths included, so 255 bytes do not match the 256 recovered ones.
  const Bytes shorter(block.begin() + 1, block.end());
  EXPECT_EQ(EVP_PKEY_verify(verify.get(), sig.data(), sig.size(), shorter.data(),
                            shorter.size()),
            0);
  // A payload that merely differs gives 0 without an error, for the flipped bit and the shorter
  // input alike.
  EXPECT_ERRORS();

  // PKCS#1 type 1 without a digest: the payload is whatever was signed.
  const Bytes payload = {1, 2, 3, 4, 5};
  // No padding is set, so the context uses its PKCS#1 v1.5 default, and without a digest the five
  // bytes are wrapped as they are.
  Ctx sign1 = ctx_for(pkey.get(), Op::kSign);
  const Bytes sig1 = pkey_sign(sign1.get(), payload);
  Ctx verify1 = ctx_for(pkey.get(), Op::kVerify);
  EXPECT_EQ(EVP_PKEY_verify(verify1.get(), sig1.data(), sig1.size(), payload.data(),
                            payload.size()),
            1);
  // This signature was made with no padding, so the opened block starts 00 5a where PKCS#1 type 1
  // needs 00 01, and the padding check rejects it. That queues errors, hence the clearing below.
  EXPECT_EQ(EVP_PKEY_verify(verify1.get(), sig.data(), sig.size(), block.data(), block.size()),
            0);
  ERR_clear_error();
  // A digest with a padding that has no digest form: 0 and no error of the key type.
  Ctx pss_none = ctx_for(pkey.get(), Op::kSign);
  // The operation is switched by hand because OAEP can be chosen just for encryption or
  // decryption. Choosing it also fills in SHA-1, so back under signing the context has a digest
  // together with a padding that has no signature form.
  pss_none->operation = EVP_PKEY_OP_ENCRYPT;
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pss_none.get(), RSA_PKCS1_OAEP_PADDING), 1);
  pss_none->operation = EVP_PKEY_OP_SIGN;
  size_t len = k;
  EXPECT_EQ(EVP_PKEY_sign(pss_none.get(), out.data(), &len, block.data(), 32), 0);
  pss_none->operation = EVP_PKEY_OP_VERIFY;
  EXPECT_EQ(EVP_PKEY_verify(pss_none.get(), sig.data(), sig.size(), block.data(), 32), 0);
  EXPECT_ERRORS();
}

// Recovery: without a digest the payload; with one the digest inside a DigestInfo of that type.
TEST_F(RsaKeyType, VerificationWithRecovery) {
  Pkey pkey = pkey_of(key2048());
  RSA* rsa = pkey->pkey.rsa;
  const size_t k = RSA_size(rsa);
  const Bytes digest = digest_of(EVP_sha256(), Bytes{'r'});
  Bytes sig(k);
  unsigned sig_len = 0;
  ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), digest.size(), sig.data(), &sig_len, rsa));
  Ctx ctx = ctx_for(pkey.get(), Op::kNone);
  // Set by hand on a context that was never started. The digest setter used further down needs an
  // operation that belongs to signatures.
  ctx->operation = EVP_PKEY_OP_VERIFYRECOVER;
  // Calls the method slot with a chosen room and returns the status with the recovered bytes,
  // which are empty unless the call succeeded.
  auto recover = [&](EVP_PKEY_CTX* c, const Bytes& s, size_t room) -> std::pair<int, Bytes> {
    Bytes out(room);
    size_t len = room;
    const int ret = c->pmeth->verify_recover(c, out.data(), &len, s.data(), s.size());
    out.resize(ret == 1 ? len : 0);
    return {ret, out};
  };
  size_t query = 0;
  EXPECT_EQ(ctx->pmeth->verify_recover(ctx.get(), nullptr, &query, sig.data(), sig.size()), 1);
  EXPECT_EQ(query, k);
  // One byte less than the key's size is refused, though the DigestInfo of 51 bytes would fit
  // easily.
  EXPECT_EQ(recover(ctx.get(), sig, k - 1).first, 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});
  // No digest: the DigestInfo itself.
  auto [raw_ret, raw] = recover(ctx.get(), sig, k);
  EXPECT_EQ(raw_ret, 1);
  // A SHA-256 DigestInfo is a 19-byte prefix followed by the 32-byte digest, 51 bytes in all, and
  // the digest is its tail.
  EXPECT_EQ(raw.size(), 19 + digest.size());
  EXPECT_EQ(to_hex(Bytes(raw.end() - 32, raw.end())), to_hex(digest));
  // SHA-256: the digest.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  auto [ret, got] = recover(ctx.get(), sig, k);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(to_hex(got), to_hex(digest));
  // A SHA-1 signature under SHA-256 (its DigestInfo differs): 0 and no error of the key type.
  const Bytes sha1 = digest_of(EVP_sha1(), Bytes{'r'});
  Bytes sig1(k);
  // The SHA-1 DigestInfo has 15 + 20 = 35 bytes and the SHA-256 one 51, so the length comparison
  // already rejects it. The padding itself is sound, which is why no error is queued.
  ASSERT_TRUE(RSA_sign(NID_sha1, sha1.data(), sha1.size(), sig1.data(), &sig_len, rsa));
  EXPECT_EQ(recover(ctx.get(), sig1, k).first, 0);
  EXPECT_ERRORS();
  // PSS belongs to signing and verification contexts only.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE});
  // And what `openssl pkeyutl -verifyrecover` recovers with a digest.
  test_support::TempDir dir;
  const auto pub = dir.write("pub.der", std::string(key2048().public_der.begin(),
                                                    key2048().public_der.end()));
  // The tool gets the same signature and the public key alone, and must arrive at the digest that
  // the context recovered.
  const Bytes said = t::openssl_cli(
      {"pkeyutl", "-verifyrecover", "-pubin", "-keyform", "DER", "-inkey", pub.string(), "-pkeyopt", "digest:sha256"}, sig);
  EXPECT_EQ(to_hex(said), to_hex(digest));
}

// Encryption and decryption through the key context, each padding round trip and against
// `openssl pkeyutl` (OAEP with SHA-256 and a label both ways).
TEST_F(RsaKeyType, EncryptionAndDecryption) {
  Pkey pkey = pkey_of(key2048());
  const size_t k = EVP_PKEY_size(pkey.get());
  struct Row {
    const char* what;
    int padding;
    const char* oaep_md;  // option text, or null
    const char* label;    // option text, or null
    size_t len;
  };
  // The SHA-1 row uses the longest message OAEP takes: 256 - 2 * 20 - 2 = 214 bytes, which is k -
  // 42. A length of 0 in the row without padding stands for a full block of the key's size.
  const Row rows[] = {
      {"PKCS#1", RSA_PKCS1_PADDING, nullptr, nullptr, 100},
      {"none", RSA_NO_PADDING, nullptr, nullptr, 0},
      {"OAEP SHA-1", RSA_PKCS1_OAEP_PADDING, nullptr, nullptr, k - 42},
      {"OAEP SHA-256 with label", RSA_PKCS1_OAEP_PADDING, "sha256", "00ff10", 40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes msg(r.len == 0 ? k : r.len, 0x37);
    // Keeps the full block below the modulus, as the raw operation requires.
    if (r.len == 0) msg[0] = 0;
    Ctx e = ctx_for(pkey.get(), Op::kEncrypt);
    Ctx d = ctx_for(pkey.get(), Op::kDecrypt);
    // Both contexts get the same options, the padding first, because the digest and label are
    // refused until OAEP is chosen. A different label or digest on one side would make decryption
    // fail.
    for (EVP_PKEY_CTX* c : {e.get(), d.get()}) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(c, r.padding), 1);
      if (r.oaep_md) {
        ASSERT_EQ(c->pmeth->ctrl_str(c, "rsa_oaep_md", r.oaep_md), 1);
      }
      if (r.label) {
        ASSERT_EQ(c->pmeth->ctrl_str(c, "rsa_oaep_label", r.label), 1);
      }
    }
    const Bytes ct = run_crypt(e.get(), true, msg);
    ASSERT_EQ(ct.size(), k);
    EXPECT_EQ(to_hex(run_crypt(d.get(), false, ct)), to_hex(msg));
    EXPECT_EQ(to_hex(run_crypt(d.get(), false, ct, k + 10)), to_hex(msg)) << "more room";
    // Decryption asks for the full 256 bytes of room even when the message is shorter, so 255 is
    // refused for each padding. Encryption follows the same rule two lines down.
    EXPECT_TRUE(run_crypt(d.get(), false, ct, k - 1).empty());
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});
    EXPECT_TRUE(run_crypt(e.get(), true, msg, k - 1).empty());
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});
    if (r.padding != RSA_PKCS1_OAEP_PADDING) continue;
    // Both ways through openssl with the same options.
    test_support::TempDir dir;
    const auto priv = dir.write("k.der", std::string(key2048().private_der.begin(),
                                                     key2048().private_der.end()));
    const auto with_key = [&](const char* op) {
      t::Argv args = {"pkeyutl", op, "-keyform", "DER", "-inkey", priv.string(), "-pkeyopt", "rsa_padding_mode:oaep"};
      // The digest and label are passed on just when the row names them. The SHA-1 row thus relies
      // on both sides having the same defaults.
      if (r.oaep_md) args.insert(args.end(), {"-pkeyopt", std::string("rsa_oaep_md:") + r.oaep_md});
      if (r.label) args.insert(args.end(), {"-pkeyopt", std::string("rsa_oaep_label:") + r.label});
      return args;
    };
    EXPECT_EQ(to_hex(t::openssl_cli(with_key("-decrypt"), ct)), to_hex(msg));
    // OAEP encryption is randomised, so the two ciphertexts cannot be compared. Each side has to
    // decrypt what the other one made.
    const Bytes theirs = t::openssl_cli(with_key("-encrypt"), msg);
    EXPECT_EQ(to_hex(run_crypt(d.get(), false, theirs)), to_hex(msg));
  }
}

// Wycheproof's OAEP decryption files with SHA-2 digests, through a decryption context's OAEP
// controls (the SHA-1 files are the RSA code's own tests).
TEST_F(RsaKeyType, WycheproofOaepThroughTheControls) {
  for (const char* name :
       {"rsa_oaep_2048_sha224_mgf1sha1_test.json", "rsa_oaep_2048_sha224_mgf1sha224_test.json",
        "rsa_oaep_2048_sha256_mgf1sha1_test.json", "rsa_oaep_2048_sha256_mgf1sha256_test.json",
        "rsa_oaep_2048_sha384_mgf1sha1_test.json", "rsa_oaep_2048_sha384_mgf1sha384_test.json",
        "rsa_oaep_2048_sha512_224_mgf1sha1_test.json",
        "rsa_oaep_2048_sha512_224_mgf1sha512_224_test.json",
        "rsa_oaep_2048_sha512_mgf1sha1_test.json", "rsa_oaep_2048_sha512_mgf1sha512_test.json",
        "rsa_oaep_3072_sha256_mgf1sha1_test.json", "rsa_oaep_3072_sha256_mgf1sha256_test.json",
        "rsa_oaep_3072_sha512_256_mgf1sha1_test.json",
        "rsa_oaep_3072_sha512_256_mgf1sha512_256_test.json",
        "rsa_oaep_3072_sha512_mgf1sha1_test.json", "rsa_oaep_3072_sha512_mgf1sha512_test.json",
        "rsa_oaep_4096_sha256_mgf1sha1_test.json", "rsa_oaep_4096_sha256_mgf1sha256_test.json",
        "rsa_oaep_4096_sha512_mgf1sha1_test.json", "rsa_oaep_4096_sha512_mgf1sha512_test.json",
        "rsa_oaep_misc_test.json"}) {
    SCOPED_TRACE(name);
    const auto doc = t::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded());
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      // The OAEP digest and the MGF1 digest are read separately, since many of these files pair a
      // SHA-2 digest with MGF1 over SHA-1. Treating them as one would fail those files.
      const EVP_MD* md = md_named(group["sha"]);
      const EVP_MD* mgf1 = md_named(group["mgfSha"]);
      ASSERT_TRUE(md != nullptr && mgf1 != nullptr);
      Pkey pkey = parse_private(from_hex(group["privateKeyPkcs8"]));
      ASSERT_NE(pkey, nullptr);
      ASSERT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA);
      // One context serves the whole group. The key, padding and digests stay, and each case puts
      // in its own label, so the run also exercises label replacement and reuse of the scratch
      // buffer.
      Ctx ctx = ctx_for(pkey.get(), Op::kDecrypt);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 1);
      ASSERT_EQ(ctrl(ctx.get(), EVP_PKEY_CTRL_RSA_OAEP_MD, 0, md_arg(md)), 1);
      ASSERT_EQ(ctrl(ctx.get(), EVP_PKEY_CTRL_RSA_MGF1_MD, 0, md_arg(mgf1)), 1);
      for (const auto& c : group["tests"]) {
        const Bytes label = from_hex(c["label"]);
        auto* copy = static_cast<uint8_t*>(TESSIL_memdup(label.data(), label.size()));
        ASSERT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, label.size()), 1);
        const Bytes ct = from_hex(c["ct"]);
        Bytes out(EVP_PKEY_size(pkey.get()));
        size_t len = out.size();
        const bool ok = ctx->pmeth->decrypt(ctx.get(), out.data(), &len, ct.data(), ct.size());
        // A refused ciphertext leaves errors behind; clearing them keeps one case from affecting
        // the next.
        ERR_clear_error();
        cases++;
        const std::string where = "#" + c["tcId"].dump();
        // The files leave these cases open, so either outcome is accepted. They are still run and
        // counted.
        if (c["result"] == "acceptable") continue;
        if (c["result"] == "valid") {
          EXPECT_TRUE(ok) << where;
          if (ok) {
            EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + len)), c["msg"]) << where;
          }
        } else {
          EXPECT_FALSE(ok) << where;
        }
      }
    }
    // Guards against a file that parses but holds hardly any cases, which would otherwise pass
    // without testing anything.
    EXPECT_GT(cases, 10);
  }
}

// Wycheproof's RSA-PSS files whose keys carry their parameters: the SubjectPublicKeyInfo is
// read as an RSA-PSS key and digest verification takes the parameters from it.
TEST_F(RsaKeyType, WycheproofPssWithParameters) {
  for (const char* name :
       {"rsa_pss_2048_sha1_mgf1_20_params_test.json", "rsa_pss_2048_sha256_mgf1_0_params_test.json",
        "rsa_pss_2048_sha256_mgf1_32_params_test.json",
        "rsa_pss_2048_sha512_mgf1sha256_32_params_test.json",
        "rsa_pss_3072_sha256_mgf1_32_params_test.json",
        "rsa_pss_4096_sha512_mgf1_32_params_test.json",
        "rsa_pss_4096_sha512_mgf1_64_params_test.json", "rsa_pss_misc_params_test.json"}) {
    SCOPED_TRACE(name);
    const auto doc = t::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded());
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      // The digest handed to the verification has to match the one in the key's parameters,
      // because a restricted context refuses others. The MGF1 digest and salt length are not set
      // by the test and come from the key.
      const EVP_MD* md = md_named(group["sha"]);
      ASSERT_NE(md, nullptr);
      Pkey pkey = parse_public(from_hex(group["publicKeyDer"]));
      ASSERT_NE(pkey, nullptr) << group["sha"] << " " << group["mgfSha"] << " "
                               << group["sLen"];
      ASSERT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA_PSS);
      // Without this check, a parser that dropped the parameters would leave an unrestricted key,
      // and cases could pass or fail for the wrong reason.
      ASSERT_NE(pkey->pkey.rsa->pss, nullptr);
      for (const auto& c : group["tests"]) {
        const Bytes msg = from_hex(c["msg"]);
        const Bytes sig = from_hex(c["sig"]);
        MdCtx md_ctx;
        ASSERT_EQ(EVP_DigestVerifyInit(md_ctx.get(), nullptr, md, nullptr, pkey.get()), 1);
        const bool ok =
            EVP_DigestVerify(md_ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
        ERR_clear_error();
        cases++;
        // Here a case is either valid or has to be refused; there is no third group to skip as in
        // the OAEP files.
        EXPECT_EQ(ok, c["result"] == "valid") << "#" << c["tcId"];
      }
    }
    EXPECT_GT(cases, 50);
  }
}

// Key generation through the contexts: RSA with the default size and exponent, RSA-PSS with
// and without parameters, and a progress callback that sees the generator's events and can
// stop it.
TEST_F(RsaKeyType, KeyGeneration) {
  // Neither a size nor an exponent is set, so the 2048 bits and 65537 found below are the
  // context's own defaults.
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EVP_PKEY* made = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx.get(), &made), 1);
  Pkey key(made);
  EXPECT_EQ(EVP_PKEY_id(made), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_bits(made), 2048);
  EXPECT_TRUE(BN_is_word(made->pkey.rsa->e, 65537));
  EXPECT_TRUE(RSA_check_key(made->pkey.rsa));

  // RSA-PSS with the defaults: no parameters.
  Ctx pss_ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA_PSS, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(pss_ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(pss_ctx.get(), 1024), 1);
  made = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(pss_ctx.get(), &made), 1);
  Pkey plain_pss(made);
  EXPECT_EQ(EVP_PKEY_id(made), EVP_PKEY_RSA_PSS);
  // With no digest chosen and the salt length still at -2, the new key gets no parameters and
  // therefore restricts nothing.
  EXPECT_EQ(made->pkey.rsa->pss, nullptr);
  // A digest needs a salt length of 0 or more as well.
  ASSERT_EQ(ctrl(pss_ctx.get(), EVP_PKEY_CTRL_MD, 0, md_arg(EVP_sha256())), 1);
  made = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(pss_ctx.get(), &made), 0);
  EXPECT_EQ(made, nullptr);
  ERR_clear_error();
  // Goes through the general helper with -1 as the operation, because the salt length setter is
  // limited to signing and verifying and would refuse this generation context.
  ASSERT_EQ(EVP_RSA_PKEY_CTX_ctrl(pss_ctx.get(), -1, EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 24, nullptr),
            1);
  ASSERT_EQ(ctrl(pss_ctx.get(), EVP_PKEY_CTRL_RSA_MGF1_MD, 0, md_arg(EVP_sha384())), 1);
  // The same context succeeds once the salt length is set, so the failed attempt above has not
  // spoiled it.
  ASSERT_EQ(EVP_PKEY_keygen(pss_ctx.get(), &made), 1);
  Pkey restricted(made);
  ASSERT_NE(made->pkey.rsa->pss, nullptr);
  // Closes the circle: the settings of the generating context were written into the key, and
  // starting a signature reads them back as the new context's values.
  Ctx sign = ctx_for(made, Op::kSign);
  EXPECT_EQ(get_md(sign.get(), EVP_PKEY_CTRL_GET_MD), EVP_sha256());
  EXPECT_EQ(get_md(sign.get(), EVP_PKEY_CTRL_GET_RSA_MGF1_MD), EVP_sha384());
  EXPECT_EQ(get_int(sign.get(), EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN), 24);

  // The progress callback: each event lands in keygen_info; a 0 stops the generation.
  struct Seen {
    int calls = 0;
    // A negative value lets the generation run to its end; otherwise the callback answers 0 once
    // that many calls were made.
    int stop_after = -1;
    std::vector<int> events;
  };
  // Static because the callback is a plain function pointer: a lambda that converts to one cannot
  // capture, so its record has to live outside the stack frame.
  static Seen seen;
  seen = Seen{};
  Ctx cb_ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(cb_ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(cb_ctx.get(), 1024), 1);
  cb_ctx->pkey_gencb = [](EVP_PKEY_CTX* c) {
    seen.calls++;
    seen.events.push_back(c->keygen_info[0]);
    // With stop_after at 2 the first call finds 1 < 2 and returns 1, and the second finds 2 < 2
    // false and returns 0.
    return seen.stop_after < 0 || seen.calls < seen.stop_after ? 1 : 0;
  };
  made = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(cb_ctx.get(), &made), 1);
  Pkey with_cb(made);
  EXPECT_GT(seen.calls, 2);
  EXPECT_EQ(seen.events.back(), 3) << "the last event is the finished prime";
  seen = Seen{};
  seen.stop_after = 2;
  made = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(cb_ctx.get(), &made), 0);
  EXPECT_EQ(made, nullptr);
  // Exactly two calls show that the generator stopped at the first 0 and did not ask again.
  EXPECT_EQ(seen.calls, 2);
  ERR_clear_error();
}

// Digest signing on RSA keys (the pre-hash path): no digest is refused, the signature is the
// context's signature of the digest, and the TLS stack's PSS set-up verifies openssl's
// signatures; openssl verifies ours.
TEST_F(RsaKeyType, DigestSigning) {
  const RsaKeyHex& k = key2048();
  // The keys are parsed from their DER forms, so the private and the public object come through
  // the same path as keys read from a file. The verifying side has no private part.
  Pkey priv = parse_private(k.pkcs8);
  Pkey pub = parse_public(k.spki);
  ASSERT_TRUE(priv && pub);
  const Bytes msg = {'h', 'e', 'l', 'l', 'o'};
  {
    MdCtx md_ctx;
    // RSA keys bring no default digest, so leaving it out is an error and not a silent choice. The
    // block gives this failed start a digest context of its own.
    EXPECT_EQ(EVP_DigestSignInit(md_ctx.get(), nullptr, nullptr, nullptr, priv.get()), 0);
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST});
  }
  MdCtx md_ctx;
  ASSERT_EQ(EVP_DigestSignInit(md_ctx.get(), nullptr, EVP_sha256(), nullptr, priv.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_DigestSign(md_ctx.get(), nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, 256u);
  Bytes sig(len);
  ASSERT_EQ(EVP_DigestSign(md_ctx.get(), sig.data(), &len, msg.data(), msg.size()), 1);
  Ctx pctx = ctx_for(priv.get(), Op::kSign);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(pctx.get(), EVP_sha256()), 1);
  // PKCS#1 v1.5 is deterministic, so equal bytes prove that digest signing is the same as hashing
  // first and signing the digest with a key context.
  EXPECT_EQ(to_hex(sig), to_hex(pkey_sign(pctx.get(), digest_of(EVP_sha256(), msg))));

  test_support::TempDir dir;
  const auto key_path = dir.write("k.der", std::string(k.pkcs8.begin(), k.pkcs8.end()));
  const auto pub_path = dir.write("p.der", std::string(k.spki.begin(), k.spki.end()));
  const Bytes digest = digest_of(EVP_sha256(), msg);
  // The word digest makes the salt as long as the hash, 32 bytes for SHA-256, which matches the
  // special length set on the contexts below.
  const t::Argv pss_opts = {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:digest"};
  const auto with_pss = [&](t::Argv args, bool pss) {
    if (pss) args.insert(args.end(), pss_opts.begin(), pss_opts.end());
    return args;
  };
  for (const bool pss : {false, true}) {
    SCOPED_TRACE(pss ? "PSS" : "PKCS#1");
    // Theirs verified the way the TLS stack does.
    const Bytes theirs = t::openssl_cli(
        with_pss({"pkeyutl", "-sign", "-keyform", "DER", "-inkey", key_path.string(), "-pkeyopt", "digest:sha256"}, pss),
        digest);
    MdCtx v;
    EVP_PKEY_CTX* vctx = nullptr;
    // vctx is borrowed from the digest context. The padding and salt length have to be set on it
    // after this call, which creates it, and before the verification runs.
    ASSERT_EQ(EVP_DigestVerifyInit(v.get(), &vctx, EVP_sha256(), nullptr, pub.get()), 1);
    if (pss) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PSS_PADDING), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(vctx, RSA_PSS_SALTLEN_DIGEST), 1);
    }
    EXPECT_EQ(EVP_DigestVerify(v.get(), theirs.data(), theirs.size(), msg.data(), msg.size()), 1);
    Bytes bad = theirs;
    // Flipping a single bit of the signature has to turn the result to 0. The errors this may
    // queue are cleared before the signing half.
    bad[10] ^= 4;
    EXPECT_EQ(EVP_DigestVerify(v.get(), bad.data(), bad.size(), msg.data(), msg.size()), 0);
    ERR_clear_error();
    // Ours, twice from one context (the final works on a copy), verified by openssl.
    MdCtx s;
    EVP_PKEY_CTX* sctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(s.get(), &sctx, EVP_sha256(), nullptr, priv.get()), 1);
    if (pss) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PSS_PADDING), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(sctx, RSA_PSS_SALTLEN_DIGEST), 1);
    }
    ASSERT_EQ(EVP_DigestSignUpdate(s.get(), msg.data(), msg.size()), 1);
    // The message is fed in once and finished twice. Both results must verify, so finishing must
    // not use up the running hash. With PSS the two signatures differ in their salt, so they are
    // not compared.
    for (int i = 0; i < 2; i++) {
      Bytes ours(256);
      size_t ours_len = ours.size();
      ASSERT_EQ(EVP_DigestSignFinal(s.get(), ours.data(), &ours_len), 1);
      const auto sig_path = dir.write("sig.bin", std::string(ours.begin(), ours.end()));
      const Bytes said = t::openssl_cli(with_pss({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                                  pub_path.string(), "-sigfile", sig_path.string(), "-pkeyopt",
                                                  "digest:sha256"},
                                                 pss),
                                        digest);
      EXPECT_EQ(std::string(said.begin(), said.end()), "Signature Verified Successfully\n");
    }
  }
}

// RSA_check_fips signs and verifies through a key object for a private key: a sound key
// passes; a method whose signatures are wrong fails with (4, 146), one whose signing fails with
// (4, 68) and then (4, 146).
int wrong_signature(int, const uint8_t*, unsigned, uint8_t* out, unsigned* out_len,
                    const RSA* rsa) {
  *out_len = RSA_size(rsa);
  // Reports success with a full-length block that is no signature of the digest, so signing
  // appears to work and the mistake can show up just when the signature is verified.
  std::memset(out, 0x01, *out_len);
  return 1;
}
// Fails outright, which leads to a different error sequence than a signature that turns out wrong.
int failed_signature(int, const uint8_t*, unsigned, uint8_t*, unsigned*, const RSA*) { return 0; }

TEST_F(RsaKeyType, FipsCheckRunsThePairwiseTest) {
  const RsaKeyHex& k = t::openssl_rsa_key(3072);
  t::Rsa good = t::make_rsa(k);
  EXPECT_EQ(RSA_check_fips(good.get()), 1);
  EXPECT_ERRORS();
  // A public key cannot sign, so there is nothing for the pairwise test to do, and the check still
  // has to pass with an empty queue.
  t::Rsa pub = t::make_rsa(k, t::kRsaPublic);
  EXPECT_EQ(RSA_check_fips(pub.get()), 1);
  EXPECT_ERRORS();

  // Zero-initialised tables with just the sign entry filled in, so this is the one operation the
  // test replaces.
  static RSA_METHOD wrong{};
  wrong.sign = wrong_signature;
  static RSA_METHOD failing{};
  failing.sign = failed_signature;
  t::Rsa bad = t::make_rsa(k);
  // Kept so that the object's real table is back in place before the RSA object is released.
  const RSA_METHOD* own = bad->meth;
  bad->meth = &wrong;
  EXPECT_EQ(RSA_check_fips(bad.get()), 0);
  auto errors = t::queued_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().library, ERR_LIB_RSA);
  EXPECT_EQ(errors.back().reason, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
  // The internal error marks a signing call that failed. Its absence shows that signing succeeded
  // here and the verification was what rejected the result.
  for (const auto& e : errors) EXPECT_NE(e.reason, ERR_R_INTERNAL_ERROR);
  ERR_clear_error();
  // The same object with the other table. Now two errors are expected in order: the failed signing
  // first, then the overall verdict.
  bad->meth = &failing;
  EXPECT_EQ(RSA_check_fips(bad.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, ERR_R_INTERNAL_ERROR}, {ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED});
  bad->meth = own;
}

// python3-cryptography both ways through the key contexts: PKCS#1 v1.5 and PSS signatures of a
// message, OAEP with SHA-256 and a label, and the DigestInfo a recovery without a digest gives.
TEST_F(RsaKeyType, PythonBothWays) {
  const RsaKeyHex& k = key2048();
  Pkey priv = parse_private(k.pkcs8);
  Pkey pub = parse_public(k.spki);
  ASSERT_TRUE(priv && pub);
  const Bytes msg = {'b', 'o', 't', 'h', ' ', 'w', 'a', 'y', 's'};
  const Bytes label = {0x6c, 0x61, 0x62};
  // Signs the message through a digest context, with PKCS#1 v1.5 by default or with PSS and a
  // 32-byte salt, the length the script checks for.
  auto digest_sign = [&](bool pss) {
    MdCtx md_ctx;
    EVP_PKEY_CTX* pctx = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(md_ctx.get(), &pctx, EVP_sha256(), nullptr, priv.get()), 1);
    if (pss) {
      EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
      EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST), 1);
    }
    Bytes sig(256);
    size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSign(md_ctx.get(), sig.data(), &len, msg.data(), msg.size()), 1);
    sig.resize(len);
    return sig;
  };
  // Builds both the encrypting and the decrypting context, so the digest and label agree by
  // construction. Each context gets its own heap copy of the label because it frees it.
  auto oaep_ctx = [&](Op op) {
    Ctx ctx = ctx_for(priv.get(), op);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 1);
    EXPECT_EQ(ctrl(ctx.get(), EVP_PKEY_CTRL_RSA_OAEP_MD, 0, md_arg(EVP_sha256())), 1);
    auto* copy = static_cast<uint8_t*>(TESSIL_memdup(label.data(), label.size()));
    EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, label.size()), 1);
    return ctx;
  };
  Ctx enc = oaep_ctx(Op::kEncrypt);
  const Bytes ours_ct = run_crypt(enc.get(), true, msg);
  // One hex value per line, in the order the script unpacks them: key, message, label, PKCS#1
  // signature, PSS signature, ciphertext. The script splits at white space, so each value has to
  // be non-empty.
  const std::string args = to_hex(k.private_der) + "\n" + to_hex(msg) + "\n" + to_hex(label) +
                           "\n" + to_hex(digest_sign(false)) + "\n" + to_hex(digest_sign(true)) +
                           "\n" + to_hex(ours_ct) + "\n";
  // The script checks ours first and then prints its own two signatures and a ciphertext. A failed
  // check raises an exception before anything is printed, so the closing word done proves that
  // each of our three values was accepted.
  const std::string out = t::python_output(R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
der, msg, label, pkcs1, pss, ct = [bytes.fromhex(l) for l in open(sys.argv[1]).read().split()]
key = serialization.load_der_private_key(der, None)
h = hashes.SHA256()
pss_pad = lambda salt: padding.PSS(mgf=padding.MGF1(h), salt_length=salt)
oaep = padding.OAEP(mgf=padding.MGF1(h), algorithm=h, label=label)
key.public_key().verify(pkcs1, msg, padding.PKCS1v15(), h)
key.public_key().verify(pss, msg, pss_pad(32), h)
assert key.decrypt(ct, oaep) == msg
print(key.sign(msg, padding.PKCS1v15(), h).hex())
print(key.sign(msg, pss_pad(padding.PSS.MAX_LENGTH), h).hex())
print(key.public_key().encrypt(msg, oaep).hex())
print("done")
)PY",
                                           args);
  std::istringstream lines(out);
  std::string theirs_pkcs1, theirs_pss, theirs_ct, done;
  lines >> theirs_pkcs1 >> theirs_pss >> theirs_ct >> done;
  ASSERT_EQ(done, "done") << "python refused ours: " << out;
  for (const bool pss : {false, true}) {
    SCOPED_TRACE(pss ? "PSS" : "PKCS#1");
    // The script makes its PSS signature with the longest salt, 222 bytes here, unlike ours with
    // 32. The verification below therefore has to find the length itself.
    const Bytes sig = from_hex(pss ? theirs_pss : theirs_pkcs1);
    MdCtx v;
    EVP_PKEY_CTX* vctx = nullptr;
    ASSERT_EQ(EVP_DigestVerifyInit(v.get(), &vctx, EVP_sha256(), nullptr, pub.get()), 1);
    if (pss) {
      // Salt length -2, the context's default for PSS: recovered from the block.
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PSS_PADDING), 1);
    }
    EXPECT_EQ(EVP_DigestVerify(v.get(), sig.data(), sig.size(), msg.data(), msg.size()), 1);
  }
  Ctx dec = oaep_ctx(Op::kDecrypt);
  EXPECT_EQ(to_hex(run_crypt(dec.get(), false, from_hex(theirs_ct))), to_hex(msg));

  // Recovery without a digest hands out python's DigestInfo whole.
  Ctx rec = ctx_for(pub.get(), Op::kNone);
  // Set by hand on a context of the public key. Recovery uses the public operation, so no private
  // part is needed.
  rec->operation = EVP_PKEY_OP_VERIFYRECOVER;
  const Bytes sig = from_hex(theirs_pkcs1);
  Bytes got(256);
  size_t len = got.size();
  ASSERT_EQ(rec->pmeth->verify_recover(rec.get(), got.data(), &len, sig.data(), sig.size()), 1);
  got.resize(len);
  const Bytes digest = digest_of(EVP_sha256(), msg);
  uint8_t* info = nullptr;
  size_t info_len = 0;
  int alloced = 0;
  // Builds the expected DigestInfo from our own hash of the message, so the comparison covers the
  // prefix as well as the digest.
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&info, &info_len, &alloced, NID_sha256, digest.data(),
                                   digest.size()));
  EXPECT_EQ(to_hex(got), to_hex(Bytes(info, info + info_len)));
  // The flag tells whether the buffer was allocated for the caller; just in that case does the
  // test own it.
  if (alloced) TESSIL_free(info);
  EXPECT_ERRORS();
}

// The key-object helpers of the RSA key type.
TEST_F(RsaKeyType, AssignAndSet) {
  Pkey pkey(EVP_PKEY_new());
  // On success the key owns the RSA object, hence the release from the smart pointer. 2048 bits
  // give the size of 256 bytes checked below.
  ASSERT_TRUE(EVP_PKEY_assign_RSA(pkey.get(), t::make_rsa(key2048()).release()));
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_size(pkey.get()), 256);
  // A null key: type 6, the previous key released, false.
  EXPECT_FALSE(EVP_PKEY_assign_RSA(pkey.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA);
  EXPECT_EQ(pkey->pkey.rsa, nullptr);
  // set1 keeps the caller's reference.
  t::Rsa rsa = t::make_rsa(key2048());
  ASSERT_TRUE(EVP_PKEY_set1_RSA(pkey.get(), rsa.get()));
  // One reference is held by the test and one by the key. Setting null afterwards drops the key's
  // reference, and the count returns to 1 while the test's object lives on.
  EXPECT_EQ(rsa->references, 2u);
  EXPECT_FALSE(EVP_PKEY_set1_RSA(pkey.get(), nullptr));
  EXPECT_EQ(rsa->references, 1u);
  // EVP_PKEY_assign with type 6 is assign_RSA; RSA-PSS goes by its method; get0 takes both.
  ASSERT_TRUE(EVP_PKEY_assign(pkey.get(), EVP_PKEY_RSA, t::make_rsa(key2048()).release()));
  // The generic call must end with the same method as the RSA helper, so the test compares the
  // table's address and not just the type id.
  EXPECT_EQ(pkey->ameth, &rsa_asn1_meth);
  Pkey pss = pkey_of(key2048(), EVP_PKEY_RSA_PSS);
  EXPECT_EQ(pss->ameth, &rsa_pss_asn1_meth);
  EXPECT_EQ(EVP_PKEY_get0_RSA(pss.get()), pss->pkey.rsa);
  EXPECT_ERRORS();
  // RSA keys carry no parameters to compare.
  Pkey other = pkey_of(key2048());
  // -2 says that the comparison does not apply to this key type, which differs from 0 for
  // parameters that are unequal. No error is queued for it.
  EXPECT_EQ(EVP_PKEY_cmp_parameters(pkey.get(), other.get()), -2);
  EXPECT_ERRORS();
}

}  // namespace
