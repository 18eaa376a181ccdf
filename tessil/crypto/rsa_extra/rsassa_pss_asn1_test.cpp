// RSASSA-PSS parameters: parsing (every element's rules and errors), creation for new keys,
// reading back, and the parameters of keys made by openssl and of the vectors package.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
namespace t = tessil_test;

// Adds nothing to CleanErrorQueue; the tests below share it so that they run as one suite.
class RsaPssParams : public tessil_test::CleanErrorQueue {};


// DER pieces of the parameters.
const std::string kSha256 = "300d06096086480165030402010500";
// Leaves out the closing 0500, so the outer length drops from 0x0d to 0x0b. The parser has to
// accept both spellings as the same digest.
const std::string kSha256NoNull = "300b0609608648016503040201";
// Puts INTEGER 0 (020100) where the NULL belongs. Those three bytes replace two, hence the length
// 0x0e: the encoding is well formed and only the kind of parameter is wrong.
const std::string kSha256WithInt = "300e06096086480165030402010200";
// Differs from kSha256 in the last OID byte alone (08, not 01), so a refusal can only be about the
// algorithm.
const std::string kSha3_256 = "300d06096086480165030402080500";
const std::string kSha512 = "300d06096086480165030402030500";
// The length 0x1a is 26: 11 bytes of OID element plus the 15 bytes of kSha256. kSha256 has to be
// defined earlier in this file, because these strings are built in order of definition.
const std::string kMgf1Sha256 = "301a06092a864886f70d010108" + kSha256;
// The same bytes as kMgf1Sha256 except for the last OID byte, 09 instead of 08.
const std::string kMgf2Sha256 = "301a06092a864886f70d010109" + kSha256;

// An element with a one-byte length around hex contents.
std::string tlv(const std::string& tag, const std::string& contents) {
  // Two hex digits and the terminator. A one-byte DER length reaches only 127, so contents must
  // stay below 128 bytes; the largest value built here, the "all four" row, has 57.
  char len[3];
  // Two hex characters make one byte: the 30 characters of kSha256 give the length 0f.
  std::snprintf(len, sizeof len, "%02x", static_cast<unsigned>(contents.size() / 2));
  return tag + len + contents;
}
std::string seq(const std::string& contents) { return tlv("30", contents); }

// The raw result of one parse. Whoever calls parse() owns `params` and has to free it.
struct Parsed {
  int ok;
  RSASSA_PSS_PARAMS* params;
};
// The pointer starts as null, so a test can tell whether a refused input left an object behind.
Parsed parse(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  RSASSA_PSS_PARAMS* params = nullptr;
  const int ok = RSASSA_PSS_parse_params(&cbs, &params);
  return {ok, params};
}

struct Read {
  const EVP_MD* md;
  const EVP_MD* mgf1md;
  int saltlen;
};
// A failed read is reported but does not stop the test; the caller then compares against whatever
// the call left in the initial values. Digests are compared by address throughout, so the getter
// must return the very objects that EVP_sha256() and its siblings return.
Read read_back(const RSASSA_PSS_PARAMS* params) {
  Read r{nullptr, nullptr, 0};
  EXPECT_TRUE(RSASSA_PSS_PARAMS_get(params, &r.md, &r.mgf1md, &r.saltlen));
  return r;
}

