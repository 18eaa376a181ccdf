// The DSA key type (116) in the key framework: signature and parameter DER, the public and
// private key encodings (the vectors' files byte for byte, the CAVP key pairs), the Wycheproof
// verification files, signing and verification both ways with python3-cryptography and openssl
// pkeyutl, parameter and key generation, and the controls with their text forms.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/digest.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/pkey_ctrl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_test {
namespace {

using namespace tessil;

using DsaKeys = CleanErrorQueue;

// These are the content octets alone, without tag and length. The code that builds an algorithm
// identifier by hand in RefusedKeyEncodings therefore wraps them in tagged(CBS_ASN1_OBJECT, ...)
// first.
const Bytes kDsaOid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};

// An empty read is recorded as a failure with the file name, but the test goes on: ASSERT macros
// need a void function and this one returns a value. The caller then gets empty Bytes.
Bytes der_file(const std::string& name) {
  const std::string data =
      test_support::TempDir::read(crypto_vectors_dir() + "/asymmetric/DER_Serialization/" + name);
  EXPECT_FALSE(data.empty()) << name;
  return Bytes(data.begin(), data.end());
}

// The 64 is a starting capacity and not a limit, since a p of 1024 bits already takes 128 bytes.
// finish() takes the bytes out after success; where a marshal call is expected to fail, the tests
// call CBB_cleanup instead.
Bytes params_der(const DSA* dsa) {
  CBB cbb;
  CBB_init(&cbb, 64);
  EXPECT_TRUE(DSA_marshal_parameters(&cbb, dsa));
  return finish(&cbb);
}

// The caller owns the result and frees it with DSA_SIG_free; null means that the bytes were
// refused. `left` receives the count of bytes not consumed, and it is written on failure too.
DSA_SIG* parse_sig(const Bytes& der, size_t* left = nullptr) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  DSA_SIG* sig = DSA_SIG_parse(&cbs);
  if (left != nullptr) *left = CBS_len(&cbs);
  return sig;
}

// The newest queued error is (lib, reason) (a big-number error may come before it); the queue is
// cleared.
void expect_last_error(int lib, int reason) {
  // The emptiness check has to come before back(), which is undefined on an empty container. A
  // failed ASSERT leaves only this helper, so the calling test continues with its next row.
  const auto errors = queued_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().library, lib);
  EXPECT_EQ(errors.back().reason, reason);
  ERR_clear_error();
}

// Signing and verification of a digest through a key context (with `md` set when given).
Bytes sign(EVP_PKEY* key, const Bytes& tbs, const EVP_MD* md = nullptr) {
  // EVP_PKEY_size gives the largest DER signature, and a real one can be shorter because r and s
  // lose leading zero bytes, hence the resize to the returned length. Failure gives empty Bytes
  // and leaves the queued errors for the caller to inspect.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes sig(static_cast<size_t>(EVP_PKEY_size(key)));
  size_t len = sig.size();
  // Init comes first because it selects the operation that the digest control and the signing call
  // work under. The && chain stops at the first failure, and the context is freed on either
  // outcome before the result is looked at.
  const bool ok = EVP_PKEY_sign_init(ctx) && (md == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, md)) &&
                  EVP_PKEY_sign(ctx, sig.data(), &len, tbs.data(), tbs.size());
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  sig.resize(len);
  return sig;
}
// A wrong signature, a malformed one and a refused digest length all come back as false. A test
// that cares which one it was has to look at the error queue afterwards.
bool verify(EVP_PKEY* key, const Bytes& sig, const Bytes& tbs, const EVP_MD* md = nullptr) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) && (md == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, md)) &&
                  EVP_PKEY_verify(ctx, sig.data(), sig.size(), tbs.data(), tbs.size());
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

