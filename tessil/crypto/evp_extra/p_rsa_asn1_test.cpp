// The RSA and RSA-PSS encoding tables: SubjectPublicKeyInfo and PKCS#8 against `openssl pkey`
// and the python3-cryptography vector files, what the decoders refuse, the RSA-PSS keys'
// parameters, and the housekeeping slots.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/pkey_types.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::RsaKeyHex;
using tessil_test::from_hex;
using tessil_test::to_hex;
namespace t = tessil_test;

using RsaKeyEncoding = tessil_test::CleanErrorQueue;


using tessil_test::Pkey;

const Bytes kRsaEncryption = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const Bytes kRsassaPss = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};

// SubjectPublicKeyInfo and PKCS#8 with the algorithm's parameters given as raw bytes (and for
// PKCS#8 its version and an optional [1] public key).
Bytes spki_with(const Bytes& oid, const Bytes& params, const Bytes& key) {
  CBB cbb, seq, alg, obj, bits;
  CBB_init(&cbb, 64);
  CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT);
  CBB_add_bytes(&obj, oid.data(), oid.size());
  CBB_add_bytes(&alg, params.data(), params.size());
  CBB_add_asn1(&seq, &bits, CBS_ASN1_BITSTRING);
  CBB_add_u8(&bits, 0);
  CBB_add_bytes(&bits, key.data(), key.size());
  return t::finish(&cbb);
}
Bytes pkcs8_with(const Bytes& oid, const Bytes& params, const Bytes& inner, int version = 0,
                 const Bytes& pub = {}) {
  CBB cbb, seq, alg, obj, octets, pk;  // every child outlives the finish that flushes it
  CBB_init(&cbb, 64);
  CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  CBB_add_asn1_uint64(&seq, static_cast<uint64_t>(version));
  CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT);
  CBB_add_bytes(&obj, oid.data(), oid.size());
  CBB_add_bytes(&alg, params.data(), params.size());
  CBB_add_asn1(&seq, &octets, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&octets, inner.data(), inner.size());
  if (!pub.empty()) {
    CBB_add_asn1(&seq, &pk, CBS_ASN1_CONTEXT_SPECIFIC | 1);
    CBB_add_bytes(&pk, pub.data(), pub.size());
  }
  return t::finish(&cbb);
}

const Bytes kNull = {0x05, 0x00};