// Each row changes one thing about otherwise valid input, so a failure points at a single parsing
// rule. Rows with only some elements also check that the missing ones read back as defaults:
// SHA-1, MGF1 with SHA-1, and 20.
TEST_F(RsaPssParams, ParsingTable) {
  const struct {
    const char* name;
    std::string der;
    int ok;
    // Library and reason of each expected error, in order. An unsupported algorithm gives two, its
    // own followed by a decode error. An empty list is used for success and also for input refused
    // silently, so `ok` is needed to tell these apart.
    std::vector<std::pair<int, int>> errors;
    // This and the next two fields are compared only when `ok` is 1; refused rows fill them with
    // nulls and 0.
    const EVP_MD* md;
    const EVP_MD* mgf1md;
    int saltlen;
  } cases[] = {
      {"empty SEQUENCE: the defaults", seq(""), 1, {}, EVP_sha1(), EVP_sha1(), 20},
      {"SHA-256 with NULL", seq(tlv("a0", kSha256)), 1, {}, EVP_sha256(), EVP_sha1(), 20},
      {"SHA-256 without NULL", seq(tlv("a0", kSha256NoNull)), 1, {}, EVP_sha256(), EVP_sha1(),
       20},
      {"all four", seq(tlv("a0", kSha256) + tlv("a1", kMgf1Sha256) + "a203020120" + "a303020101"),
       1, {}, EVP_sha256(), EVP_sha256(), 32},
      {"salt 0", seq("a203020100"), 1, {}, EVP_sha1(), EVP_sha1(), 0},
      {"other digest parameters", seq(tlv("a0", kSha256WithInt)), 0,
       {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"a non-empty NULL", seq(tlv("a0", "300e0609608648016503040201050100")), 0,
       {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"SHA3-256", seq(tlv("a0", kSha3_256)), 0,
       {{ERR_LIB_RSA, RSA_R_UNSUPPORTED_ALGORITHM}, {ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"two digests in [0]", seq(tlv("a0", kSha256 + kSha256)), 0, {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}},
       nullptr, nullptr, 0},
      {"mask function not MGF1", seq(tlv("a1", kMgf2Sha256)), 0,
       {{ERR_LIB_RSA, RSA_R_UNSUPPORTED_ALGORITHM}, {ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"MGF1 without its digest", seq(tlv("a1", "300b06092a864886f70d010108")), 0,
       {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"MGF1 with trailing bytes", seq(tlv("a1", tlv("30", "06092a864886f70d010108" + kSha256 + "0500"))),
       0, {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr, nullptr, 0},
      {"salt -1", seq("a2030201ff"), 0, {{ERR_LIB_RSA, RSA_R_INVALID_PSS_SALT_LEN}}, nullptr, nullptr,
       0},
      {"salt not an INTEGER", seq("a203040120"), 0, {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}}, nullptr,
       nullptr, 0},
      {"salt with a trailing byte", seq("a2050201200500"), 0, {{ERR_LIB_RSA, RSA_R_DECODE_ERROR}},
       nullptr, nullptr, 0},
      {"trailer field 2", seq("a303020102"), 0, {{ERR_LIB_RSA, RSA_R_INVALID_PSS_TRAILER_FIELD}},
       nullptr, nullptr, 0},
      // Elements out of order or unknown: refused without an error.
      {"salt before the digest", seq("a203020120" + tlv("a0", kSha256)), 0, {}, nullptr, nullptr,
       0},
      {"an element [4]", seq("a403020101"), 0, {}, nullptr, nullptr, 0},
      {"bytes after the SEQUENCE", seq("") + "00", 0, {}, nullptr, nullptr, 0},
      {"not a SEQUENCE", "0500", 0, {}, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(from_hex(c.der));
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_TRUE(t::ErrorsAre(c.errors));
    // Keeps errors of this row from being counted against the next one.
    ERR_clear_error();
    if (c.ok) {
      ASSERT_NE(p.params, nullptr);
      const Read r = read_back(p.params);
      EXPECT_EQ(r.md, c.md);
      EXPECT_EQ(r.mgf1md, c.mgf1md);
      EXPECT_EQ(r.saltlen, c.saltlen);
    } else {
      // A refusal must not hand out a partly filled object, even when earlier elements were valid.
      EXPECT_EQ(p.params, nullptr);
    }
    // Refused rows reach this too, with a null pointer.
    RSASSA_PSS_PARAMS_free(p.params);
  }
  // Absent parameters: no restrictions, nothing created.
  const Parsed none = parse({});
  // Zero bytes and an empty SEQUENCE (3000) differ: both parse, but only the SEQUENCE yields an
  // object, whose reads give the defaults.
  EXPECT_EQ(none.ok, 1);
  EXPECT_EQ(none.params, nullptr);
  EXPECT_ERRORS();
}

TEST_F(RsaPssParams, CreateAndReadBack) {
  RSASSA_PSS_PARAMS* params = nullptr;
  // A null MGF1 digest does not follow the main one. No mask record is made, and reading back
  // gives SHA-1 rather than SHA-256.
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, 32, &params));
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->hash_algor, nullptr);
  EXPECT_EQ(params->hash_algor->nid, NID_sha256);
  EXPECT_EQ(params->mask_gen_algor, nullptr);
  ASSERT_NE(params->salt_len, nullptr);
  EXPECT_EQ(params->salt_len->value, 32);
  EXPECT_EQ(params->trailer_field, nullptr);
  Read r = read_back(params);
  EXPECT_EQ(r.md, EVP_sha256());
  EXPECT_EQ(r.mgf1md, EVP_sha1());
  EXPECT_EQ(r.saltlen, 32);
  RSASSA_PSS_PARAMS_free(params);

  // Defaults are left out; the MGF1 digest gets a mask record without its function.
  params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha1(), EVP_sha384(), 20, &params));
  EXPECT_EQ(params->hash_algor, nullptr);
  ASSERT_NE(params->mask_gen_algor, nullptr);
  // The reads further down still find SHA-384, so the getter must cope with a mask record that has
  // no function.
  EXPECT_EQ(params->mask_gen_algor->mask_gen, nullptr);
  EXPECT_EQ(params->mask_gen_algor->one_way_hash->nid, NID_sha384);
  EXPECT_EQ(params->salt_len, nullptr);
  r = read_back(params);
  EXPECT_EQ(r.mgf1md, EVP_sha384());
  EXPECT_EQ(r.saltlen, 20);
  RSASSA_PSS_PARAMS_free(params);

  // No restriction asked for: nothing created.
  params = nullptr;
  // Success depends on the salt argument as well as the null digests: the same nulls with -1 are
  // refused below.
  EXPECT_TRUE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, RSA_PSS_SALTLEN_AUTO, &params));
  EXPECT_EQ(params, nullptr);
  // A digest with a negative salt length, or without one: refused without an error.
  for (int saltlen : {-2, -1, -3}) {
    EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, saltlen, &params));
    EXPECT_EQ(params, nullptr);
  }
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, -1, &params));
  // Covers all four refusals above, since none of them may queue an error.
  EXPECT_ERRORS();
  // Digests that cannot be recorded.
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha512_256(), nullptr, 32, &params));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_UNSUPPORTED_ALGORITHM});
  // The main digest is acceptable here, so the error comes from the MGF1 digest alone. The null
  // check that follows shows that nothing built for SHA-256 was handed out.
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_md5(), 32, &params));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_UNSUPPORTED_ALGORITHM});
  EXPECT_EQ(params, nullptr);
}