TEST_F(DsaKeys, SignatureAndParameterDer) {
  // The value 80 has its top bit set, so its DER form needs a leading zero: 02 02 00 80. The round
  // trip below thus covers an INTEGER with the sign byte as well as one without it, 02 02 12 34.
  const Bytes sig_der = tagged(CBS_ASN1_SEQUENCE, concat({der_int("1234"), der_int("80")}));
  size_t left = 0;
  DSA_SIG* sig = parse_sig(concat({sig_der, {0x00, 0x01}}), &left);
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(left, 2u);  // what follows is the caller's
  CBB cbb;
  CBB_init(&cbb, 16);
  ASSERT_TRUE(DSA_SIG_marshal(&cbb, sig));
  EXPECT_EQ(finish(&cbb), sig_der);
  // The field must be nulled after the free, or DSA_SIG_free below would free s a second time. The
  // missing s then gives two errors, the inner null parameter first and the encoder's own after
  // it.
  BN_free(sig->s);
  sig->s = nullptr;
  CBB_init(&cbb, 16);
  EXPECT_FALSE(DSA_SIG_marshal(&cbb, sig));
  CBB_cleanup(&cbb);
  EXPECT_ERRORS({ERR_LIB_DSA, ERR_R_PASSED_NULL_PARAMETER}, {ERR_LIB_DSA, DSA_R_ENCODE_ERROR});
  DSA_SIG_free(sig);
  // In turn: a third INTEGER, a negative r (ff is -1), a missing s, a SET in place of the
  // SEQUENCE, and a body whose r is padded (00 01) and whose s announces one byte that is not
  // there.
  for (const Bytes& bad : {tagged(CBS_ASN1_SEQUENCE, concat({der_int("1"), der_int("2"), der_int("3")})),
                           tagged(CBS_ASN1_SEQUENCE, concat({{0x02, 0x01, 0xff}, der_int("2")})),
                           tagged(CBS_ASN1_SEQUENCE, der_int("1")), tagged(CBS_ASN1_SET, concat({der_int("1"), der_int("2")})),
                           Bytes{0x30, 0x06, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01}}) {
    EXPECT_EQ(parse_sig(bad), nullptr) << to_hex(bad);
    expect_last_error(ERR_LIB_DSA, DSA_R_DECODE_ERROR);
  }

  // Parameters: those of the vectors' public key round-trip; malformed ones (10, 105); ones that
  // fail the key checks the check's error.
  EVP_PKEY* pkey = parse_public(der_file("dsa_public_key.der"));
  ASSERT_NE(pkey, nullptr);
  const DSA* dsa = pkey->pkey.dsa;
  const Bytes params = params_der(dsa);
  CBS cbs;
  CBS_init(&cbs, params.data(), params.size());
  DSA* parsed = DSA_parse_parameters(&cbs);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(params_der(parsed), params);
  DSA_free(parsed);
  // The three numbers are encoded separately so that each row below can leave out, repeat or
  // replace one of them while the others stay valid.
  const Bytes p = der_int(value_hex(dsa->p)), q = der_int(value_hex(dsa->q)), g = der_int(value_hex(dsa->g));
  struct Row {
    Bytes der;
    int reason;
  };
  // The first three rows fail as DER: g missing, a fourth number, a negative g (fe is -2). The
  // last two are well formed and fail on their values: "f" and 47 ones are 48 hex digits, a q of
  // exactly 192 bits, which is not an accepted size, and a g equal to p is out of range because g
  // must be below p.
  for (const Row& r : std::vector<Row>{
           {tagged(CBS_ASN1_SEQUENCE, concat({p, q})), DSA_R_DECODE_ERROR},
           {tagged(CBS_ASN1_SEQUENCE, concat({p, q, g, g})), DSA_R_DECODE_ERROR},
           {tagged(CBS_ASN1_SEQUENCE, concat({p, q, {0x02, 0x01, 0xfe}})), DSA_R_DECODE_ERROR},
           {tagged(CBS_ASN1_SEQUENCE, concat({p, der_int("f" + std::string(47, '1')), g})), DSA_R_BAD_Q_VALUE},
           {tagged(CBS_ASN1_SEQUENCE, concat({p, q, p})), DSA_R_INVALID_PARAMETERS}}) {
    CBS_init(&cbs, r.der.data(), r.der.size());
    EXPECT_EQ(DSA_parse_parameters(&cbs), nullptr);
    expect_last_error(ERR_LIB_DSA, r.reason);
  }
  // A new DSA has no p, q or g, so the encoder has to report the null and must not read through
  // it.
  DSA* empty = DSA_new();
  CBB_init(&cbb, 16);
  EXPECT_FALSE(DSA_marshal_parameters(&cbb, empty));
  CBB_cleanup(&cbb);
  EXPECT_ERRORS({ERR_LIB_DSA, ERR_R_PASSED_NULL_PARAMETER}, {ERR_LIB_DSA, DSA_R_ENCODE_ERROR});
  DSA_free(empty);
  EVP_PKEY_free(pkey);
}

