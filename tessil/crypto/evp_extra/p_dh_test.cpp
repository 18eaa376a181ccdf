// The DH key type (28) in the key framework: the PKCS #3 parameters, the public-key encoding
// (the vectors' files and openssl's keys byte for byte), comparisons and parameter copying,
// derivation with and without padding (against openssl pkeyutl), key and parameter generation,
// and the controls with their text forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/pkey_ctrl.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_test {
namespace {

using namespace tessil;

using DhKeys = CleanErrorQueue;

// Holds the content octets of the key type's object identifier, without tag and length. The rows
// of PublicKeyEncodings build their faulty keys around it, so decoding gets as far as the DH
// decoder and ends in a decode error, not in the unsupported-algorithm refusal.
const Bytes kDhOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};

// An empty read fails the test but does not end it, since gtest's fatal assertions work only in
// functions returning void. The caller then goes on with empty bytes.
Bytes vector_file(const std::string& name) {
  const std::string data =
      test_support::TempDir::read(crypto_vectors_dir() + "/asymmetric/DH/" + name);
  EXPECT_FALSE(data.empty()) << name;
  return Bytes(data.begin(), data.end());
}

// The caller owns the result; null means refused, with the errors still queued for the test to
// compare. Bytes left over after the structure go unnoticed here, so the check for them at the end
// of ParameterEncodings keeps its own CBS.
DH* parse_params(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return DH_parse_parameters(&cbs);
}
Bytes marshal_params(const DH* dh) {
  CBB cbb;
  // 64 is only a starting size and the builder grows: a 1024-bit p alone takes 128 bytes.
  CBB_init(&cbb, 64);
  // An empty result stands for a refusal, with the errors left in the queue. The half-built buffer
  // is released here because finish is not reached.
  if (!DH_marshal_parameters(&cbb, dh)) {
    CBB_cleanup(&cbb);
    return {};
  }
  return finish(&cbb);
}

// Gives the shortest DER INTEGER for v. 160 becomes 02 02 00 a0, with a zero byte in front because
// the top bit of a0 would otherwise make it negative.
Bytes der_uint(uint64_t v) {
  CBB cbb;
  CBB_init(&cbb, 16);
  EXPECT_TRUE(CBB_add_asn1_uint64(&cbb, v));
  return finish(&cbb);
}

// The parameters of a PKCS#8 structure's algorithm identifier.
Bytes pkcs8_parameters(const Bytes& der) {
  CBS cbs, seq, skipped, alg, params;
  CBS_init(&cbs, der.data(), der.size());
  // Each read works on what the one before it opened, so the order follows the structure: outer
  // SEQUENCE, version, algorithm SEQUENCE, its identifier, then the parameters. The last call
  // takes the element with its header, which makes the result a complete SEQUENCE that
  // parse_params accepts.
  EXPECT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) && CBS_get_asn1(&seq, &skipped, CBS_ASN1_INTEGER) &&
              CBS_get_asn1(&seq, &alg, CBS_ASN1_SEQUENCE) && CBS_get_asn1(&alg, &skipped, CBS_ASN1_OBJECT) &&
              CBS_get_any_asn1_element(&alg, &params, nullptr, nullptr));
  return Bytes(CBS_data(&params), CBS_data(&params) + CBS_len(&params));
}

// The 1024-bit p of the vectors' dhp.der (g = 2).
std::string p1024() {
  DH* dh = parse_params(vector_file("dhp.der"));
  EXPECT_NE(dh, nullptr);
  // The number belongs to dh, so its text is taken before DH_free.
  const std::string hex = value_hex(dh->p);
  DH_free(dh);
  return hex;
}

// A DH key object holding the given parameters (and a public value when given).
EVP_PKEY* dh_key(const Bytes& params_der, const std::string& pub_hex = "") {
  DH* dh = parse_params(params_der);
  EXPECT_NE(dh, nullptr);
  // The public value is stored unchecked, which lets tests build keys the decoder would refuse.
  // release() passes the number to the DH object, which frees it later.
  if (!pub_hex.empty()) dh->pub_key = hex_num(pub_hex).release();
  EVP_PKEY* pkey = EVP_PKEY_new();
  // From here pkey owns dh, and EVP_PKEY_free on the key releases both.
  EXPECT_EQ(EVP_PKEY_assign_DH(pkey, dh), 1);
  return pkey;
}

