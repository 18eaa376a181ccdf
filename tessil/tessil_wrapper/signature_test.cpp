/*
 * Tests the signature verifiers and key pairs against Wycheproof vectors, the openssl command line
 * and python3-cryptography. A typical case gets a key, a message and a signature as byte vectors,
 * then compares the bool from `verifies` with the expected outcome. The RSA cases share kRsaSets,
 * whose order is also the order of the signatures made by outside_rsa_key, so an index names the
 * same scheme in both. A per-thread counter lets two cases show that a digest was refused before
 * any key parsing began.
 */
#include "tessil_wrapper/signature.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/debug.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil_wrapper/ed25519.hpp"
#include "tessil_wrapper/rsa.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_wrapper::signature {

namespace {
// Verifications that reached their key parsing, on this thread.
thread_local int key_work_calls = 0;
}  // namespace

// Stands outside the unnamed namespace so that another translation unit can link to it, while the
// counter stays private here. Nothing resets the counter, so a test compares its value before and
// after a call, and sees only calls made on its own thread.
void key_work_for_testing() { key_work_calls++; }

namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using WrapperSignature = tessil_test::CleanErrorQueue;

// Drops the error, so a malformed key and a wrong signature both come back as false. Cases that
// care about the reason call the parsers directly and read description().
bool verifies(const VerificationAlgorithm& alg, const Bytes& key, const Bytes& msg,
              const Bytes& sig) {
  return alg.verify_sig(key, msg, sig).has_value();
}

std::string bytes_text(std::span<const uint8_t> b) { return to_hex(Bytes(b.begin(), b.end())); }

// Runs each vector twice, with the raw key and with its DER document, and expects the same verdict
// from both forms.
TEST_F(WrapperSignature, Ed25519Wycheproof) {
  const auto doc = tessil_test::read_wycheproof("ed25519_test.json");
  size_t cases = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes raw = from_hex(group["publicKey"]["pk"]);
    const Bytes der = from_hex(group["publicKeyDer"]);
    for (const auto& t : group["tests"]) {
      // Any result other than "valid" must be refused here; the RSA runner below differs in
      // skipping "acceptable" cases.
      const bool valid = t["result"] == "valid";
      const Bytes msg = from_hex(t["msg"]), sig = from_hex(t["sig"]);
      EXPECT_EQ(verifies(ED25519, raw, msg, sig), valid) << t["tcId"];
      EXPECT_EQ(verifies(ED25519, der, msg, sig), valid) << t["tcId"];
      cases++;
    }
  }
  // With an empty document the loops would pass without checking anything, so a minimum number of
  // vectors is required.
  EXPECT_GT(cases, 100u);
}

TEST_F(WrapperSignature, Ed25519KeyForms) {
  // Each generated entry is a pair: `first` is the private PKCS#8 document, `second` the public
  // SubjectPublicKeyInfo.
  const auto keys = tessil_test::openssl_generated_keys("ed25519", 1);
  const auto pair = Ed25519KeyPair::from_pkcs8(keys[0].first).value();
  const Bytes msg = {'h', 'i'};
  const Bytes sig = pair.sign(msg).value();
  ASSERT_EQ(sig.size(), 64u);
  const Bytes raw(pair.public_key().begin(), pair.public_key().end());
  const Bytes& spki = keys[0].second;
  EXPECT_TRUE(verifies(ED25519, raw, msg, sig));
  EXPECT_TRUE(verifies(ED25519, spki, msg, sig));
  // Exactly 32 bytes are always a raw key, even when they would parse otherwise; an SPKI of
  // another key type, or one with a byte after it, is refused.
  EXPECT_EQ(bytes_text(Bytes(spki.end() - 32, spki.end())), to_hex(raw));
  Bytes trailing = spki;
  trailing.push_back(0);
  EXPECT_FALSE(verifies(ED25519, trailing, msg, sig));
  Bytes x25519_spki = spki;
  // An Ed25519 SPKI begins 30 2a 30 05 06 03 2b 65 70, so index 8 is the last byte of the
  // algorithm identifier. Changing it from 0x70 to 0x6e alters only the key type: all lengths
  // still fit, and the refusal cannot come from broken DER.
  x25519_spki[8] = 0x6e;  // 1.3.101.110
  EXPECT_FALSE(verifies(ED25519, x25519_spki, msg, sig));
  // 31 bytes miss the raw length by one and are not a DER document either, so neither key form
  // applies.
  EXPECT_FALSE(verifies(ED25519, Bytes(raw.begin(), raw.end() - 1), msg, sig));
  EXPECT_FALSE(verifies(ED25519, {}, msg, sig));
}