// The vectors' DER files: the public keys and the PKCS#8 key encode back byte for byte; the
// traditional DSA private keys (SEQUENCE { 0, p, q, g, y, x }) give, through our PKCS#8 encoder,
// the bytes openssl pkcs8 -topk8 writes for them, and y comes out again.
TEST_F(DsaKeys, EncodingsOfTheVectorFiles) {
  expect_round_trip(der_file("dsa_public_key.der"), false, EVP_PKEY_DSA);
  expect_round_trip(der_file("unenc-dsa-pkcs8.pub.der"), false, EVP_PKEY_DSA);
  expect_round_trip(der_file("unenc-dsa-pkcs8.der"), true, EVP_PKEY_DSA);
  // The public key of the PKCS#8 file is the one of its .pub file.
  EVP_PKEY* priv = parse_private(der_file("unenc-dsa-pkcs8.der"));
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(encode_public(priv), der_file("unenc-dsa-pkcs8.pub.der"));
  EVP_PKEY_free(priv);

  // Without parameters: decoded with them missing, encoded again without them.
  const Bytes no_params = der_file("dsa_public_key_no_params.der");
  EVP_PKEY* bare = parse_public(no_params);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(EVP_PKEY_missing_parameters(bare), 1);
  EXPECT_EQ(encode_public(bare), no_params);
  EVP_PKEY* full = parse_public(der_file("dsa_public_key.der"));
  // pub_cmp is called while `bare` still has no parameters, which shows that it compares y alone.
  // The parameter comparison on the same pair gives 0 until the copy below has filled them in.
  EXPECT_EQ(bare->ameth->pub_cmp(bare, full), 1);  // the same y
  EXPECT_EQ(EVP_PKEY_cmp_parameters(bare, full), 0);
  EXPECT_EQ(EVP_PKEY_copy_parameters(bare, full), 1);
  // Equality with the full file shows that the copy brought over p, q and g and left y as it was.
  EXPECT_EQ(encode_public(bare), der_file("dsa_public_key.der"));
  EVP_PKEY_free(full);
  EVP_PKEY_free(bare);
  // A BIT STRING with unused bits.
  EXPECT_EQ(parse_public(der_file("dsa_public_key_invalid_bit_string.der")), nullptr);
  // This only requires that some error was queued; which one is left open. The clear keeps it from
  // reaching later checks.
  EXPECT_FALSE(ErrorsAre({}));
  ERR_clear_error();

  for (const char* name : {"dsa.1024.der", "dsa.2048.der", "dsa.3072.der"}) {
    SCOPED_TRACE(name);
    const Bytes traditional = der_file(name);
    CBS cbs, seq;
    CBS_init(&cbs, traditional.data(), traditional.size());
    ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
    // After the loop v[0] is the version, v[1] to v[3] are p, q and g, v[4] is y and v[5] is x.
    // Each parse call advances `seq`, so the order of reading is the order in the file.
    std::vector<Num> v;
    for (int i = 0; i < 6; i++) {
      v.emplace_back(BN_new());
      ASSERT_TRUE(BN_parse_asn1_unsigned(&seq, v.back().get()));
    }
    DSA* dsa = DSA_new();
    // The DSA gets duplicates because DSA_free releases its own numbers, while `v` keeps the
    // originals, of which x and y are still needed below.
    dsa->p = BN_dup(v[1].get()), dsa->q = BN_dup(v[2].get()), dsa->g = BN_dup(v[3].get());
    CBB cbb;
    CBB_init(&cbb, 64);
    ASSERT_TRUE(DSA_marshal_parameters(&cbb, dsa));
    const Bytes params = finish(&cbb);
    DSA_free(dsa);
    // The PKCS#8 form holds x but not y, so the y compared below can only come from the decoder
    // computing g^x mod p.
    const Bytes ours = pkcs8_with_params(kDsaOid, params, der_int(value_hex(v[5].get())));
    EXPECT_EQ(ours, openssl_cli({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"}, traditional));
    EVP_PKEY* key = parse_private(ours);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(value_hex(key->pkey.dsa->pub_key), value_hex(v[4].get()));
    EXPECT_EQ(encode_private(key), ours);
    // openssl reads our public encoding and writes its own, so equal bytes mean that it both
    // accepts ours and would encode the key the same way.
    EXPECT_EQ(encode_public(key), openssl_cli({"pkey", "-pubin", "-inform", "DER", "-outform", "DER"}, encode_public(key)));
    EVP_PKEY_free(key);
  }
}

TEST_F(DsaKeys, RefusedKeyEncodings) {
  EVP_PKEY* pkey = parse_private(der_file("unenc-dsa-pkcs8.der"));
  ASSERT_NE(pkey, nullptr);
  // `dsa` is borrowed from `pkey`, which has to stay alive while the rows are built from its
  // numbers.
  const DSA* dsa = pkey->pkey.dsa;
  CBB cbb;
  CBB_init(&cbb, 64);
  ASSERT_TRUE(DSA_marshal_parameters(&cbb, dsa));
  const Bytes params = finish(&cbb);
  const Bytes x = der_int(value_hex(dsa->priv_key)), y = der_int(value_hex(dsa->pub_key));
  struct Row {
    const char* name;
    Bytes der;
    bool is_private;
  };
  // Each row changes one thing in an otherwise valid encoding. A private x must lie in 1 to q-1,
  // so 0 and q are the nearest refused values on either side. A private key without parameters is
  // refused, although a public key without them decodes in EncodingsOfTheVectorFiles.
  const std::vector<Row> rows = {
      {"x of 0", pkcs8_with_params(kDsaOid, params, der_int("0")), true},
      {"x of q", pkcs8_with_params(kDsaOid, params, der_int(value_hex(dsa->q))), true},
      {"a byte after x", pkcs8_with_params(kDsaOid, params, concat({x, {0x00}})), true},
      {"no parameters", pkcs8_with_params(kDsaOid, {}, x), true},
      {"bytes after the parameters", pkcs8_with_params(kDsaOid, concat({params, {0x05, 0x00}}), x), true},
      {"y followed by a byte", spki_with_params(kDsaOid, params, concat({y, {0x00}})), false},
      {"a negative y", spki_with_params(kDsaOid, params, {0x02, 0x01, 0x80}), false},
      {"bytes after the parameters", spki_with_params(kDsaOid, concat({params, {0x05, 0x00}}), y), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.is_private ? parse_private(r.der) : parse_public(r.der), nullptr);
    expect_last_error(ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  }
  // A private-key structure that carries the public key (version 1, [1]): refused.
  const Bytes alg = tagged(CBS_ASN1_SEQUENCE, concat({tagged(CBS_ASN1_OBJECT, kDsaOid), params}));
  // The leading zero is the BIT STRING's count of unused bits. It is part of the content, which
  // here goes under the context tag [1] in place of the universal BIT STRING tag.
  Bytes pub_bits = {0x00};
  pub_bits.insert(pub_bits.end(), y.begin(), y.end());
  const Bytes with_pub = tagged(
      CBS_ASN1_SEQUENCE, concat({{0x02, 0x01, 0x01}, alg, tagged(CBS_ASN1_OCTETSTRING, x),
                              tagged(CBS_ASN1_CONTEXT_SPECIFIC | 1, pub_bits)}));
  EXPECT_EQ(parse_private(with_pub), nullptr);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_DECODE_ERROR});
  // A public key has no private encoding.
  EVP_PKEY* pub = parse_public(encode_public(pkey));
  ASSERT_NE(pub, nullptr);
  EXPECT_TRUE(encode_private(pub).empty());
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS});
  EXPECT_EQ(EVP_PKEY_bits(pub), 1024);
  // The maximum for a q of 160 bits: r and s each take 2 header bytes, a possible sign byte and 20
  // value bytes, so 2 * 23 = 46, plus 2 for the SEQUENCE header.
  EXPECT_EQ(EVP_PKEY_size(pub), 48);
  EXPECT_EQ(std::string(pub->ameth->pem_str), "DSA");
  EXPECT_EQ(std::string(pub->ameth->info), "Tessil DSA method");
  EVP_PKEY_free(pub);
  EVP_PKEY_free(pkey);
}