// Any DH key with p and g can serve as `params`, a peer's public key included. The caller owns the
// new key, which outlives the context.
EVP_PKEY* generate_from(EVP_PKEY* params) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* out = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx));
  EXPECT_TRUE(EVP_PKEY_keygen(ctx, &out));
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Derivation of `own` with `peer`, padded or not; empty on failure.
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer, bool pad) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  // The buffer has the size of the modulus, the longest secret possible. len goes in as the
  // capacity and comes back as the secret's length, so the resize below cuts the unused tail of an
  // unpadded secret.
  Bytes out(static_cast<size_t>(EVP_PKEY_size(own)));
  size_t len = out.size();
  // derive_init has to come first, because the padding control is accepted only in a context set
  // up for derivation. The padding result is compared with 1 because controls can also return -2,
  // which would count as true.
  const bool ok = EVP_PKEY_derive_init(ctx) && EVP_PKEY_derive_set_peer(ctx, peer) &&
                  EVP_PKEY_CTX_set_dh_pad(ctx, pad) == 1 && EVP_PKEY_derive(ctx, out.data(), &len);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(len);
  return out;
}

// Accepted rows must marshal back to the bytes they were parsed from, so nothing may be lost or
// normalised on the way. Refused rows must leave exactly the listed errors.
TEST_F(DhKeys, ParameterEncodings) {
  const Bytes dhp = vector_file("dhp.der");
  const std::string p = p1024();
  const Bytes p_int = der_int(p), g_int = der_int("2");
  struct Row {
    const char* name;
    Bytes der;
    bool ok;
    uint32_t priv_length;
    // Rows that name no errors expect the DH decode error alone.
    std::vector<std::pair<int, int>> errors = {{ERR_LIB_DH, DH_R_DECODE_ERROR}};
  };
  // When reading a number fails, the BIGNUM parser reports first and the DH parser adds its own
  // error after it, so these rows list two errors in that order.
  const std::pair<int, int> negative = {ERR_LIB_BN, BN_R_NEGATIVE_NUMBER}, bad_encoding = {ERR_LIB_BN, BN_R_BAD_ENCODING};
  const std::pair<int, int> decode = {ERR_LIB_DH, DH_R_DECODE_ERROR};
  // The privateValueLength rows sit on both sides of the 32-bit limit of priv_length: 2^32 - 1 is
  // kept and 2^32 is refused, not cut to 0. In the negative row the single byte fe has its top bit
  // set and so means -2.
  const std::vector<Row> rows = {
      {"dhp.der", dhp, true, 0},
      {"privateValueLength 2^32 - 1", tagged(CBS_ASN1_SEQUENCE, concat({p_int, g_int, der_uint(0xffffffff)})), true,
       0xffffffff},
      {"privateValueLength 160", tagged(CBS_ASN1_SEQUENCE, concat({p_int, g_int, der_uint(160)})), true, 160},
      {"privateValueLength 2^32", tagged(CBS_ASN1_SEQUENCE, concat({p_int, g_int, der_uint(1ull << 32)})),
       false, 0},
      {"an element after privateValueLength",
       tagged(CBS_ASN1_SEQUENCE, concat({p_int, g_int, der_uint(160), der_uint(1)})), false, 0},
      {"negative g", tagged(CBS_ASN1_SEQUENCE, concat({p_int, {0x02, 0x01, 0xfe}})), false, 0, {negative, decode}},
      {"no g", tagged(CBS_ASN1_SEQUENCE, p_int), false, 0, {bad_encoding, decode}},
      {"a SET", tagged(CBS_ASN1_SET, concat({p_int, g_int})), false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DH* dh = parse_params(r.der);
    if (!r.ok) {
      EXPECT_EQ(dh, nullptr);
      EXPECT_TRUE(ErrorsAre(r.errors));
      // The queue is emptied so that the next row's errors are compared on their own.
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(value_hex(dh->p), p);
    EXPECT_EQ(value_hex(dh->g), "2");
    EXPECT_EQ(dh->priv_length, r.priv_length);
    // For dhp.der this also shows that a priv_length of 0 stands for an absent field: it is left
    // out when written, not encoded as INTEGER 0.
    EXPECT_EQ(marshal_params(dh), r.der);
    DH_free(dh);
  }
  // The parameters inside the vectors' PKCS#8 key and openssl dhparam's output on the RFC 7919
  // groups re-marshal byte for byte.
  std::vector<std::pair<std::string, Bytes>> files = {{"dhkey.der", pkcs8_parameters(vector_file("dhkey.der"))}};
  for (const char* name : {"ffdhe2048", "ffdhe3072"}) {
    files.emplace_back(name, openssl_dh_group_params(name));
  }
  for (const auto& [name, der] : files) {
    SCOPED_TRACE(name);
    DH* dh = parse_params(der);
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(marshal_params(dh), der);
    DH_free(dh);
  }
  // RFC 5114's file holds X9.42 parameters (p, g, q): q is no privateValueLength.
  EXPECT_EQ(parse_params(vector_file("dhp_rfc5114_2.der")), nullptr);
  EXPECT_ERRORS({ERR_LIB_DH, DH_R_DECODE_ERROR});
  // Parameters that fail the checks: an even prime, g = p.
  for (const Bytes& der : {tagged(CBS_ASN1_SEQUENCE, concat({der_int(p + "0"), g_int})),
                           tagged(CBS_ASN1_SEQUENCE, concat({p_int, p_int}))}) {
    // Both structures are well formed, so the refusal comes from the checks on the values.
    // Appending the hex digit 0 to p gives 16p, which is even. The parameter error is followed by
    // the general decode error.
    EXPECT_EQ(parse_params(der), nullptr);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS}, {ERR_LIB_DH, DH_R_DECODE_ERROR});
  }
  // Parsing reads one structure.
  Bytes two = concat({dhp, {0x05, 0x00}});
  CBS cbs;
  CBS_init(&cbs, two.data(), two.size());
  DH* dh = DH_parse_parameters(&cbs);
  ASSERT_NE(dh, nullptr);
  // The two bytes 05 00 placed after the structure are still unread, so a caller that wants
  // nothing to follow must check the rest itself.
  EXPECT_EQ(CBS_len(&cbs), 2u);
  // Without g, marshalling fails with (5, 67) and (5, 105).
  BN_free(dh->g);
  // The field is cleared because DH_free at the end would otherwise free g a second time.
  dh->g = nullptr;
  EXPECT_TRUE(marshal_params(dh).empty());
  EXPECT_ERRORS({ERR_LIB_DH, ERR_R_PASSED_NULL_PARAMETER}, {ERR_LIB_DH, DH_R_ENCODE_ERROR});
  DH_free(dh);
}