// openssl re-encoding DER: a private key as PKCS#8 (`openssl pkcs8 -topk8`, since `openssl
// pkey` writes RSA keys in their own form), or its SubjectPublicKeyInfo (`openssl pkey
// -pubout`; `in_args` says what the input is).
Bytes openssl_pkey(const Bytes& der, const t::Argv& in_args, bool pubout) {
  if (!pubout) return t::openssl_cli({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-outform", "DER"}, der);
  t::Argv args = {"pkey", "-inform", "DER", "-outform", "DER", "-pubout"};
  args.insert(args.end(), in_args.begin(), in_args.end());
  return t::openssl_cli(args, der);
}

// The DER inside a PEM file of the vector package.
Bytes pem_file(const std::string& relative) {
  const std::string der = test_support::output_of(
      {"/bin/sh", "-c", "sed '/-----/d' \"$1\" | base64 -d", "sh", t::crypto_vectors_dir() + "/" + relative});
  return Bytes(der.begin(), der.end());
}
Bytes der_file(const std::string& relative) {
  const std::string der = test_support::output_of({"cat", t::crypto_vectors_dir() + "/" + relative});
  return Bytes(der.begin(), der.end());
}

TEST_F(RsaKeyEncoding, TablesHaveTheirIdentifiersAndSlots) {
  struct Row {
    const EVP_PKEY_ASN1_METHOD* m;
    int id;
    const Bytes* oid;
    const char* pem;
    const char* info;
    bool encodes;
  };
  for (const Row& r : {Row{&rsa_asn1_meth, EVP_PKEY_RSA, &kRsaEncryption, "RSA",
                           "Tessil RSA method", true},
                       Row{&rsa_pss_asn1_meth, EVP_PKEY_RSA_PSS, &kRsassaPss, "RSA-PSS",
                           "Tessil RSA-PSS method", false}}) {
    SCOPED_TRACE(r.pem);
    EXPECT_EQ(r.m->pkey_id, r.id);
    EXPECT_EQ(to_hex(Bytes(r.m->oid, r.m->oid + r.m->oid_len)), to_hex(*r.oid));
    EXPECT_STREQ(r.m->pem_str, r.pem);
    EXPECT_STREQ(r.m->info, r.info);
    EXPECT_NE(r.m->pub_decode, nullptr);
    EXPECT_EQ(r.m->pub_encode != nullptr, r.encodes);
    EXPECT_NE(r.m->pub_cmp, nullptr);
    EXPECT_NE(r.m->priv_decode, nullptr);
    EXPECT_EQ(r.m->priv_encode != nullptr, r.encodes);
    EXPECT_EQ(r.m->priv_encode_v2, nullptr);
    EXPECT_TRUE(r.m->set_priv_raw == nullptr && r.m->set_pub_raw == nullptr &&
                r.m->get_priv_raw == nullptr && r.m->get_pub_raw == nullptr);
    EXPECT_TRUE(r.m->pkey_opaque && r.m->pkey_size && r.m->pkey_bits && r.m->pkey_free);
    EXPECT_TRUE(r.m->param_missing == nullptr && r.m->param_copy == nullptr &&
                r.m->param_cmp == nullptr);
    EXPECT_EQ(evp_pkey_asn1_find(r.id), r.m);
  }
}

// Keys from `openssl genpkey` (and the vector files) read as RSA keys and written back byte for
// byte as `openssl pkey -outform DER` writes them, both forms; the comparison, size and bits.
TEST_F(RsaKeyEncoding, RoundTripsAgainstOpenssl) {
  std::vector<std::pair<Bytes, Bytes>> keys;
  for (const RsaKeyHex& k : t::openssl_rsa_keys({{2048, 65537}, {2048, 3}, {3072, 3}})) {
    keys.emplace_back(openssl_pkey(k.private_der, {}, false),
                      openssl_pkey(k.private_der, {}, true));
    EXPECT_EQ(to_hex(keys.back().first), to_hex(k.pkcs8)) << "python writes the same";
    EXPECT_EQ(to_hex(keys.back().second), to_hex(k.spki));
  }
  const Bytes vector_pkcs8 = der_file("asymmetric/DER_Serialization/unenc-rsa-pkcs8.der");
  keys.emplace_back(openssl_pkey(vector_pkcs8, {}, false), openssl_pkey(vector_pkcs8, {}, true));
  std::vector<Pkey> parsed;
  for (const auto& [pkcs8, spki] : keys) {
    t::expect_round_trip(pkcs8, true, EVP_PKEY_RSA);
    t::expect_round_trip(spki, false, EVP_PKEY_RSA);
    Pkey priv(t::parse_private(pkcs8));
    Pkey pub(t::parse_public(spki));
    ASSERT_TRUE(priv && pub);
    EXPECT_EQ(rsa_asn1_meth.pub_cmp(priv.get(), pub.get()), 1);
    EXPECT_EQ(EVP_PKEY_size(pub.get()), static_cast<int>(RSA_size(pub->pkey.rsa)));
    EXPECT_EQ(EVP_PKEY_bits(pub.get()), static_cast<int>(RSA_bits(pub->pkey.rsa)));
    EXPECT_EQ(rsa_asn1_meth.pkey_opaque(pub.get()), 0);
    EXPECT_TRUE(RSA_check_key(priv->pkey.rsa));
    parsed.push_back(std::move(pub));
  }
  EXPECT_EQ(rsa_asn1_meth.pub_cmp(parsed[0].get(), parsed[1].get()), 0);
  EXPECT_EQ(EVP_PKEY_bits(parsed[2].get()), 3072);
  EXPECT_EQ(EVP_PKEY_size(parsed[2].get()), 384);
  // The vector package's public key file as well.
  const Bytes vector_spki = der_file("asymmetric/DER_Serialization/rsa_public_key.der");
  t::expect_round_trip(vector_spki, false, EVP_PKEY_RSA);
  EXPECT_EQ(to_hex(vector_spki), to_hex(openssl_pkey(vector_spki, {"-pubin"}, true)));
  EXPECT_ERRORS();
}

// The short identifier 2.5.8.1.1 also selects RSA; the key is written back under
// rsaEncryption. The public decoder does not look at the parameters.
TEST_F(RsaKeyEncoding, PublicKeysUnderOtherIdentifiersAndParameters) {
  const RsaKeyHex& k = t::openssl_rsa_key(2048);
  const Bytes canonical = spki_with(kRsaEncryption, kNull, k.public_der);
  struct Row {
    const char* what;
    Bytes der;
  };
  const Row rows[] = {
      {"2.5.8.1.1", spki_with({0x55, 0x08, 0x01, 0x01}, {}, k.public_der)},
      {"no parameters", spki_with(kRsaEncryption, {}, k.public_der)},
      {"an INTEGER as parameters", spki_with(kRsaEncryption, {0x02, 0x01, 0x00}, k.public_der)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pkey pkey(t::parse_public(r.der));
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA);
    EXPECT_EQ(to_hex(t::encode_public(pkey.get())), to_hex(canonical));
  }
  EXPECT_ERRORS();
}

// What the decoders refuse, each with (6, 102) after the RSA code's own reason if it has one.
TEST_F(RsaKeyEncoding, DecodersRefuse) {
  const RsaKeyHex& k = t::openssl_rsa_key(2048);
  Bytes trailing_private = k.private_der;
  trailing_private.push_back(0);
  Bytes trailing_public = k.public_der;
  trailing_public.push_back(0);
  auto pkcs8_params = [&](const Bytes& params, const Bytes& inner, int version = 0,
                          const Bytes& pub = {}) {
    return pkcs8_with(kRsaEncryption, params, inner, version, pub);
  };
  const Bytes& null = kNull;
  struct Row {
    const char* what;
    Bytes der;
    bool is_private;
    bool rsa_reason;  // the RSA code queues its own reason first
  };
  const Row rows[] = {
      {"no parameters", pkcs8_params({}, k.private_der), true, false},
      {"NULL with content", pkcs8_params({0x05, 0x01, 0x00}, k.private_der), true, false},
      {"NULL and more", pkcs8_params({0x05, 0x00, 0x05, 0x00}, k.private_der), true, false},
      {"a SEQUENCE as parameters", pkcs8_params({0x30, 0x00}, k.private_der), true, false},
      {"an attached public key", pkcs8_params(null, k.private_der, 1, Bytes{0x00, 0x01}), true,
       false},
      {"a byte after RSAPrivateKey", pkcs8_params(null, trailing_private), true, false},
      {"a public key as the private key", pkcs8_params(null, k.public_der), true, true},
      {"a byte after RSAPublicKey", spki_with(kRsaEncryption, kNull, trailing_public), false,
       false},
      {"a private key as the public key", spki_with(kRsaEncryption, kNull, k.private_der),
       false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pkey pkey(r.is_private ? t::parse_private(r.der) : t::parse_public(r.der));
    EXPECT_EQ(pkey, nullptr);
    const auto errors = t::queued_errors();
    ASSERT_EQ(errors.size(), r.rsa_reason ? 2u : 1u);
    if (r.rsa_reason) {
      EXPECT_EQ(errors[0].library, ERR_LIB_RSA);
    }
    EXPECT_EQ(errors.back().library, ERR_LIB_EVP);
    EXPECT_EQ(errors.back().reason, EVP_R_DECODE_ERROR);
    ERR_clear_error();
  }
  // The same key with NULL parameters, version 0, parses.
  Pkey ok(t::parse_private(pkcs8_params(null, k.private_der)));
  EXPECT_NE(ok, nullptr);
  EXPECT_ERRORS();
}

struct PssParams {
  const EVP_MD* md;
  const EVP_MD* mgf1;
  int salt;
};
PssParams params_of(const EVP_PKEY* pkey) {
  PssParams p{nullptr, nullptr, -99};
  EXPECT_TRUE(RSASSA_PSS_PARAMS_get(pkey->pkey.rsa->pss, &p.md, &p.mgf1, &p.salt));
  return p;
}

// RSA-PSS keys: the vector package's files and keys from `openssl genpkey`, with and without
// parameters, read as type 912 with the parameters they carry; openssl verifies a signature
// made under the key's restriction.
TEST_F(RsaKeyEncoding, PssKeys) {
  struct Row {
    const char* file;
    bool has_params;
    PssParams want;
  };
  const Row rows[] = {
      {"asymmetric/PKCS8/rsa_pss_2048.pem", false, {}},
      {"asymmetric/PKCS8/rsa_pss_2048_hash.pem", true, {EVP_sha256(), EVP_sha1(), 20}},
      {"asymmetric/PKCS8/rsa_pss_2048_hash_mask.pem", true, {EVP_sha256(), EVP_sha256(), 20}},
      {"asymmetric/PKCS8/rsa_pss_2048_hash_mask_diff.pem",
       true,
       {EVP_sha256(), EVP_sha512(), 20}},
      {"asymmetric/PKCS8/rsa_pss_2048_hash_mask_salt.pem",
       true,
       {EVP_sha256(), EVP_sha256(), 32}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const Bytes der = pem_file(r.file);
    Pkey pkey(t::parse_private(der));
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_RSA_PSS);
    EXPECT_EQ(pkey->ameth, &rsa_pss_asn1_meth);
    EXPECT_EQ(EVP_PKEY_bits(pkey.get()), 2048);
    ASSERT_EQ(pkey->pkey.rsa->pss != nullptr, r.has_params);
    if (r.has_params) {
      const PssParams got = params_of(pkey.get());
      EXPECT_EQ(got.md, r.want.md);
      EXPECT_EQ(got.mgf1, r.want.mgf1);
      EXPECT_EQ(got.salt, r.want.salt);
    }
    // Its public half, as openssl writes it, reads the same way and compares equal.
    Pkey pub(t::parse_public(openssl_pkey(der, {}, true)));
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_id(pub.get()), EVP_PKEY_RSA_PSS);
    EXPECT_EQ(pub->pkey.rsa->pss != nullptr, r.has_params);
    EXPECT_EQ(rsa_pss_asn1_meth.pub_cmp(pkey.get(), pub.get()), 1);
  }
  Pkey pub_file(t::parse_public(der_file("asymmetric/PKCS8/rsa_pss_2048_pub.der")));
  ASSERT_NE(pub_file, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pub_file.get()), EVP_PKEY_RSA_PSS);

  // A key openssl restricted to SHA-384, MGF1 with SHA-384 and a 48-byte salt: our signature
  // under the restriction, which openssl checks with the key's own rules.
  const auto generated = t::openssl_generated_keys(
      "RSA-PSS", 1,
      {"-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt", "rsa_pss_keygen_md:sha384", "-pkeyopt",
       "rsa_pss_keygen_mgf1_md:sha384", "-pkeyopt", "rsa_pss_keygen_saltlen:48"});
  ASSERT_EQ(generated.size(), 1u);
  Pkey priv(t::parse_private(generated[0].first));
  ASSERT_NE(priv, nullptr);
  const PssParams got = params_of(priv.get());
  EXPECT_EQ(got.md, EVP_sha384());
  EXPECT_EQ(got.mgf1, EVP_sha384());
  EXPECT_EQ(got.salt, 48);
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  const Bytes msg = {'p', 's', 's'};
  ASSERT_EQ(EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha384(), nullptr, priv.get()), 1);
  Bytes sig(256);
  size_t len = sig.size();
  ASSERT_EQ(EVP_DigestSign(&md_ctx, sig.data(), &len, msg.data(), msg.size()), 1);
  EVP_MD_CTX_cleanup(&md_ctx);
  test_support::TempDir dir;
  const auto pub_path = dir.write("p.der", std::string(generated[0].second.begin(),
                                                       generated[0].second.end()));
  const auto sig_path = dir.write("s.bin", std::string(sig.begin(), sig.end()));
  const Bytes said = t::openssl_cli({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", pub_path.string(),
                                     "-sigfile", sig_path.string(), "-pkeyopt", "digest:sha384"},
                                    t::digest_of(EVP_sha384(), msg));
  EXPECT_EQ(std::string(said.begin(), said.end()), "Signature Verified Successfully\n");
  EXPECT_ERRORS();
}