// The signature is right for the message and the digest is a true SHA-512 of it, yet the call must
// fail: Ed25519 signs the message itself, so a digest alone is not enough to verify.
TEST_F(WrapperSignature, Ed25519DigestVerificationAlwaysFails) {
  const auto keys = tessil_test::openssl_generated_keys("ed25519", 1);
  const auto pair = Ed25519KeyPair::from_pkcs8(keys[0].first).value();
  const Bytes msg = {1, 2, 3};
  const Bytes sig = pair.sign(msg).value();
  const int before = key_work_calls;
  EXPECT_FALSE(ED25519.verify_digest_sig(pair.public_key(), digest::digest(digest::SHA512, msg), sig)
                   .has_value());
  EXPECT_EQ(key_work_calls, before) << "no key was parsed";
}

// Separates two kinds of refusal: bytes that are not one complete document, and a well-formed
// document that holds a key of another type.
TEST_F(WrapperSignature, Ed25519KeyPairRejections) {
  const auto keys = tessil_test::openssl_generated_keys("x25519", 1);
  Bytes trailing = tessil_test::openssl_generated_keys("ed25519", 1)[0].first;
  trailing.push_back(0);
  // In the "not DER" row the header announces three content bytes but only one follows.
  const struct {
    const char* what;
    Bytes der;
    const char* reason;
  } cases[] = {
      {"empty", {}, "InvalidEncoding"},
      {"not DER", {0x30, 0x03, 0x02}, "InvalidEncoding"},
      {"a byte after the document", trailing, "InvalidEncoding"},
      {"an X25519 key", keys[0].first, "WrongAlgorithm"},
  };
  for (const auto& c : cases) {
    auto pair = Ed25519KeyPair::from_pkcs8(c.der);
    // Must be an ASSERT, since the next line reads the error, which exists only when the result
    // holds no pair.
    ASSERT_FALSE(pair.has_value()) << c.what;
    EXPECT_STREQ(pair.error().description(), c.reason) << c.what;
  }
}

// Signatures of the held key verify with openssl and python3-cryptography, and theirs verify
// here.
TEST_F(WrapperSignature, Ed25519AgainstOutsidePeers) {
  const auto keys = tessil_test::openssl_generated_keys("ed25519", 1);
  const auto pair = Ed25519KeyPair::from_pkcs8(keys[0].first).value();
  const Bytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e'};
  const Bytes sig = pair.sign(msg).value();

  test_support::TempDir dir;
  // The strings are built from iterator pairs, so zero bytes inside the DER are kept instead of
  // ending the text early.
  const auto pub = dir.write("pub.der", std::string(keys[0].second.begin(), keys[0].second.end()));
  const auto priv = dir.write("key.der", std::string(keys[0].first.begin(), keys[0].first.end()));
  const auto msg_path = dir.write("msg", std::string(msg.begin(), msg.end()));
  const auto sig_path = dir.write("sig", std::string(sig.begin(), sig.end()));
  // -rawin gives openssl the message itself rather than a digest of it, as Ed25519 requires; the
  // signing call below needs it for the same reason.
  test_support::output_of({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", pub.string(),
                               "-rawin", "-in", msg_path.string(), "-sigfile", sig_path.string()});
  const std::string theirs = test_support::output_of(
      {"openssl", "pkeyutl", "-sign", "-keyform", "DER", "-inkey", priv.string(), "-rawin", "-in", msg_path.string()});
  EXPECT_TRUE(verifies(ED25519, keys[0].second, msg, Bytes(theirs.begin(), theirs.end())));

  // The public key, message and signature travel through the input file, while the private key is
  // spliced into the script as hex. key.verify raises on a mismatch, so a signature python rejects
  // ends the script before it prints its own, and the check below has nothing valid to verify.
  const std::string out = tessil_test::python_output(R"(
import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives import serialization as s
pub, msg, sig = open(sys.argv[1]).read().split()
key = s.load_der_public_key(bytes.fromhex(pub))
key.verify(bytes.fromhex(sig), bytes.fromhex(msg))
k = s.load_der_private_key(bytes.fromhex(")" + to_hex(keys[0].first) + R"("), None)
print(k.sign(bytes.fromhex(msg)).hex())
)", to_hex(keys[0].second) + " " + to_hex(msg) + " " + to_hex(sig));
  // Extracting a word drops the newline that print adds, leaving pure hex for from_hex.
  std::istringstream words(out);
  std::string python_sig;
  words >> python_sig;
  EXPECT_TRUE(verifies(ED25519, Bytes(pair.public_key().begin(), pair.public_key().end()), msg,
                       from_hex(python_sig)));
}