TEST_F(DhKeys, PublicKeyEncodings) {
  // The vectors' public key, and keys of openssl genpkey on ffdhe2048, encode back byte for byte.
  const Bytes dhpub = vector_file("dhpub.der");
  expect_round_trip(dhpub, false, EVP_PKEY_DH);
  for (const auto& [priv, pub] : openssl_generated_keys("DH", 2, {"-pkeyopt", "group:ffdhe2048"})) {
    expect_round_trip(pub, false, EVP_PKEY_DH);
    // DH private keys have no encoding.
    EXPECT_EQ(parse_private(priv), nullptr);
    EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM});
  }
  EXPECT_EQ(parse_private(vector_file("dhkey.der")), nullptr);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM});
  // X9.42 parameters (with q) come under another identifier, which is not this key type's.
  EXPECT_EQ(parse_public(vector_file("dhpub_rfc5114_2.der")), nullptr);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM});

  EVP_PKEY* pkey = parse_public(dhpub);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 1024);
  EXPECT_EQ(EVP_PKEY_size(pkey), 128);
  EXPECT_EQ(std::string(pkey->ameth->pem_str), "DH");
  EXPECT_EQ(std::string(pkey->ameth->info), "Tessil PKCS#3 DH method");

  // Refused public values and malformed parts: (6, 102).
  const Bytes dhp = vector_file("dhp.der");
  const std::string p = value_hex(pkey->pkey.dh->p);
  // p - 1 is the largest refused value below p. Its powers are only 1 and p - 1, and those of 1
  // are only 1, so a secret derived from either could be guessed.
  Num pm1 = hex_num(p);
  BN_sub_word(pm1.get(), 1);
  const std::string pub = value_hex(pkey->pkey.dh->pub_key);
  struct Row {
    const char* name;
    Bytes der;
    std::vector<std::pair<int, int>> errors;
  };
  const std::vector<std::pair<int, int>> decode = {{ERR_LIB_EVP, EVP_R_DECODE_ERROR}};
  // Each row departs from a valid key in one part, so its errors can be traced to that part. The
  // byte 80 in the negative row means -128. For the even prime each layer adds an error: the
  // parameter check, the DH parser, then the key decoder.
  const std::vector<Row> rows = {
      {"value 1", spki_with_params(kDhOid, dhp, der_int("1")), decode},
      {"value p - 1", spki_with_params(kDhOid, dhp, der_int(value_hex(pm1.get()))), decode},
      {"value 0", spki_with_params(kDhOid, dhp, der_int("0")), decode},
      {"value p", spki_with_params(kDhOid, dhp, der_int(p)), decode},
      {"a negative value", spki_with_params(kDhOid, dhp, {0x02, 0x01, 0x80}), {{ERR_LIB_BN, BN_R_NEGATIVE_NUMBER}, decode[0]}},
      {"a byte after the value", spki_with_params(kDhOid, dhp, concat({der_int(pub), {0x00}})), decode},
      {"no value", spki_with_params(kDhOid, dhp, {}), decode},
      {"no parameters", spki(kDhOid, der_int(pub)), decode},
      {"an even prime", spki_with_params(kDhOid, tagged(CBS_ASN1_SEQUENCE, concat({der_int(p + "0"), der_int("2")})),
                                  der_int(pub)),
       {{ERR_LIB_DH, DH_R_INVALID_PARAMETERS}, {ERR_LIB_DH, DH_R_DECODE_ERROR}, {ERR_LIB_EVP, EVP_R_DECODE_ERROR}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(parse_public(r.der), nullptr);
    EXPECT_TRUE(ErrorsAre(r.errors));
    ERR_clear_error();
  }
  // A key without a public value has no encoding.
  EVP_PKEY* params = dh_key(dhp);
  EXPECT_TRUE(encode_public(params).empty());
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_ENCODE_ERROR});
  EVP_PKEY_free(params);
  EVP_PKEY_free(pkey);
}