// The CAVP key pairs: a PKCS#8 key of (p, q, g, x) decodes with the file's y.
TEST_F(DsaKeys, CavpKeyPairs) {
  int checked = 0;
  for (const char* file : {"asymmetric/DSA/FIPS_186-3/KeyPair.rsp", "asymmetric/DSA/FIPS_186-2/KeyPair.rsp"}) {
    // The parameters carry over between records: one with P sets them, and the X records after it
    // use them until the next P. They start empty for each file, so no group leaks from one file
    // into the other.
    Bytes params;
    for (const auto& r : read_rsp(file)) {
      if (!rsp_value(r, "P").empty()) {
        params = tagged(CBS_ASN1_SEQUENCE,
                        concat({der_int(rsp_value(r, "P")), der_int(rsp_value(r, "Q")), der_int(rsp_value(r, "G"))}));
        continue;
      }
      if (rsp_value(r, "X").empty()) continue;
      EVP_PKEY* key = parse_private(pkcs8_with_params(kDsaOid, params, der_int(rsp_value(r, "X"))));
      ASSERT_NE(key, nullptr) << file << " " << rsp_value(r, "X");
      // The file's Y is read into a number first, so that both sides are printed by value_hex and
      // the spelling of the hex text does not matter.
      EXPECT_EQ(value_hex(key->pkey.dsa->pub_key), value_hex(hex_num(rsp_value(r, "Y")).get()));
      EVP_PKEY_free(key);
      checked++;
    }
  }
  // Without a minimum the test would pass if the reader found no records or the field names did
  // not match.
  EXPECT_GE(checked, 50);
}