// RSA-PSS decoding failures: unreadable or unsupported parameters, and key bytes left over;
// what was made is freed (the asan build checks).
TEST_F(RsaKeyEncoding, PssDecodersRefuse) {
  const RsaKeyHex& k = t::openssl_rsa_key(2048);
  auto spki_params = [&](const Bytes& params, const Bytes& key) {
    return spki_with(kRsassaPss, params, key);
  };
  // RSASSA-PSS-params { hashAlgorithm [0] { sha256, NULL }, saltLength [2] 32 }.
  const Bytes sha256_params = from_hex("3016a00f300d06096086480165030402010500a203020120");
  // The same naming MD5 (1.2.840.113549.2.5), which the parameters may not name.
  const Bytes md5_params = from_hex("3015a00e300c06082a864886f70d02050500a203020120");
  Bytes trailing = k.public_der;
  trailing.push_back(0);
  struct Row {
    const char* what;
    Bytes der;
    size_t errors;
  };
  const Row rows[] = {
      {"MD5 in the parameters", spki_params(md5_params, k.public_der), 3},
      {"parameters not a SEQUENCE", spki_params({0x05, 0x00}, k.public_der), 1},
      {"a byte after RSAPublicKey", spki_params(sha256_params, trailing), 1},
      {"a private key as the public key", spki_params(sha256_params, k.private_der), 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pkey pkey(t::parse_public(r.der));
    EXPECT_EQ(pkey, nullptr);
    const auto errors = t::queued_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.size(), r.errors);
    EXPECT_EQ(errors.back().library, ERR_LIB_EVP);
    EXPECT_EQ(errors.back().reason, EVP_R_DECODE_ERROR);
    ERR_clear_error();
  }
  Pkey ok(t::parse_public(spki_params(sha256_params, k.public_der)));
  ASSERT_NE(ok, nullptr);
  const PssParams got = params_of(ok.get());
  EXPECT_EQ(got.md, EVP_sha256());
  EXPECT_EQ(got.mgf1, EVP_sha1());
  EXPECT_EQ(got.salt, 32);
  // A PKCS#8 RSA-PSS key's attached public key is not examined.
  Pkey with_pub(t::parse_private(pkcs8_with(kRsassaPss, {}, k.private_der, 1, {0x42})));
  ASSERT_NE(with_pub, nullptr);
  EXPECT_EQ(with_pub->pkey.rsa->pss, nullptr);
  EXPECT_ERRORS();
}

}  // namespace