TEST_F(DhKeys, ComparisonsAndParameterCopies) {
  const Bytes dhp = vector_file("dhp.der");
  EVP_PKEY* a = parse_public(vector_file("dhpub.der"));
  ASSERT_NE(a, nullptr);
  const std::string pub = value_hex(a->pkey.dh->pub_key);
  // Built from the parameter file and the public value separately, so equality with `a` has to
  // come from the numbers and not from a shared object.
  EVP_PKEY* same = dh_key(dhp, pub);
  EVP_PKEY* other_pub = dh_key(dhp, "5");
  EVP_PKEY* g5 = EVP_PKEY_new();
  DH* dh5 = DH_new();
  // DH_set0_pqg takes ownership of what it is given. p is duplicated, as is the public value
  // below, because otherwise two keys would free the same number.
  DH_set0_pqg(dh5, BN_dup(a->pkey.dh->p), nullptr, num(5).release());
  dh5->pub_key = BN_dup(a->pkey.dh->pub_key);
  EVP_PKEY_assign_DH(g5, dh5);
  EVP_PKEY* empty = EVP_PKEY_new();
  EVP_PKEY_assign_DH(empty, DH_new());

  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, same), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, g5), 0);
  // A key without parameters gives -2 and not the 0 of parameters that differ. Both 1 and -2 count
  // as true in C++, so callers have to compare the result with 1.
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, empty), -2);
  EXPECT_EQ(a->ameth->pub_cmp(a, same), 1);
  EXPECT_EQ(a->ameth->pub_cmp(a, other_pub), 0);
  EXPECT_EQ(a->ameth->pub_cmp(a, g5), 0);  // same value, other parameters
  EXPECT_EQ(EVP_PKEY_missing_parameters(a), 0);
  EXPECT_EQ(EVP_PKEY_missing_parameters(empty), 1);

  // q goes along; comparisons ignore it.
  a->pkey.dh->q = num(11).release();
  ASSERT_EQ(EVP_PKEY_copy_parameters(empty, a), 1);
  EXPECT_EQ(value_hex(empty->pkey.dh->p), value_hex(a->pkey.dh->p));
  // 11 is only a marker value and reads back as hex b. `same` has no q at all, yet the comparison
  // on the next line still finds equal parameters.
  EXPECT_EQ(value_hex(empty->pkey.dh->q), "b");
  EXPECT_EQ(EVP_PKEY_cmp_parameters(empty, same), 1);
  // Copying parameters brings no public value along.
  EXPECT_EQ(empty->pkey.dh->pub_key, nullptr);
  // From a key without parameters: (6, 118).
  EVP_PKEY* none = EVP_PKEY_new();
  EVP_PKEY_assign_DH(none, DH_new());
  // Called through the method table, so the refusal comes from the DH method itself.
  EXPECT_EQ(none->ameth->param_copy(same, none), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS});
  for (EVP_PKEY* k : {a, same, other_pub, g5, empty, none}) EVP_PKEY_free(k);
}