// Maps the "sha" field of a Wycheproof group to a set. Null for any other hash, which run_rsa_file
// reports as a test failure.
const RsaParameters* pkcs1_set(const std::string& sha) {
  if (sha == "SHA-256") return &RSA_PKCS1_2048_8192_SHA256;
  if (sha == "SHA-384") return &RSA_PKCS1_2048_8192_SHA384;
  if (sha == "SHA-512") return &RSA_PKCS1_2048_8192_SHA512;
  return nullptr;
}

// Has the same signature as pkcs1_set, so run_rsa_file can take either one as its `set_of`.
const RsaParameters* pss_set(const std::string& sha) {
  if (sha == "SHA-256") return &RSA_PSS_2048_8192_SHA256;
  if (sha == "SHA-384") return &RSA_PSS_2048_8192_SHA384;
  if (sha == "SHA-512") return &RSA_PSS_2048_8192_SHA512;
  return nullptr;
}

// The order matters: PKCS#1 v1.5 first, then PSS, each by SHA-256, SHA-384, SHA-512. Index 4 is
// thus PSS with SHA-384. The python scripts sign and verify in this order, and RsaKeyPairs takes i
// >= 3 to mean PSS.
const RsaParameters* const kRsaSets[] = {
    &RSA_PKCS1_2048_8192_SHA256, &RSA_PKCS1_2048_8192_SHA384, &RSA_PKCS1_2048_8192_SHA512,
    &RSA_PSS_2048_8192_SHA256,   &RSA_PSS_2048_8192_SHA384,   &RSA_PSS_2048_8192_SHA512,
};

// Every case of a Wycheproof RSA file through `set_of(sha)`, with the key as RSAPublicKey and
// as SubjectPublicKeyInfo; "acceptable" cases may go either way. Returns the cases checked.
size_t run_rsa_file(const std::string& name, const RsaParameters* (*set_of)(const std::string&)) {
  const auto doc = tessil_test::read_wycheproof(name);
  // A discarded document has no groups to walk. Returning 0 also fails the caller's minimum count.
  if (doc.is_discarded()) {
    ADD_FAILURE() << "missing " << name;
    return 0;
  }
  size_t cases = 0;
  for (const auto& group : doc["testGroups"]) {
    const RsaParameters* set = set_of(group["sha"]);
    EXPECT_NE(set, nullptr) << name;
    // gtest's ASSERT macros need a function returning void, so the null set is recorded as a
    // failure above and skipped here before it could be dereferenced.
    if (set == nullptr) continue;
    const Bytes asn = from_hex(group["publicKeyAsn"]), der = from_hex(group["publicKeyDer"]);
    for (const auto& t : group["tests"]) {
      // Skipped before counting, so the callers' minimums cover only cases with a definite
      // verdict.
      if (t["result"] == "acceptable") continue;
      const bool valid = t["result"] == "valid";
      const Bytes msg = from_hex(t["msg"]), sig = from_hex(t["sig"]);
      EXPECT_EQ(verifies(*set, asn, msg, sig), valid) << name << " tcId " << t["tcId"];
      EXPECT_EQ(verifies(*set, der, msg, sig), valid) << name << " tcId " << t["tcId"];
      cases++;
    }
  }
  return cases;
}