// Wycheproof's DER-signature files through the key framework (the digest of the message, the
// file's key). "acceptable" cases (BER or a missing leading zero) are refused: the encoding is
// strict DER.
TEST_F(DsaKeys, WycheproofVerification) {
  for (const char* name : {"dsa_2048_224_sha224_test.json", "dsa_2048_224_sha256_test.json",
                           "dsa_2048_256_sha256_test.json", "dsa_3072_256_sha256_test.json"}) {
    SCOPED_TRACE(name);
    const auto file = read_wycheproof(name);
    ASSERT_FALSE(file.is_discarded()) << name;
    int valid = 0, invalid = 0;
    for (const auto& group : file["testGroups"]) {
      EVP_PKEY* key = parse_public(from_hex(group["publicKeyDer"].get<std::string>()));
      ASSERT_NE(key, nullptr);
      const EVP_MD* md = md_named(group["sha"].get<std::string>());
      for (const auto& t : group["tests"]) {
        // One file pairs a q of 224 bits with SHA-256. There DSA uses only the leftmost 28 of the
        // 32 digest bytes, while the digest is still passed whole because `md` fixes its length.
        const Bytes digest = digest_of(md, from_hex(t["msg"].get<std::string>()));
        const bool ok = verify(key, from_hex(t["sig"].get<std::string>()), digest, md);
        const std::string result = t["result"].get<std::string>();
        EXPECT_EQ(ok, result == "valid") << t["tcId"] << " " << t["comment"];
        (ok ? valid : invalid)++;
        ERR_clear_error();
      }
      EVP_PKEY_free(key);
    }
    // The counters follow our verdicts and not the file's, and they are kept per file. A verifier
    // that gave the same answer to everything would leave one of them at 0.
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
  }
}