// Our keys (generated from openssl's public key) and openssl's keys agree through openssl
// pkeyutl -derive; padded and minimal secrets; the derivation's refusals.
TEST_F(DhKeys, DerivationAgainstOpenssl) {
  for (const auto& [priv, pub] : openssl_generated_keys("DH", 3, {"-pkeyopt", "group:ffdhe2048"})) {
    EVP_PKEY* theirs = parse_public(pub);
    ASSERT_NE(theirs, nullptr);
    // The peer's public key supplies p and g, which puts both keys in the same group.
    EVP_PKEY* ours = generate_from(theirs);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(EVP_PKEY_cmp_parameters(ours, theirs), 1);
    test_support::TempDir dir;
    const auto k = dir.write("k.der", std::string(priv.begin(), priv.end()));
    const Bytes our_pub = encode_public(ours);
    const auto p = dir.write("p.der", std::string(our_pub.begin(), our_pub.end()));
    // openssl combines its private key with our public key while derive below combines our private
    // key with its public key. Both must arrive at the same secret.
    const std::string secret = test_support::output_of({"openssl", "pkeyutl", "-derive", "-keyform", "DER", "-inkey", k.string(),
                                               "-peerform", "DER", "-peerkey", p.string(), "-pkeyopt", "pad:1"});
    const std::string want = to_hex(Bytes(secret.begin(), secret.end()));
    // A 2048-bit group gives a padded secret of 256 bytes, which is 512 hex digits.
    EXPECT_EQ(want.size(), 512u);
    EXPECT_EQ(to_hex(derive(ours, theirs, true)), want);
    Bytes minimal = derive(ours, theirs, false);
    // The unpadded secret drops whole zero bytes only, so the index of the first nonzero digit is
    // rounded down to an even number. For 000a... that index is 3, 3 / 2 * 2 is 2, and 0a...
    // remains.
    EXPECT_EQ(to_hex(minimal), want.substr(want.find_first_not_of('0') / 2 * 2));
    EVP_PKEY_free(ours);
    EVP_PKEY_free(theirs);
  }

  // A secret with leading zero bytes: our private key fixed, the peer g^y for the first y that
  // gives one.
  const Bytes dhp = vector_file("dhp.der");
  EVP_PKEY* own = dh_key(dhp);
  DH* dh = own->pkey.dh;
  dh->priv_key = hex_num("123456789abcdef0fedcba9876543210").release();
  // DH_generate_key keeps a private key that is already set and computes only the public value.
  // With fixed inputs the search below finds the same y on each run.
  ASSERT_EQ(DH_generate_key(dh), 1);
  Ctx bn_ctx(BN_CTX_new());
  Num y = num(2), peer_value(BN_new()), z(BN_new());
  // z is (g^x)^y, the same number that own computes from the peer value g^y as (g^y)^x. p has 1024
  // bits, so a z shorter than 128 bytes can be expected about once in 128 to 256 tries.
  for (;; BN_add_word(y.get(), 1)) {
    ASSERT_TRUE(BN_mod_exp_mont(peer_value.get(), dh->g, y.get(), dh->p, bn_ctx.get(), nullptr));
    ASSERT_TRUE(BN_mod_exp_mont(z.get(), dh->pub_key, y.get(), dh->p, bn_ctx.get(), nullptr));
    if (BN_num_bytes(z.get()) < 128) break;
  }
  EVP_PKEY* peer = dh_key(dhp, value_hex(peer_value.get()));
  const Bytes padded = derive(own, peer, true), minimal = derive(own, peer, false);
  ASSERT_EQ(padded.size(), 128u);
  EXPECT_EQ(padded[0], 0);
  EXPECT_EQ(minimal.size(), BN_num_bytes(z.get()));
  // The two forms differ only in the zero bytes in front: the short one is the tail of the padded
  // one.
  EXPECT_EQ(Bytes(padded.end() - minimal.size(), padded.end()), minimal);
  // value_hex writes no leading zero digit while to_hex writes two digits for each byte, so a
  // value with an odd number of digits gets a 0 in front: abc becomes 0abc.
  EXPECT_EQ(to_hex(minimal), value_hex(z.get()).size() % 2 ? "0" + value_hex(z.get()) : value_hex(z.get()));

  // The refusals.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
  size_t len = 0;
  // Without a peer even the question for the length is refused.
  EXPECT_FALSE(EVP_PKEY_derive(ctx, nullptr, &len));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_KEYS_NOT_SET});
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, peer));
  ASSERT_TRUE(EVP_PKEY_derive(ctx, nullptr, &len));
  // The length query answers with the modulus size, an upper bound: this secret is at least one
  // byte shorter.
  EXPECT_EQ(len, 128u);
  Bytes out(128);
  // The capacity is checked against the modulus size and not against the secret. This one would
  // fit into 127 bytes unpadded, and the call is still refused.
  len = 127;
  EXPECT_FALSE(EVP_PKEY_derive(ctx, out.data(), &len));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL});
  EVP_PKEY_CTX_free(ctx);
  // A peer without a public value: (6, 117).
  EVP_PKEY* no_value = dh_key(dhp);
  ctx = EVP_PKEY_CTX_new(own, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
  // Setting a peer without a public value succeeds; the refusal comes only at the derivation.
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, no_value));
  // len still holds a capacity that was too small. It is set back to 128 so that the missing
  // value, not the buffer, is what gets reported.
  len = out.size();
  EXPECT_FALSE(EVP_PKEY_derive(ctx, out.data(), &len));
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_KEYS_NOT_SET});
  EVP_PKEY_CTX_free(ctx);
  // The peer's value 1 is refused by the computation: the derivation fails.
  DH_free(peer->pkey.dh);
  // The DH object is replaced inside the key, which continues to own whatever pkey.dh points to.
  // The value 1 is written directly because the public-key decoder refuses it.
  peer->pkey.dh = parse_params(dhp);
  peer->pkey.dh->pub_key = num(1).release();
  EXPECT_TRUE(derive(own, peer, false).empty());
  EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PUBKEY});
  for (EVP_PKEY* key : {own, peer, no_value}) EVP_PKEY_free(key);
}