// One object is taken through a series of bad fields set directly, without the parser. Each field
// is repaired before the next is broken, so every expected error has one cause; the last read
// succeeds with all repairs in place.
TEST_F(RsaPssParams, ReadingRefusesWhatCannotBeUsed) {
  const EVP_MD* md;
  const EVP_MD* mgf1md;
  int saltlen;
  // A null object and a null output pointer are both refused without an error.
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(nullptr, &md, &mgf1md, &saltlen));
  RSASSA_PSS_PARAMS* params = RSASSA_PSS_PARAMS_new();
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, nullptr, &mgf1md, &saltlen));
  EXPECT_ERRORS();

  params->hash_algor = RSA_ALGOR_IDENTIFIER_new();
  params->hash_algor->nid = NID_sha3_256;
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1md, &saltlen));
  // `md` was never initialised, so this holds only if the getter writes null before it fails.
  EXPECT_EQ(md, nullptr);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_UNSUPPORTED_ALGORITHM});
  params->hash_algor->nid = NID_sha512;

  params->salt_len = RSA_INTEGER_new();
  params->salt_len->value = -5;
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1md, &saltlen));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_INVALID_PSS_SALT_LEN});
  // A length that does not fit an int is as invalid: narrowed it would read as 20.
  params->salt_len->value = (int64_t{1} << 32) + 20;
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1md, &saltlen));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_INVALID_PSS_SALT_LEN});
  params->salt_len->value = 64;

  params->trailer_field = RSA_INTEGER_new();
  // Only the value 1 is accepted, as the successful read below shows.
  params->trailer_field->value = 2;
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1md, &saltlen));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_INVALID_PSS_TRAILER_FIELD});
  params->trailer_field->value = 1;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1md, &saltlen));
  EXPECT_EQ(md, EVP_sha512());
  // No mask record was ever set, so MGF1 falls back to SHA-1 although the main digest is SHA-512.
  EXPECT_EQ(mgf1md, EVP_sha1());
  EXPECT_EQ(saltlen, 64);
  RSASSA_PSS_PARAMS_free(params);
}

