/*
 * Tests the elliptic-curve wrapper against sources outside it: the Wycheproof vectors, the openssl
 * command line and Python's cryptography package. Key material is made fresh by openssl for each
 * curve, then passed through key parsing, signing, verification and point encoding. The remaining
 * tests pin the error names for refused keys, the padding rules of the fixed signature form, the
 * digest match and the debug text. The two tables near the top drive the broader tests, so a new
 * curve or vector file is added there.
 */
#include "tessil_wrapper/ec.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/debug.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_wrapper::signature {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using WrapperEc = tessil_test::CleanErrorQueue;

// Reduces the result to a yes or no, so a refused key and a failed signature both count as false.
bool verifies(const VerificationAlgorithm& alg, const Bytes& key, const Bytes& msg,
              const Bytes& sig) {
  return alg.verify_sig(key, msg, sig).has_value();
}

// Copies the viewed bytes, which lets a view into a temporary be compared after conversion to hex.
Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// `name` is the stem of the vector file name. `curve` and `digest` repeat what `der_set` holds,
// because the fixed-format set is built from them.
struct EcFile {
  const char* name;
  const EcdsaVerificationAlgorithm* der_set;
  AlgorithmID curve;
  const digest::Algorithm* digest;
  // Whether the set has a fixed-format (P1363) file as well.
  bool has_fixed;
};

const EcFile kEcFiles[] = {
    {"ecdsa_secp256r1_sha256", &ECDSA_P256_SHA256_ASN1, AlgorithmID::ECDSA_P256, &digest::SHA256, true},
    {"ecdsa_secp256r1_sha512", &ECDSA_P256_SHA512_ASN1, AlgorithmID::ECDSA_P256, &digest::SHA512, true},
    {"ecdsa_secp384r1_sha256", &ECDSA_P384_SHA256_ASN1, AlgorithmID::ECDSA_P384, &digest::SHA256, false},
    {"ecdsa_secp384r1_sha384", &ECDSA_P384_SHA384_ASN1, AlgorithmID::ECDSA_P384, &digest::SHA384, true},
    {"ecdsa_secp384r1_sha512", &ECDSA_P384_SHA512_ASN1, AlgorithmID::ECDSA_P384, &digest::SHA512, true},
    {"ecdsa_secp521r1_sha512", &ECDSA_P521_SHA512_ASN1, AlgorithmID::ECDSA_P521, &digest::SHA512, true},
};

// Each file's cases through its set, the key as SubjectPublicKeyInfo and as a SEC 1 point; the
// fixed-format files (where they exist) through a fixed set of the same curve and digest.
TEST_F(WrapperEc, EcdsaWycheproof) {
  for (const auto& f : kEcFiles) {
    // The first pass uses the DER file and the library's own set, the second the P1363 file and a
    // set built here.
    for (const bool fixed : {false, true}) {
      if (fixed && !f.has_fixed) continue;
      // For the first table row this gives ecdsa_secp256r1_sha256_test.json, then
      // ecdsa_secp256r1_sha256_p1363_test.json.
      const std::string name = std::string(f.name) + (fixed ? "_p1363" : "") + "_test.json";
      const auto doc = tessil_test::read_wycheproof(name);
      ASSERT_FALSE(doc.is_discarded()) << "missing " << name;
      const EcdsaVerificationAlgorithm fixed_set(f.curve, *f.digest, EcdsaSignatureFormat::Fixed);
      const EcdsaVerificationAlgorithm& set = fixed ? fixed_set : *f.der_set;
      size_t cases = 0;
      for (const auto& group : doc["testGroups"]) {
        const Bytes spki = from_hex(group["publicKeyDer"]);
        const Bytes point = from_hex(group["publicKey"]["uncompressed"]);
        for (const auto& t : group["tests"]) {
          // Wycheproof uses this result where an implementation may go either way, so there is no
          // verdict to compare with.
          if (t["result"] == "acceptable") continue;
          const bool valid = t["result"] == "valid";
          const Bytes msg = from_hex(t["msg"]), sig = from_hex(t["sig"]);
          // The same verdict is expected from both key encodings, which exercises both branches of
          // parse_ec_public_key on each case.
          EXPECT_EQ(verifies(set, spki, msg, sig), valid) << name << " tcId " << t["tcId"];
          EXPECT_EQ(verifies(set, point, msg, sig), valid) << name << " tcId " << t["tcId"];
          cases++;
        }
      }
      // Guards against a file that loads but yields few or no cases, which would otherwise pass
      // without checking anything.
      EXPECT_GT(cases, 100u) << name;
    }
  }
}