TEST_F(DsaKeys, SigningRowsAndControls) {
  EVP_PKEY* key = parse_private(der_file("unenc-dsa-pkcs8.der"));
  ASSERT_NE(key, nullptr);
  const Bytes digest = digest_of(EVP_sha256(), {1, 2, 3});
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_TRUE(EVP_PKEY_sign_init(ctx));
  size_t len = 0;
  ASSERT_TRUE(EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()));
  EXPECT_EQ(len, 48u);
  Bytes sig(48);
  // `len` is the capacity on entry and the length on return. 47 is one below the maximum of 48 and
  // is refused, even though the signature itself might have fitted.
  len = 47;
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});
  // With SHA-256 set, 32 bytes only.
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()));
  len = sig.size();
  const Bytes twenty(20, 1);
  EXPECT_FALSE(EVP_PKEY_sign(ctx, sig.data(), &len, twenty.data(), twenty.size()));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS});
  // `len` is not set again here, so this call also relies on the refused one before it having left
  // the capacity usable.
  ASSERT_TRUE(EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()));
  sig.resize(len);
  const EVP_MD* got = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_MD, 0, &got), 1);
  EXPECT_EQ(got, EVP_sha256());
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_GET_MD, 0, nullptr), 0);
  // Control 1 takes SHA-384 and the SHA-3 digests for signing, not MD5.
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha384()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha3_256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5()), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE});
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, 77, 0, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED});
  EVP_PKEY_CTX_free(ctx);

  // Verification: the signature, not one byte more, not another digest's length.
  EXPECT_TRUE(verify(key, sig, digest));
  EXPECT_TRUE(verify(key, sig, digest, EVP_sha256()));
  // DSA_SIG_parse leaves trailing bytes to its caller, so verification has to check for itself
  // that nothing follows the signature.
  EXPECT_FALSE(verify(key, concat({sig, {0x00}}), digest));
  // With a q of 160 bits DSA uses just the first 20 digest bytes, so the numbers would still
  // match. What refuses this call is the length check that comes with SHA-256 being set.
  EXPECT_FALSE(verify(key, sig, Bytes(digest.begin(), digest.begin() + 20), EVP_sha256()));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_PARAMETERS});
  Bytes changed = digest;
  // The change must fall in the first 20 bytes. A flipped bit in the last 12 of the 32 would be
  // cut off for this q, and the signature would still verify.
  changed[0] ^= 1;
  EXPECT_FALSE(verify(key, sig, changed));
  // No peer keys for DSA.
  ctx = EVP_PKEY_CTX_new(key, nullptr);
  EXPECT_FALSE(EVP_PKEY_derive_init(ctx));
  ERR_clear_error();
  // The method's control is called directly, since derive_init has just failed and the context has
  // no derive operation to go through.
  EXPECT_EQ(ctx->pmeth->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, key), -2);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE});
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

// app_data must point to an int that outlives the generation. Returning 1 lets the generation
// continue.
int count_progress(EVP_PKEY_CTX* ctx) {
  (*static_cast<int*>(ctx->app_data))++;
  return 1;
}