// Twelve files, four key sizes by three hashes, with names such as
// rsa_signature_2048_sha256_test.json.
TEST_F(WrapperSignature, RsaPkcs1Wycheproof) {
  for (const char* bits : {"2048", "3072", "4096", "8192"}) {
    for (const char* sha : {"256", "384", "512"}) {
      const std::string name =
          std::string("rsa_signature_") + bits + "_sha" + sha + "_test.json";
      EXPECT_GT(run_rsa_file(name, pkcs1_set), 100u) << name;
    }
  }
}

// The last number in each name is the salt length, which equals the hash's output size (32, 48 or
// 64 bytes). outside_rsa_key signs with the same salt rule.
TEST_F(WrapperSignature, RsaPssWycheproof) {
  for (const char* name :
       {"rsa_pss_2048_sha256_mgf1_32_test.json", "rsa_pss_3072_sha256_mgf1_32_test.json",
        "rsa_pss_4096_sha256_mgf1_32_test.json", "rsa_pss_2048_sha384_mgf1_48_test.json",
        "rsa_pss_4096_sha512_mgf1_64_test.json"}) {
    EXPECT_GT(run_rsa_file(name, pss_set), 50u) << name;
  }
}

// An RSA key made by openssl: its PKCS#8, SubjectPublicKeyInfo and RSAPublicKey documents, and
// python3-cryptography's signatures of `msg` under each of the six sets' schemes (none for a
// key too small for them).
struct OutsideRsaKey {
  // All empty when key generation did not yield exactly one key.
  Bytes pkcs8, spki, rsa_public_key;
  std::vector<Bytes> signatures;  // in the order of kRsaSets
};