TEST_F(DhKeys, KeyGenerationNeedsParameters) {
  // A context made from the type alone holds no key, so there is no p and g to generate from.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  EVP_PKEY* out = nullptr;
  EXPECT_FALSE(EVP_PKEY_keygen(ctx, &out));
  EXPECT_EQ(out, nullptr);
  // Some error must have been queued; which one is left open.
  EXPECT_FALSE(ErrorsAre({}));
  ERR_clear_error();
  EVP_PKEY_CTX_free(ctx);
  // Two keys of the same parameters agree.
  EVP_PKEY* params = dh_key(vector_file("dhp.der"));
  EVP_PKEY* a = generate_from(params);
  EVP_PKEY* b = generate_from(params);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each private key is drawn at random, so the public values differ although the parameters are
  // the same.
  EXPECT_EQ(a->ameth->pub_cmp(a, b), 0);
  EXPECT_EQ(derive(a, b, true), derive(b, a, true));
  // Two failed derivations would both be empty and pass the comparison above, so the length is
  // checked too.
  EXPECT_EQ(derive(a, b, true).size(), 128u);
  for (EVP_PKEY* k : {params, a, b}) EVP_PKEY_free(k);
}

// app_data must point to a vector that lives as long as the generation runs. The return value 1
// lets the generation go on; 0 would stop it.
int record_progress(EVP_PKEY_CTX* ctx) {
  auto* events = static_cast<std::vector<std::pair<int, int>>*>(ctx->app_data);
  events->emplace_back(ctx->keygen_info[0], ctx->keygen_info[1]);
  return 1;
}