TEST_F(DsaKeys, ParameterGenerationControlsAndKeyGeneration) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  ASSERT_NE(ctx, nullptr);
  ctx->operation = EVP_PKEY_OP_PARAMGEN;  // the framework has no entry point for it
  // `data` points into the context, so it shows what the controls below store and is valid only
  // until the context is freed.
  auto* data = static_cast<DSA_PKEY_CTX*>(ctx->data);
  EXPECT_EQ(data->nbits, 2048);
  EXPECT_EQ(data->qbits, 256);
  EXPECT_EQ(data->pmd, nullptr);
  EXPECT_EQ(data->md, nullptr);
  // The raw control reports a refused value as -2, while the typed setter below turns the same
  // refusal into 0. The pair 511 and 512 pins the smallest accepted size of p.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, -1, EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS, 192, nullptr), -2);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, -1, EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, 511, nullptr), -2);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, -1, EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, 512, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 192), 0);
  // Text that is not a positive number queues an error, but 511 is read as a number and refused by
  // the control without one. An unknown name gives -2, not 0. The order matters: the checks after
  // the table read the values of the last accepted rows.
  expect_ctrl_str_rows(ctx, {
      {"dsa_paramgen_bits", "x", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},
      {"dsa_paramgen_bits", "-512", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},
      {"dsa_paramgen_bits", "511", 0, {}},
      {"dsa_paramgen_bits", "1024", 1, {}},
      {"dsa_paramgen_q_bits", "192", 0, {}},
      {"dsa_paramgen_q_bits", "160", 1, {}},
      {"dsa_paramgen_md", "SHA384", 0, {{ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE}}},
      {"dsa_paramgen_md", "no such digest", 0, {{ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE}}},
      {"dsa_paramgen_md", "SHA224", 1, {}},
      {"dsa_other", "1", -2, {}},
  });
  EXPECT_EQ(data->nbits, 1024);
  EXPECT_EQ(data->qbits, 160);
  EXPECT_EQ(data->pmd, EVP_sha224());
  // A copy takes all four fields.
  data->md = EVP_sha384();
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(dup, nullptr);
  const auto* copied = static_cast<const DSA_PKEY_CTX*>(dup->data);
  EXPECT_EQ(copied->nbits, 1024);
  EXPECT_EQ(copied->qbits, 160);
  EXPECT_EQ(copied->pmd, EVP_sha224());
  EXPECT_EQ(copied->md, EVP_sha384());
  EVP_PKEY_CTX_free(dup);

  // The digest set overrides qbits: q of 224 bits, p of 1024, with progress.
  int events = 0;
  ctx->app_data = &events;
  ctx->pkey_gencb = count_progress;
  EVP_PKEY* params = EVP_PKEY_new();
  ASSERT_EQ(ctx->pmeth->paramgen(ctx, params), 1);
  EXPECT_GT(events, 0);
  EXPECT_EQ(EVP_PKEY_id(params), EVP_PKEY_DSA);
  EXPECT_EQ(EVP_PKEY_bits(params), 1024);
  EXPECT_EQ(BN_num_bits(params->pkey.dsa->q), 224u);
  // Without a digest, a qbits other than 160, 224 and 256 is refused.
  data->pmd = nullptr;
  data->qbits = 192;
  EVP_PKEY* none = EVP_PKEY_new();
  EXPECT_EQ(ctx->pmeth->paramgen(ctx, none), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_INVALID_OPERATION});
  EVP_PKEY_free(none);
  EVP_PKEY_CTX_free(ctx);

  // Keys of the parameters; key generation without parameters fails.
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx));
  EVP_PKEY* key = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(kctx, &key));
  EVP_PKEY_CTX_free(kctx);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(key, params), 1);
  // A SHA-224 digest has 28 bytes, exactly the 224 bits of this q, so nothing is cut off.
  const Bytes digest = digest_of(EVP_sha224(), {7});
  EXPECT_TRUE(verify(key, sign(key, digest), digest));
  // A context made from a type alone has no key to take p, q and g from.
  kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx));
  EVP_PKEY* nothing = nullptr;
  EXPECT_FALSE(EVP_PKEY_keygen(kctx, &nothing));
  EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER});
  EVP_PKEY_CTX_free(kctx);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
}