// Pass false for `with_signatures` when the key cannot carry every scheme. PSS with SHA-512 and a
// 64-byte salt needs 64 + 64 + 2 = 130 bytes, but a 1024-bit modulus has only 128.
OutsideRsaKey outside_rsa_key(const std::string& algorithm, int bits, const Bytes& msg, bool with_signatures = true) {
  OutsideRsaKey k;
  const auto keys = tessil_test::openssl_generated_keys(algorithm, 1, {"-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits)});
  if (keys.size() != 1) return k;
  k.pkcs8 = keys[0].first;
  k.spki = keys[0].second;
  const std::string pkcs8 = to_hex(k.pkcs8);
  // Prints one hex word per line: the RSAPublicKey first, then, in "sign" mode, three PKCS#1 v1.5
  // and three PSS signatures in the order of kRsaSets.
  const std::string signed_out = tessil_test::python_output(R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import padding
der, msg, mode = open(sys.argv[1]).read().split()
key = s.load_der_private_key(bytes.fromhex(der), None)
print(key.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.PKCS1).hex())
msg = bytes.fromhex(msg)
hs = [hashes.SHA256(), hashes.SHA384(), hashes.SHA512()]
if mode == "sign":
    for h in hs:
        print(key.sign(msg, padding.PKCS1v15(), h).hex())
    for h in hs:
        print(key.sign(msg, padding.PSS(padding.MGF1(h), h.digest_size), h).hex())
)", pkcs8 + " " + to_hex(msg) + (with_signatures ? " sign" : " none"));
  std::istringstream words(signed_out);
  std::string word;
  words >> word;
  k.rsa_public_key = from_hex(word);
  while (words >> word) k.signatures.push_back(from_hex(word));
  // Catches a script that stopped partway. The failure does not end the test, so callers that
  // index `signatures` across all six check the size themselves.
  EXPECT_EQ(k.signatures.size(), with_signatures ? 6u : 0u);
  return k;
}

// The RSAPublicKey DER of an odd modulus of `bits` bits (all ones) and exponent 65537.
Bytes rsa_public_key_of_size(size_t bits) {
  // DER's minimal form: a sign byte only when the top bit is set.
  Bytes n((bits + 7) / 8, 0xff);
  // For 8193 bits the buffer has (8193 + 7) / 8 = 1025 bytes and one bit is left over, so the
  // first byte becomes (1 << 1) - 1 = 0x01. Its top bit is clear and no sign byte is needed.
  if (bits % 8 != 0) {
    n[0] = static_cast<uint8_t>((1u << (bits % 8)) - 1);
  } else {
    // For 8192 bits the 1024 bytes start with 0xff, which DER would read as a negative INTEGER;
    // the leading zero makes it positive and brings the length to 1025.
    n.insert(n.begin(), 0);
  }
  // The long form writes two length bytes, which is minimal for lengths from 256 to 65535. Both
  // sizes used here give a 1025-byte modulus (82 04 01) and a 1034-byte body (82 04 0a).
  const auto der_len = [](size_t len) {
    return len < 128 ? Bytes{static_cast<uint8_t>(len)}
                     : Bytes{0x82, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  };
  Bytes body = {0x02};
  const Bytes nl = der_len(n.size());
  body.insert(body.end(), nl.begin(), nl.end());
  body.insert(body.end(), n.begin(), n.end());
  // The exponent 65537 as an INTEGER of three bytes, 01 00 01. It must follow the modulus, as
  // RSAPublicKey fixes that order.
  body.insert(body.end(), {0x02, 0x03, 0x01, 0x00, 0x01});
  Bytes out = {0x30};
  const Bytes bl = der_len(body.size());
  out.insert(out.end(), bl.begin(), bl.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_F(WrapperSignature, RsaModulusBounds) {
  const Bytes msg = {'t', 'b', 's'};
  // A 2047-bit key fails every set with signatures that are right for it; 2048 bits pass.
  for (const auto& [bits, ok] : {std::pair{2047, false}, std::pair{2048, true}}) {
    const OutsideRsaKey key = outside_rsa_key("RSA", bits, msg);
    // Stops the test before the loop indexes six signatures that may not be there.
    ASSERT_EQ(key.signatures.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
      EXPECT_EQ(verifies(*kRsaSets[i], key.rsa_public_key, msg, key.signatures[i]), ok)
          << bits << " bits, set " << i;
      EXPECT_EQ(verifies(*kRsaSets[i], key.spki, msg, key.signatures[i]), ok)
          << bits << " bits, set " << i;
    }
  }
  // 8192 bits pass (the Wycheproof files above); an 8193-bit modulus parses and is refused.
  const Bytes big = rsa_public_key_of_size(8193);
  // Parsing sets no limit at 8192 bits, so the refusals below come from the verification sets and
  // not from an unreadable key.
  EXPECT_EQ(parse_rsa_public_key(big).value().key_size_bits(), 8193u);
  EXPECT_EQ(parse_rsa_public_key(rsa_public_key_of_size(8192)).value().key_size_bits(), 8192u);
  for (const auto* set : kRsaSets) {
    // The signature is as long as the 8193-bit modulus, 1025 bytes, and its value 0x0101... is
    // below the modulus 0x01ff..., so neither its length nor its range gives a reason to refuse
    // it.
    EXPECT_FALSE(verifies(*set, big, msg, Bytes(1025, 1)));
  }
}

TEST_F(WrapperSignature, RsaKeyForms) {
  const Bytes msg = {'a', 'b'};
  const OutsideRsaKey key = outside_rsa_key("RSA", 2048, msg);
  // The same key from RSAPublicKey and SubjectPublicKeyInfo; the former with a trailing byte is
  // not an RSAPublicKey, nor a SubjectPublicKeyInfo.
  EXPECT_EQ(to_hex(encode_rsa_public_key_der(parse_rsa_public_key(key.spki).value()).value()),
            to_hex(key.rsa_public_key));
  EXPECT_EQ(to_hex(encode_rsa_public_key_der(parse_rsa_public_key(key.rsa_public_key).value())
                       .value()),
            to_hex(key.rsa_public_key));
  Bytes trailing = key.rsa_public_key;
  trailing.push_back(0);
  const auto ed = tessil_test::openssl_generated_keys("ed25519", 1);
  // The first two rows parse as neither key form. The Ed25519 document is well formed, so it gets
  // the other reason.
  const struct {
    const char* what;
    Bytes der;
    const char* reason;
  } refused[] = {
      {"RSAPublicKey with a byte after it", trailing, "InvalidEncoding"},
      {"garbage", {0x30, 0x01}, "InvalidEncoding"},
      {"an Ed25519 SPKI", ed[0].second, "WrongAlgorithm"},
  };
  for (const auto& r : refused) {
    auto parsed = parse_rsa_public_key(r.der);
    ASSERT_FALSE(parsed.has_value()) << r.what;
    EXPECT_STREQ(parsed.error().description(), r.reason) << r.what;
  }
  // An RSA-PSS SubjectPublicKeyInfo is an RSA key for these sets.
  const OutsideRsaKey pss = outside_rsa_key("RSA-PSS", 2048, msg);
  EXPECT_EQ(parse_rsa_public_key(pss.spki).value().id(), 912);
  // Signature 3 is the PSS one with SHA-256, matching the set used.
  EXPECT_TRUE(verifies(RSA_PSS_2048_8192_SHA256, pss.spki, msg, pss.signatures[3]));
}

TEST_F(WrapperSignature, DigestOfAnotherHashFailsBeforeKeyWork) {
  const Bytes msg = {'d'};
  const OutsideRsaKey key = outside_rsa_key("RSA", 2048, msg);
  const auto sha256 = digest::digest(digest::SHA256, msg);
  const auto sha384 = digest::digest(digest::SHA384, msg);
  // These two matching calls show that the key and signatures are good. The failing call below
  // reuses the first one's set, key and signature and changes only the digest.
  EXPECT_TRUE(RSA_PKCS1_2048_8192_SHA256.verify_digest_sig(key.spki, sha256, key.signatures[0])
                  .has_value());
  EXPECT_TRUE(RSA_PSS_2048_8192_SHA384.verify_digest_sig(key.spki, sha384, key.signatures[4])
                  .has_value());
  // Read after the two successful calls, so any key parsing they did is not counted against the
  // refusal.
  const int before = key_work_calls;
  EXPECT_FALSE(RSA_PKCS1_2048_8192_SHA256.verify_digest_sig(key.spki, sha384, key.signatures[0])
                   .has_value());
  EXPECT_EQ(key_work_calls, before);
}

TEST_F(WrapperSignature, RsaKeyPairs) {
  const Bytes msg = {'k', 'p'};
  for (const int bits : {2048, 3072}) {
    const OutsideRsaKey key = outside_rsa_key("RSA", bits, msg);
    // The PKCS#8 document holds the RSAPrivateKey in its OCTET STRING; openssl gives it as well.
    test_support::TempDir dir;
    const auto p8 = dir.write("k.der", std::string(key.pkcs8.begin(), key.pkcs8.end()));
    // -traditional makes openssl write the bare RSAPrivateKey instead of wrapping it in PKCS#8
    // again, which is the form given to from_der.
    const std::string pkcs1_der = test_support::output_of(
        {"openssl", "rsa", "-inform", "DER", "-in", p8.string(), "-traditional", "-outform", "DER"});
    const Bytes pkcs1(pkcs1_der.begin(), pkcs1_der.end());
    const auto from_der = KeyPair::from_der(pkcs1).value();
    const auto from_pkcs8 =
        KeyPair::new_(ManagedPointer::from(parse_private_key_der(key.pkcs8)).value()).value();
    // Both ways of loading must yield the same public key, byte for byte, as the one python
    // derived.
    EXPECT_EQ(to_hex(Bytes(from_der.public_key().begin(), from_der.public_key().end())),
              to_hex(key.rsa_public_key));
    EXPECT_EQ(to_hex(Bytes(from_pkcs8.public_key().begin(), from_pkcs8.public_key().end())),
              to_hex(key.rsa_public_key));
    // Our signatures under every scheme verify in python3-cryptography and openssl.
    std::ostringstream sigs;
    for (const auto* set : kRsaSets) {
      // The last argument of sign selects PSS when true and PKCS#1 v1.5 when false; here it
      // follows the set's own padding.
      const Bytes sig = from_der.key()
                            .sign(msg, &set->digest(), set->padding() == RsaPadding::PSS)
                            .value();
      EXPECT_TRUE(verifies(*set, key.spki, msg, sig));
      sigs << to_hex(sig) << " ";
    }
    // The words are the public key, the message, then the signatures. The scheme comes from
    // position alone: signature 4 has 4 % 3 = 1, so SHA-384, and is past the first three, so PSS.
    // The loop above must therefore write them in kRsaSets order.
    tessil_test::python_output(R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import padding
words = open(sys.argv[1]).read().split()
key = s.load_der_public_key(bytes.fromhex(words[0]))
msg = bytes.fromhex(words[1])
hs = [hashes.SHA256(), hashes.SHA384(), hashes.SHA512()]
for i, sig in enumerate(words[2:]):
    h = hs[i % 3]
    pad = padding.PKCS1v15() if i < 3 else padding.PSS(padding.MGF1(h), h.digest_size)
    key.verify(bytes.fromhex(sig), msg, pad, h)
)", to_hex(key.spki) + " " + to_hex(msg) + " " + sigs.str());
    // Signs with the pair loaded from PKCS#8, so that loading path is exercised too. PSS is off
    // because openssl dgst checks PKCS#1 v1.5 padding unless told otherwise.
    const Bytes sig = from_pkcs8.key().sign(msg, &digest::SHA256, false).value();
    const auto pub = dir.write("p.der", std::string(key.spki.begin(), key.spki.end()));
    const auto msg_path = dir.write("msg", std::string(msg.begin(), msg.end()));
    const auto sig_path = dir.write("sig", std::string(sig.begin(), sig.end()));
    test_support::output_of({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub.string(), "-signature",
                                 sig_path.string(), msg_path.string()});
    // Theirs verify on the held key too.
    for (size_t i = 0; i < 6; i++) {
      EXPECT_TRUE(from_der.key()
                      .verify(msg, &kRsaSets[i]->digest(), i >= 3, key.signatures[i])
                      .has_value())
          << i;
    }
  }
}

TEST_F(WrapperSignature, RsaKeyPairRejections) {
  const auto ed = tessil_test::openssl_generated_keys("ed25519", 1);
  // Made without signatures, as 1024 bits are too few for all six schemes; the message is only a
  // filler.
  const OutsideRsaKey small =
      outside_rsa_key("RSA", 1024, Bytes{1}, false);
  EXPECT_STREQ(KeyPair::from_der(Bytes{0x30, 0x00}).error().description(), "UnexpectedError");
  // The 1024-bit key itself parses, as the value() call on ManagedPointer::from requires, and it
  // is KeyPair::new_ that turns it down. The Ed25519 key below takes the same road to the same
  // description, so the text does not tell the two causes apart.
  EXPECT_STREQ(KeyPair::new_(ManagedPointer::from(parse_private_key_der(small.pkcs8)).value())
                   .error()
                   .description(),
               "Unspecified");
  EXPECT_STREQ(
      KeyPair::new_(ManagedPointer::from(parse_private_key_der(ed[0].first)).value()).error().description(),
      "Unspecified");
}

TEST_F(WrapperSignature, RsaDebugForms) {
  EXPECT_EQ(base::debug_string(RSA_PKCS1_2048_8192_SHA256), "{ RSA_PKCS1_2048_8192_SHA256 }");
  EXPECT_EQ(base::debug_string(RSA_PSS_2048_8192_SHA512), "{ RSA_PSS_2048_8192_SHA512 }");
  EXPECT_EQ(base::debug_string(RSA_PSS_SHA256), "{ RSA_PSS_SHA256 }");
  EXPECT_EQ(base::debug_string(RSA_PKCS1_SHA512.encoding()), "{ RSA_PKCS1_SHA512 }");
  const std::vector<std::string> names = {
      "RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY", "RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY", "RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_2048_8192_SHA256", "RSA_PKCS1_2048_8192_SHA384", "RSA_PKCS1_2048_8192_SHA512",
      "RSA_PKCS1_3072_8192_SHA384", "RSA_PSS_2048_8192_SHA256", "RSA_PSS_2048_8192_SHA384",
      "RSA_PSS_2048_8192_SHA512"};
  // Ties each index to its name, so reordering the library's list or this one fails here.
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(rsa_verification_name(i), names[i]);
  // The list has eleven names, indexes 0 to 10, so 11 is the first index past the end.
  EXPECT_EQ(rsa_verification_name(11), "");
  // The six sets share one size range; RsaModulusBounds checks how verification behaves at its
  // edges.
  for (const auto* set : kRsaSets) {
    EXPECT_EQ(set->min_bits(), 2048u);
    EXPECT_EQ(set->max_bits(), 8192u);
  }
}

// Unlike the RSA sets, this prints the name of a type, without braces, and not the name of the
// constant.
TEST_F(WrapperSignature, DebugForms) {
  EXPECT_EQ(base::debug_string(ED25519), "EdDSAParameters");
}

}  // namespace
}  // namespace tessil_wrapper::signature