// The algorithm parameters of a PKCS#8 PrivateKeyInfo.
Bytes pkcs8_algorithm_params(const Bytes& der) {
  CBS cbs, info, algorithm, oid;
  uint64_t version;
  CBS_init(&cbs, der.data(), der.size());
  // Enters the outer SEQUENCE, steps over the version, enters the algorithm SEQUENCE and takes its
  // OID. The chain stops at the first element that does not match.
  EXPECT_TRUE(CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE) &&
              CBS_get_asn1_uint64(&info, &version) &&
              CBS_get_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) &&
              CBS_get_asn1(&algorithm, &oid, CBS_ASN1_OBJECT));
  // Taking the OID moved `algorithm` past it, so what is left is the whole parameters element with
  // tag and length, or nothing when the key has none. The bytes are copied because a CBS only
  // points into `der`.
  return Bytes(CBS_data(&algorithm), CBS_data(&algorithm) + CBS_len(&algorithm));
}

Bytes pem_file(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string body, line;
  while (std::getline(in, line)) {
    // Starting rfind at position 0 tests just the beginning of the line, which drops the BEGIN and
    // END lines. The rest is joined into one base64 string, as getline has already removed the
    // newlines.
    if (line.rfind("-----", 0) != 0) body += line;
  }
  const auto bytes = base::base64::decode(body);
  EXPECT_TRUE(bytes.has_value()) << path;
  // Undecodable text gives empty bytes after the reported failure, so the caller carries on with
  // an empty key.
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

TEST_F(RsaPssParams, KeysOfOpensslAndOfTheVectorsPackage) {
  // Needs the openssl command on the machine. Only the algorithm parameters are examined, so the
  // key size has no bearing on the result.
  const std::string out = test_support::output_of({"openssl", "genpkey", "-algorithm", "RSA-PSS", "-pkeyopt",
                                             "rsa_keygen_bits:1024", "-pkeyopt", "rsa_pss_keygen_md:sha256", "-pkeyopt",
                                             "rsa_pss_keygen_saltlen:32", "-outform", "DER"});
  // The last row uses different digests for hash and mask, which would expose a getter that
  // swapped them or returned one for both.
  const struct {
    const char* name;
    Bytes der;
    const EVP_MD* md;
    const EVP_MD* mgf1md;
    int saltlen;
  } cases[] = {
      // No maskGenAlgorithm is written: MGF1 takes its default, SHA-1.
      {"openssl genpkey", Bytes(out.begin(), out.end()), EVP_sha256(), EVP_sha1(), 32},
      {"rsa_pss_2048_hash_mask_salt.pem",
       pem_file(t::crypto_vectors_dir() + "/asymmetric/PKCS8/rsa_pss_2048_hash_mask_salt.pem"),
       EVP_sha256(), EVP_sha256(), 32},
      {"rsa_pss_2048_hash_mask_diff.pem",
       pem_file(t::crypto_vectors_dir() + "/asymmetric/PKCS8/rsa_pss_2048_hash_mask_diff.pem"),
       EVP_sha256(), EVP_sha512(), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(pkcs8_algorithm_params(c.der));
    ASSERT_EQ(p.ok, 1);
    ASSERT_NE(p.params, nullptr);
    const Read r = read_back(p.params);
    EXPECT_EQ(r.md, c.md);
    EXPECT_EQ(r.mgf1md, c.mgf1md);
    EXPECT_EQ(r.saltlen, c.saltlen);
    RSASSA_PSS_PARAMS_free(p.params);
  }
  // A key without parameters has no restrictions.
  const Parsed none = parse(pkcs8_algorithm_params(
      pem_file(t::crypto_vectors_dir() + "/asymmetric/PKCS8/rsa_pss_2048.pem")));
  // This key's OID has nothing after it, so the parser gets zero bytes, as in the last case of
  // ParsingTable.
  EXPECT_EQ(none.ok, 1);
  EXPECT_EQ(none.params, nullptr);
}

}  // namespace