// An EC key made by openssl on `curve` (prime256v1, secp384r1, secp521r1): PKCS#8, SEC 1 private
// key, SubjectPublicKeyInfo, and the compressed and uncompressed points openssl writes.
struct OutsideEcKey {
  Bytes pkcs8, sec1, spki, compressed, uncompressed;
};

// `field` is the byte length of one coordinate, used to cut the points out of openssl's output.
// One generated key is re-exported in each form, so all members of the result describe the same
// key.
OutsideEcKey outside_ec_key(const std::string& curve, size_t field) {
  test_support::TempDir dir;
  const std::string key = (dir / "k.der").string();
  test_support::output_of({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve,
                               "-outform", "DER", "-out", key});
  // Collects the command's standard output as raw bytes; DER may contain zero bytes, so the string
  // is copied by its iterators.
  const auto der = [](tessil_test::Argv argv) {
    const std::string out = test_support::output_of(std::move(argv));
    return Bytes(out.begin(), out.end());
  };
  // `compressed` first receives a whole SubjectPublicKeyInfo and is cut down to its point below,
  // while `uncompressed` starts empty and is filled from `spki`.
  OutsideEcKey k{der({"openssl", "pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", key, "-outform", "DER"}),
                 der({"openssl", "ec", "-inform", "DER", "-in", key, "-outform", "DER"}),
                 der({"openssl", "ec", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER"}),
                 der({"openssl", "ec", "-inform", "DER", "-in", key, "-pubout", "-conv_form", "compressed", "-outform",
                      "DER"}),
                 {}};
  // The points are the BIT STRING contents that end each SubjectPublicKeyInfo.
  k.uncompressed = Bytes(k.spki.end() - static_cast<long>(2 * field + 1), k.spki.end());
  // For a 32-byte field this keeps the last 33 bytes, and the uncompressed cut keeps the last 65.
  k.compressed = Bytes(k.compressed.end() - static_cast<long>(field + 1), k.compressed.end());
  return k;
}

// `field` is the coordinate length in bytes. `python_hash` serves twice: as a class name in the
// Python script and as the digest option for openssl dgst.
struct Curve {
  const char* openssl_name;
  size_t field;
  const EcdsaSigningAlgorithm* signing;
  const char* python_hash;
};

const Curve kCurves[] = {
    {"prime256v1", 32, &ECDSA_P256_SHA256_ASN1_SIGNING, "SHA256"},
    {"secp384r1", 48, &ECDSA_P384_SHA384_ASN1_SIGNING, "SHA384"},
    {"secp521r1", 66, &ECDSA_P521_SHA512_ASN1_SIGNING, "SHA512"},
};

// Key pairs from PKCS#8 and from SEC 1 private keys; their signatures verify in
// python3-cryptography and openssl, theirs verify here, and the SEC 1 encodings of the public
// point are openssl's.
TEST_F(WrapperEc, KeyPairsAgainstOutsidePeers) {
  const Bytes msg = {'e', 'c'};
  for (const auto& c : kCurves) {
    const OutsideEcKey k = outside_ec_key(c.openssl_name, c.field);
    // value() throws if parsing failed, so a refused key ends the test here with no need for a
    // separate check.
    const auto from_pkcs8 = EcdsaKeyPair::from_pkcs8(*c.signing, k.pkcs8).value();
    const auto from_sec1 = EcdsaKeyPair::from_private_key_der(*c.signing, k.sec1).value();
    const auto from_der_pkcs8 = EcdsaKeyPair::from_private_key_der(*c.signing, k.pkcs8).value();
    // Three ways of loading one key must agree on its public point. The third sends PKCS#8 through
    // from_private_key_der, covering the branch where that document wins over the RFC 5915
    // reading.
    for (const auto* pair : {&from_pkcs8, &from_sec1, &from_der_pkcs8}) {
      EXPECT_EQ(to_hex(bytes_of(pair->public_key())), to_hex(k.uncompressed)) << c.openssl_name;
      EXPECT_EQ(to_hex(marshal_sec1_public_point(pair->key(), true).value()), to_hex(k.compressed));
      EXPECT_EQ(to_hex(marshal_sec1_public_point(pair->key(), false).value()),
                to_hex(k.uncompressed));
    }
    // 133 is 2 * 66 + 1, the uncompressed P-521 point and the largest of the three curves; for the
    // smaller ones the returned length tells how much of the buffer was written.
    std::array<uint8_t, 133> buf{};
    EXPECT_EQ(marshal_sec1_public_point_into_buffer(buf, from_sec1.key(), false).value(),
              k.uncompressed.size());
    EXPECT_EQ(to_hex(Bytes(buf.begin(), buf.begin() + static_cast<long>(k.uncompressed.size()))),
              to_hex(k.uncompressed));
    // An uncompressed point needs 2 * field + 1 bytes, so a buffer of `field` bytes has to be
    // refused.
    EXPECT_FALSE(marshal_sec1_public_point_into_buffer(std::span(buf).first(c.field), from_sec1.key(),
                                                       false)
                     .has_value());

    // ECDSA signatures are normally randomized, so the peers verify this signature instead of
    // comparing it with one of their own.
    const Bytes sig = from_pkcs8.sign(msg).value();
    EXPECT_TRUE(verifies(*c.signing->verification, k.spki, msg, sig));
    // The script gets key, message and signature as three hex words in one file. Its verify call
    // raises an exception on a bad signature, so it gets to print a signature of its own only
    // after accepting ours.
    const std::string theirs = tessil_test::python_output(std::string(R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import ec
key_hex, msg_hex, sig_hex = open(sys.argv[1]).read().split()
key = s.load_der_private_key(bytes.fromhex(key_hex), None)
msg = bytes.fromhex(msg_hex)
key.public_key().verify(bytes.fromhex(sig_hex), msg, ec.ECDSA(hashes.)") + c.python_hash + R"(()))
print(key.sign(msg, ec.ECDSA(hashes.)" + c.python_hash + R"(())).hex())
)", to_hex(k.pkcs8) + " " + to_hex(msg) + " " + to_hex(sig));
    std::istringstream words(theirs);
    std::string python_sig;
    // Reading one word drops the newline that print adds, leaving plain hex for from_hex.
    words >> python_sig;
    // Uses the bare point as the key, where the check of our own signature used the
    // SubjectPublicKeyInfo.
    EXPECT_TRUE(verifies(*c.signing->verification, k.uncompressed, msg, from_hex(python_sig)));

    test_support::TempDir dir;
    const auto pub = dir.write("p.der", std::string(k.spki.begin(), k.spki.end()));
    const auto msg_path = dir.write("msg", std::string(msg.begin(), msg.end()));
    const auto sig_path = dir.write("sig", std::string(sig.begin(), sig.end()));
    // openssl reads the key, signature and message from files, with the same SubjectPublicKeyInfo
    // it exported earlier.
    test_support::output_of({"openssl", "dgst", std::string("-") + c.python_hash, "-keyform", "DER", "-verify",
                                 pub.string(), "-signature", sig_path.string(), msg_path.string()});
  }
}

// Checks which key encodings are accepted and which error each kind of refusal gives. The error
// names matter because they show which step turned the input away.
TEST_F(WrapperEc, KeyFormsAndCurves) {
  const Bytes msg = {'k'};
  const OutsideEcKey p256 = outside_ec_key("prime256v1", 32);
  const auto pair = EcdsaKeyPair::from_pkcs8(ECDSA_P256_SHA256_ASN1_SIGNING, p256.pkcs8).value();
  const Bytes sig = pair.sign(msg).value();
  // Compressed and uncompressed points and the SubjectPublicKeyInfo verify alike.
  for (const Bytes* key : {&p256.spki, &p256.uncompressed, &p256.compressed}) {
    EXPECT_TRUE(verifies(ECDSA_P256_SHA256_ASN1, *key, msg, sig));
    // A P-256 key under a P-384 set is refused.
    EXPECT_FALSE(verifies(ECDSA_P384_SHA256_ASN1, *key, msg, sig));
  }
  // The numbers are library curve numbers: 415 is P-256 and 715 is P-384, while 999 has no case in
  // group_of_nid. The third row shows that an EC SubjectPublicKeyInfo on another curve keeps its
  // own error and does not fall back to the SEC 1 reading. The fourth holds a valid point, so its
  // refusal comes from the curve number alone.
  const struct {
    const char* what;
    Bytes bytes;
    int nid;
    const char* reason;
  } refused[] = {
      {"not a point", {0x04, 0x01}, 415, "InvalidEncoding"},
      {"empty", {}, 415, "InvalidEncoding"},
      {"P-256 SPKI for P-384", p256.spki, 715, "WrongAlgorithm"},
      {"an unsupported curve", p256.uncompressed, 999, "Unspecified"},
      // The point at infinity parses as a SubjectPublicKeyInfo, and the key check refuses it.
      {"infinity in an SPKI",
       from_hex("3019301306072a8648ce3d020106082a8648ce3d030107030200" "00"), 415,
       "InconsistentComponents"},
  };
  for (const auto& r : refused) {
    auto parsed = parse_ec_public_key(r.bytes, r.nid);
    // An assertion that stops the test is needed here, because error() may not be called on a
    // result that holds a value.
    ASSERT_FALSE(parsed.has_value()) << r.what;
    EXPECT_STREQ(parsed.error().description(), r.reason) << r.what;
  }
  // Key pairs: the wrong document, the wrong curve, another key type.
  const auto ed = tessil_test::openssl_generated_keys("ed25519", 1);
  // A lone tag byte without a length can't be parsed as DER, so from_pkcs8 stops before looking at
  // a key type.
  EXPECT_STREQ(EcdsaKeyPair::from_pkcs8(ECDSA_P256_SHA256_ASN1_SIGNING, Bytes{0x30}).error().description(),
               "InvalidEncoding");
  // The document parses as an EC key, and the curve comparison in from_key refuses it.
  EXPECT_STREQ(EcdsaKeyPair::from_pkcs8(ECDSA_P384_SHA384_ASN1_SIGNING, p256.pkcs8).error().description(),
               "WrongAlgorithm");
  // This key is refused earlier than the one above, by the type check in from_pkcs8.
  EXPECT_STREQ(EcdsaKeyPair::from_pkcs8(ECDSA_P256_SHA256_ASN1_SIGNING, ed[0].first).error().description(),
               "WrongAlgorithm");
  // The RFC 5915 parser is given the P-384 group and fails on a P-256 key, so the mismatch appears
  // as UnexpectedError and never reaches the curve comparison in from_key.
  EXPECT_STREQ(EcdsaKeyPair::from_private_key_der(ECDSA_P384_SHA384_ASN1_SIGNING, p256.sec1)
                   .error()
                   .description(),
               "UnexpectedError");
}

// P-521 is used for the round trip because its 521 bits do not fill 66 bytes, so leading zero bits
// are present in each component.
TEST_F(WrapperEc, FixedAndDerForms) {
  const Bytes msg = {'f'};
  const OutsideEcKey p521 = outside_ec_key("secp521r1", 66);
  const auto pair = EcdsaKeyPair::from_pkcs8(ECDSA_P521_SHA512_ASN1_SIGNING, p521.pkcs8).value();
  const Bytes der = pair.sign(msg).value();
  const Bytes fixed = ecdsa_der_to_fixed(AlgorithmID::ECDSA_P521, der).value();
  // Two components of 66 bytes. The lengths tried further down are one below and one above this
  // total.
  ASSERT_EQ(fixed.size(), 132u);
  // DER allows one encoding of a given pair of integers, so converting back must reproduce the
  // signer's bytes exactly.
  EXPECT_EQ(to_hex(bytes_of(ecdsa_fixed_to_der(AlgorithmID::ECDSA_P521, fixed).value().as_ref())),
            to_hex(der));
  const EcdsaVerificationAlgorithm fixed_set(AlgorithmID::ECDSA_P521, digest::SHA512,
                                             EcdsaSignatureFormat::Fixed);
  EXPECT_TRUE(verifies(fixed_set, p521.spki, msg, fixed));
  // One byte short, one byte long and empty: each must fail in the conversion itself and through a
  // set that relies on it.
  for (const size_t len : {size_t{131}, size_t{133}, size_t{0}}) {
    Bytes wrong = fixed;
    wrong.resize(len);
    EXPECT_FALSE(ecdsa_fixed_to_der(AlgorithmID::ECDSA_P521, wrong).has_value()) << len;
    EXPECT_FALSE(verifies(fixed_set, p521.spki, msg, wrong)) << len;
  }
  // Short components are right-aligned: r = 1, s = 2 as DER.
  const Bytes small = ecdsa_der_to_fixed(AlgorithmID::ECDSA_P256, from_hex("3006020101020102")).value();
  // Each P-256 component has 32 bytes, so r ends at index 31 and s at index 63, with zeros before
  // them.
  Bytes expected(64, 0);
  expected[31] = 1;
  expected[63] = 2;
  EXPECT_EQ(to_hex(small), to_hex(expected));
  // A DER value with a byte after it, or a component longer than the curve's, is refused.
  EXPECT_FALSE(ecdsa_der_to_fixed(AlgorithmID::ECDSA_P256, from_hex("300602010102010200")).has_value());
  // `der` is the P-521 signature from above. Its components run to 66 bytes, far beyond the 32
  // that P-256 allows.
  EXPECT_FALSE(ecdsa_der_to_fixed(AlgorithmID::ECDSA_P256, der).has_value());
}

// Both calls use the same key, message and signature, and differ in the digest algorithm alone.
// The SHA-384 digest verifies, while the SHA-256 one is refused by the comparison of algorithm
// ids.
TEST_F(WrapperEc, DigestVerification) {
  const Bytes msg = {'d', 'g'};
  const OutsideEcKey p384 = outside_ec_key("secp384r1", 48);
  const auto pair = EcdsaKeyPair::from_pkcs8(ECDSA_P384_SHA384_ASN1_SIGNING, p384.pkcs8).value();
  const Bytes sig = pair.sign(msg).value();
  EXPECT_TRUE(ECDSA_P384_SHA384_ASN1.verify_digest_sig(p384.spki, digest::digest(digest::SHA384, msg), sig)
                  .has_value());
  EXPECT_FALSE(ECDSA_P384_SHA384_ASN1.verify_digest_sig(p384.spki, digest::digest(digest::SHA256, msg), sig)
                   .has_value());
}

// Pins the exact text, including names without quotes. The second set pairs P-521 with SHA-384,
// which shows that curve and digest are printed independently of each other.
TEST_F(WrapperEc, DebugForm) {
  EXPECT_EQ(base::debug_string(ECDSA_P256_SHA256_ASN1),
            "EcdsaVerificationAlgorithm { id: ECDSA_P256, digest: SHA256, sig_format: ASN1 }");
  EXPECT_EQ(base::debug_string(ECDSA_P521_SHA384_ASN1),
            "EcdsaVerificationAlgorithm { id: ECDSA_P521, digest: SHA384, sig_format: ASN1 }");
}

}  // namespace
}  // namespace tessil_wrapper::signature