TEST_F(DhKeys, ControlsAndParameterGeneration) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DH, nullptr);
  ASSERT_NE(ctx, nullptr);
  ctx->operation = EVP_PKEY_OP_PARAMGEN;  // the framework has no entry point for it
  // Points at the context's own settings, so later checks through it see what the controls have
  // changed. It is valid until ctx is freed.
  const auto* data = static_cast<const DH_PKEY_CTX*>(ctx->data);
  EXPECT_EQ(data->prime_len, 2048);
  EXPECT_EQ(data->generator, 2);
  EXPECT_EQ(data->pad, 0);
  // Three outcomes are told apart. Text that is no number from 0 to 2^31 - 1 gives 0 with an
  // error, a number the control refuses or an unknown name gives -2 with no error, and an accepted
  // value gives 1. The rows share one context and run in order, so 4096 and 5 are what remains.
  expect_ctrl_str_rows(ctx, {
      {"dh_paramgen_prime_len", "abc", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},
      {"dh_paramgen_prime_len", "-1", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},
      {"dh_paramgen_prime_len", "2147483648", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},
      {"dh_paramgen_prime_len", "100", -2, {}},
      {"dh_paramgen_prime_len", "4096", 1, {}},
      {"dh_paramgen_generator", "1", -2, {}},
      {"dh_paramgen_generator", "5x", 1, {}},  // trailing characters are ignored
      {"dh_pad", "1", 0, {{ERR_LIB_EVP, EVP_R_INVALID_OPERATION}}},  // a derivation control
      {"dh_rfc5114", "1", -2, {}},
  });
  EXPECT_EQ(data->prime_len, 4096);
  EXPECT_EQ(data->generator, 5);
  // The operation argument -1 matches any operation. That is why the padding control, refused as
  // text in this context, is accepted on the next line, where the number 7 is stored as given.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, -1, EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR, 1, nullptr), -2);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, -1, EVP_PKEY_CTRL_DH_PAD, 7, nullptr), 1);
  // An unknown control number gives 0 with an error, unlike an unknown name, which gives -2 with
  // none.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, -1, EVP_PKEY_CTRL_MD, 0, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED});
  // A copy takes the padding and the defaults.
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(dup, nullptr);
  const auto* copied = static_cast<const DH_PKEY_CTX*>(dup->data);
  // The source holds 4096 and 5 at this point, so a duplicated context needs its generation
  // settings made again.
  EXPECT_EQ(copied->prime_len, 2048);
  EXPECT_EQ(copied->generator, 2);
  EXPECT_EQ(copied->pad, 7);
  EVP_PKEY_CTX_free(dup);

  // Parameter generation with progress forwarded to the context's callback.
  ASSERT_EQ(EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx, 256), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_dh_paramgen_generator(ctx, 2), 1);
  std::vector<std::pair<int, int>> events;
  // The list and the callback must be in place before the generation starts, and the list must
  // outlive it.
  ctx->app_data = &events;
  ctx->pkey_gencb = record_progress;
  EVP_PKEY* pkey = EVP_PKEY_new();
  ASSERT_EQ(ctx->pmeth->paramgen(ctx, pkey), 1);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_DH);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 256);
  EXPECT_EQ(value_hex(pkey->pkey.dh->g), "2");
  ASSERT_FALSE(events.empty());
  // Only the closing event is fixed. How many come before it depends on the random search for the
  // prime.
  EXPECT_EQ(events.back().first, 3);
  // The generated object holds parameters only; generating from it shows that they are usable for
  // a key.
  EVP_PKEY* key = generate_from(pkey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(key, pkey), 1);
  EVP_PKEY_free(key);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace
}  // namespace tessil_test