// Keys of openssl genpkey (2048/224 and 3072/256): our signatures verify with openssl pkeyutl
// and python3-cryptography, theirs with us.
TEST_F(DsaKeys, InteroperationWithOpensslAndPython) {
  struct Shape {
    int bits, qbits;
    const EVP_MD* md;
    const char* md_name;
  };
  // Each digest is as long as its q, 28 bytes for 224 bits and 32 for 256.
  for (const Shape& shape : {Shape{2048, 224, EVP_sha224(), "sha224"}, Shape{3072, 256, EVP_sha256(), "sha256"}}) {
    SCOPED_TRACE(shape.bits);
    test_support::TempDir dir;
    const std::string params = (dir / "params.pem").string(), key_pem = (dir / "key.pem").string(),
                      key_path = (dir / "key.der").string();
    test_support::output_of({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                    "dsa_paramgen_bits:" + std::to_string(shape.bits), "-pkeyopt",
                    "dsa_paramgen_q_bits:" + std::to_string(shape.qbits), "-out", params});
    test_support::output_of({"openssl", "genpkey", "-paramfile", params, "-out", key_pem});
    test_support::output_of({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key_pem, "-outform", "DER", "-out", key_path});
    const std::string key_der = test_support::TempDir::read(key_path);
    const Bytes pkcs8(key_der.begin(), key_der.end());
    expect_round_trip(pkcs8, true, EVP_PKEY_DSA);
    EVP_PKEY* key = parse_private(pkcs8);
    ASSERT_NE(key, nullptr);
    const Bytes spki = encode_public(key);
    // The Python script opens pub.der, key.der, digest.bin and ours.sig by name in this directory,
    // so a name changed here must be changed there too.
    const auto pub_path = dir.write("pub.der", std::string(spki.begin(), spki.end()));
    EXPECT_EQ(openssl_cli({"pkey", "-inform", "DER", "-pubout", "-outform", "DER"}, pkcs8), spki);

    const Bytes msg = {'t', 'e', 's', 's', 'i', 'l'};
    const Bytes digest = digest_of(shape.md, msg);
    const auto digest_path = dir.write("digest.bin", std::string(digest.begin(), digest.end()));
    // Ours, checked by openssl and python3.
    const Bytes ours = sign(key, digest, shape.md);
    ASSERT_FALSE(ours.empty());
    const auto sig_path = dir.write("ours.sig", std::string(ours.begin(), ours.end()));
    const std::string check = test_support::output_of({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                              pub_path.string(), "-in", digest_path.string(), "-sigfile",
                                              sig_path.string()});
    EXPECT_NE(check.find("Signature Verified Successfully"), std::string::npos) << check;
    // Theirs (openssl pkeyutl -sign), checked by us.
    const std::string theirs_path = (dir / "theirs.sig").string();
    test_support::output_of({"openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey", key_path, "-in", digest_path.string(),
                    "-out", theirs_path});
    const std::string theirs = test_support::TempDir::read(theirs_path);
    EXPECT_TRUE(verify(key, Bytes(theirs.begin(), theirs.end()), digest, shape.md));
    // python3-cryptography: verifies ours, signs one for us.
    const std::string script = std::string(R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import utils
d = sys.argv[1].rsplit('/', 1)[0]
key = serialization.load_der_private_key(open(d + '/key.der', 'rb').read(), None)
pub = serialization.load_der_public_key(open(d + '/pub.der', 'rb').read())
h = hashes.)PY") + (shape.qbits == 224 ? "SHA224()" : "SHA256()") + R"PY(
digest = open(d + '/digest.bin', 'rb').read()
pub.verify(open(d + '/ours.sig', 'rb').read(), digest, utils.Prehashed(h))
print(key.sign(digest, utils.Prehashed(h)).hex())
)PY";
    const auto script_path = dir.write("run.py", script);
    // The file "x" is never created: the script only cuts the last component off this path to find
    // the directory.
    const std::string py = test_support::output_of({"/usr/bin/python3", script_path.string(), (dir / "x").string()});
    std::istringstream in(py);
    std::string py_sig;
    // Reading one word drops the newline that print adds. If there was no output, the test stops
    // here and does not try an empty signature.
    ASSERT_TRUE(in >> py_sig) << py;
    EXPECT_TRUE(verify(key, from_hex(py_sig), digest, shape.md));
    EVP_PKEY_free(key);
  }
}

}  // namespace
}  // namespace tessil_test
