// RSA signatures: PKCS#1 v1.5 with its DigestInfo table and PSS, against the Wycheproof, CAVP
// and RFC vectors, python3-cryptography and the openssl command line, and the order in which a
// verification reports what is wrong.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil/test/bn_oracle.hpp"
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
using tessil_test::Rsa;
using tessil_test::RsaKeyHex;
using tessil_test::to_hex;
namespace t = tessil_test;

using RsaSignature = tessil_test::CleanErrorQueue;


// Checks RSA signatures in both directions against known answers and other implementations, and
// pins the errors of refusals and their order. Small helpers sign with a key and return an empty
// result when the library refuses, which then fails the caller's comparison or assertion. The
// refusal tests sign a good message, then vary an input or a hand-made block from row to row and
// compare the error queue. The vector tests read a file, build keys from it, hash the message and
// compare verdicts or bytes, and they check the number of cases, so a file that yields nothing
// fails.
Bytes pkcs1_sign(RSA* rsa, int nid, const Bytes& digest) {
  Bytes sig(RSA_size(rsa));
  unsigned len = 0;
  if (!RSA_sign(nid, digest.data(), digest.size(), sig.data(), &len, rsa)) return {};
  EXPECT_EQ(len, sig.size());
  return sig;
}

// A null mgf1 stands for the message digest itself, which the interop test confirms by verifying
// with MGF1 over the same hash. salt is a length in bytes or one of the two negative constants,
// for the digest's length and for automatic choice. The digest must already be computed with md,
// as the library gets the hash and not the message.
Bytes pss_sign(RSA* rsa, const EVP_MD* md, const EVP_MD* mgf1, int salt, const Bytes& digest) {
  Bytes sig(RSA_size(rsa));
  size_t len = 0;
  if (!RSA_sign_pss_mgf1(rsa, &len, sig.data(), sig.size(), digest.data(), digest.size(), md,
                         mgf1, salt)) {
    return {};
  }
  EXPECT_EQ(len, sig.size());
  return sig;
}

// The raw private operation on a block of our choosing: a "signature" whose recovered block is
// exactly `block`.
Bytes sign_block(RSA* rsa, const Bytes& block) {
  // Without padding, the block is taken as a number as it stands, so it must be as long as the
  // modulus and smaller than it. Verification raises the result to e and gets the same bytes back,
  // which lets a test choose a header that normal signing would not produce.
  Bytes sig(RSA_size(rsa));
  size_t len = 0;
  EXPECT_TRUE(RSA_sign_raw(rsa, &len, sig.data(), sig.size(), block.data(), block.size(),
                           RSA_NO_PADDING));
  return sig;
}

Rsa public_key_of(const Bytes& der) {
  return Rsa(RSA_public_key_from_bytes(der.data(), der.size()));
}

// Counts of one vector file's verdicts.
struct Tally {
  int cases = 0, wrong = 0;
  void check(bool got, const std::string& result, const std::string& where) {
    cases++;
    // An acceptable case may go either way, so it is counted but its verdict is not judged. The
    // count comes first, which keeps such cases in the totals the tests require.
    if (result == "acceptable") return;
    if (got != (result == "valid")) {
      wrong++;
      ADD_FAILURE() << where << ": expected " << result;
    }
  }
};

// The twelve DigestInfo rows, and NID_md5_sha1: each of our signatures is the one
// python3-cryptography makes for the same key and digest, byte for byte, and verifies here.
TEST_F(RsaSignature, EveryDigestInfoRowMatchesPython) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = t::make_rsa(k);
  struct Row {
    int nid;
    const EVP_MD* md;
    const char* python;
  };
  const Row rows[] = {
      {NID_md5, EVP_md5(), "MD5"},
      {NID_sha1, EVP_sha1(), "SHA1"},
      {NID_sha224, EVP_sha224(), "SHA224"},
      {NID_sha256, EVP_sha256(), "SHA256"},
      {NID_sha384, EVP_sha384(), "SHA384"},
      {NID_sha512, EVP_sha512(), "SHA512"},
      {NID_sha512_224, EVP_sha512_224(), "SHA512_224"},
      {NID_sha512_256, EVP_sha512_256(), "SHA512_256"},
      {NID_sha3_224, EVP_sha3_224(), "SHA3_224"},
      {NID_sha3_256, EVP_sha3_256(), "SHA3_256"},
      {NID_sha3_384, EVP_sha3_384(), "SHA3_384"},
      {NID_sha3_512, EVP_sha3_512(), "SHA3_512"},
  };
  // The script splits the whole text at white space: the key comes first, then names at odd
  // positions and digests at even ones. A name must therefore hold no blank, as in SHA512_224.
  std::string args = to_hex(k.private_der) + "\n";
  std::vector<Bytes> sigs;
  for (const Row& row : rows) {
    const Bytes digest = digest_of(row.md, Bytes{'a', 'b', 'c'});
    sigs.push_back(pkcs1_sign(rsa.get(), row.nid, digest));
    EXPECT_EQ(RSA_verify(row.nid, digest.data(), digest.size(), sigs.back().data(),
                         sigs.back().size(), rsa.get()),
              1)
        << row.python;
    args += std::string(row.python) + " " + to_hex(digest) + "\n";
  }
  // PKCS#1 v1.5 signing uses no random input in the signature, so two correct implementations make
  // the same bytes for a key and digest. Prehashed makes python sign the digest as given and not
  // hash it again.
  const std::string out = t::python_output(R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, utils
lines = open(sys.argv[1]).read().split()
key = serialization.load_der_private_key(bytes.fromhex(lines[0]), None)
for name, digest in zip(lines[1::2], lines[2::2]):
    print(key.sign(bytes.fromhex(digest), padding.PKCS1v15(),
                   utils.Prehashed(getattr(hashes, name)())).hex())
)PY",
                                           args);
  std::istringstream lines(out);
  for (size_t i = 0; i < sigs.size(); i++) {
    std::string line;
    // Reads the lines in the order the rows were sent. When the output is too short, line stays
    // empty and the comparison fails.
    std::getline(lines, line);
    EXPECT_EQ(to_hex(sigs[i]), line) << rows[i].python;
  }

  // The MD5 and SHA-1 pair is signed as it is, with no prefix: the recovered block ends in
  // 00 and the 36 bytes.
  Bytes pair(36);
  for (size_t i = 0; i < pair.size(); i++) pair[i] = static_cast<uint8_t>(i);
  const Bytes sig = pkcs1_sign(rsa.get(), NID_md5_sha1, pair);
  EXPECT_EQ(RSA_verify(NID_md5_sha1, pair.data(), pair.size(), sig.data(), sig.size(),
                       rsa.get()),
            1);
  // Removing the padding takes off 00 01, the FF bytes and the 00. What is left must be the 36
  // bytes alone; a DigestInfo prefix would show up in front of them.
  Bytes recovered(256);
  size_t len = 0;
  ASSERT_TRUE(RSA_verify_raw(rsa.get(), &len, recovered.data(), recovered.size(), sig.data(),
                             sig.size(), RSA_PKCS1_PADDING));
  EXPECT_EQ(Bytes(recovered.begin(), recovered.begin() + len), pair);

  uint8_t* msg = nullptr;
  size_t msg_len = 0;
  // Starts at 1 so that the 0 expected below proves the call wrote it.
  int is_alloced = 1;
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&msg, &msg_len, &is_alloced, NID_md5_sha1, pair.data(),
                                   pair.size()));
  EXPECT_EQ(is_alloced, 0);
  // msg is the caller's own buffer here, so it must not be freed.
  EXPECT_EQ(msg, pair.data());
  const Bytes sha256 = digest_of(EVP_sha256(), {});
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&msg, &msg_len, &is_alloced, NID_sha256, sha256.data(),
                                   sha256.size()));
  // Now the prefix and digest are in new memory that the caller owns. The 19 prefix bytes and the
  // 32 of the digest make 51; the second byte, 31 hex or 49, counts what follows it: 17 prefix
  // bytes and the digest.
  EXPECT_EQ(is_alloced, 1);
  EXPECT_EQ(to_hex(msg, msg_len), "3031300d060960864801650304020105000420" + to_hex(sha256));
  TESSIL_free(msg);
}

// A method whose raw public operation returns one byte too few.
int short_verify_raw(int, const uint8_t*, uint8_t*, RSA* rsa, int) {
  // Claims 255 bytes for a 2048-bit key and writes no output, so a caller has to compare the
  // length before it uses the buffer.
  return static_cast<int>(BN_num_bytes(rsa->n)) - 1;
}

// Every refusal of a verification, in the order the checks run; each row names what it breaks
// and the errors it must queue, nothing more.
TEST_F(RsaSignature, VerificationRefusalsInOrder) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = t::make_rsa(k);
  const size_t size = 256;
  const Bytes digest = digest_of(EVP_sha256(), {'m'});
  const Bytes other = digest_of(EVP_sha256(), {'o'});
  const Bytes sig = pkcs1_sign(rsa.get(), NID_sha256, digest);
  const Bytes sha1_sig = pkcs1_sign(rsa.get(), NID_sha1, digest_of(EVP_sha1(), {'m'}));
  const Bytes n = from_hex(k.n.size() % 2 ? "0" + k.n : k.n);

  // Blocks that are not type 1 in each way the check names.
  auto block = [&](std::vector<std::pair<size_t, uint8_t>> bytes, uint8_t fill) {
    Bytes b(size, fill);
    for (const auto& [i, v] : bytes) b[i] = v;
    return sign_block(rsa.get(), b);
  };
  const Bytes type2 = block({{0, 0}, {1, 2}, {200, 0}}, 0xff);
  const Bytes bad_pad = block({{0, 0}, {1, 1}, {50, 0xfe}, {200, 0}}, 0xff);
  const Bytes no_zero = block({{0, 0}, {1, 1}}, 0xff);
  // The zero at index 9 leaves FF bytes at 2 to 8, which is seven, one under the eight that PKCS#1
  // asks for.
  const Bytes seven_ff = block({{0, 0}, {1, 1}, {9, 0}}, 0xff);
  // A DigestInfo without the NULL parameters.
  Bytes no_null(size, 0xff);
  {
    // Without the two NULL bytes the inner length falls from 0d to 0b and the outer one from 31 to
    // 2f: 13 + 34 = 47. The structure is well formed but two bytes shorter than the expected one,
    // so a verifier that parsed it loosely would accept it.
    const Bytes info = from_hex("302f300b0609608648016503040201" "0420" + to_hex(digest));
    no_null[0] = 0;
    no_null[1] = 1;
    // info has 49 bytes, so the separator lands at 256 - 49 - 1 = 206 and the FF bytes fill 2 to
    // 205.
    no_null[size - info.size() - 1] = 0;
    std::memcpy(no_null.data() + size - info.size(), info.data(), info.size());
  }
  const Bytes no_null_sig = sign_block(rsa.get(), no_null);

  struct Row {
    const char* name;
    unsigned parts;
    int nid;
    Bytes digest;
    Bytes sig;
    std::vector<std::pair<int, int>> errors;
    bool exponentiated;  // whether the public operation ran
  };
  Bytes short_digest(digest.begin(), digest.end() - 1);
  // The order of checks shows in the last column. A wrong length of the MD5 and SHA-1 pair is
  // found before the exponentiation, but a wrong SHA-256 length and an unknown digest are found
  // after it.
  const Row rows[] = {
      {"no n", t::kRsaE, NID_sha256, digest, sig, {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}, false},
      {"no e", t::kRsaN, NID_sha256, digest, sig, {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}, false},
      {"MD5 and SHA-1 pair of 35 bytes", t::kRsaPublic, NID_md5_sha1, Bytes(35, 1), sig,
       {{ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH}}, false},
      {"short signature", t::kRsaPublic, NID_sha256, digest, Bytes(sig.begin() + 1, sig.end()),
       {{ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN}}, false},
      {"signature equal to n", t::kRsaPublic, NID_sha256, digest, n,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}, false},
      {"block type 2", t::kRsaPublic, NID_sha256, digest, type2,
       {{ERR_LIB_RSA, RSA_R_BLOCK_TYPE_IS_NOT_01}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}, true},
      {"padding byte FE", t::kRsaPublic, NID_sha256, digest, bad_pad,
       {{ERR_LIB_RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}, true},
      {"no zero separator", t::kRsaPublic, NID_sha256, digest, no_zero,
       {{ERR_LIB_RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}, true},
      {"seven FF bytes", t::kRsaPublic, NID_sha256, digest, seven_ff,
       {{ERR_LIB_RSA, RSA_R_BAD_PAD_BYTE_COUNT}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}, true},
      {"SHA-256 digest of 31 bytes", t::kRsaPublic, NID_sha256, short_digest, sig,
       {{ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH}}, true},
      {"unknown digest", t::kRsaPublic, NID_undef, digest, sig,
       {{ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE}}, true},
      {"SHA-1 DigestInfo, SHA-256 asked", t::kRsaPublic, NID_sha256, digest, sha1_sig,
       {{ERR_LIB_RSA, RSA_R_BAD_SIGNATURE}}, true},
      {"DigestInfo without NULL", t::kRsaPublic, NID_sha256, digest, no_null_sig,
       {{ERR_LIB_RSA, RSA_R_BAD_SIGNATURE}}, true},
      {"other digest", t::kRsaPublic, NID_sha256, other, sig,
       {{ERR_LIB_RSA, RSA_R_MISMATCHED_SIGNATURE}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa key = t::make_rsa(k, row.parts);
    EXPECT_EQ(RSA_verify(row.nid, row.digest.data(), row.digest.size(), row.sig.data(),
                         row.sig.size(), key.get()),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
    // The public operation leaves its Montgomery context in the key, so mont_n tells whether it
    // ran. This works because the key is built anew for each row.
    EXPECT_EQ(key->mont_n != nullptr, row.exponentiated);
  }
  // The counterpart of the table: the unchanged signature with the full key must pass, so the
  // refusals come from what the rows change.
  EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), digest.size(), sig.data(), sig.size(),
                       rsa.get()),
            1);

  // The key's own checks, before the signature is looked at.
  struct KeyRow {
    const char* name;
    std::string n, e;
    int reason;
  };
  // The first modulus has 4098 hex digits and 4097 * 4 + 1 = 16389 bits. Appending a 0 digit
  // multiplies n by 16, which makes it even. In both rows the 256-byte signature also has the
  // wrong length, yet the error expected is the key's, which fixes the order of the checks.
  const KeyRow key_rows[] = {
      {"modulus over 16384 bits", "1" + std::string(4096, '0') + "1", "3",
       RSA_R_MODULUS_TOO_LARGE},
      {"even modulus", k.n + "0", "3", RSA_R_BAD_RSA_PARAMETERS},
      {"even e", k.n, "10000", RSA_R_BAD_E_VALUE},
  };
  for (const KeyRow& row : key_rows) {
    SCOPED_TRACE(row.name);
    Rsa key(RSA_new());
    key->n = t::bn_from_hex(row.n);
    key->e = t::bn_from_hex(row.e);
    EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), digest.size(), sig.data(), sig.size(),
                         key.get()),
              0);
    EXPECT_ERRORS({ERR_LIB_RSA, row.reason});
  }

  // A 1-byte modulus: the recovered block is too short to hold a type 1 header.
  Rsa tiny(RSA_new());
  tiny->n = t::bn_from_hex("f7");
  tiny->e = t::bn_from_hex("5");
  // 2^5 = 32 is below 247, so the public operation succeeds and recovers a single byte. The
  // refusal then comes from the type 1 check, which needs more than one byte for its header.
  const uint8_t one = 2;
  EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), digest.size(), &one, 1, tiny.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED});
}

TEST_F(RsaSignature, PssRefusalsInOrder) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = t::make_rsa(k);
  const EVP_MD* md = EVP_sha256();
  const Bytes digest = digest_of(md, {'m'});
  const Bytes sig = pss_sign(rsa.get(), md, nullptr, 20, digest);
  ASSERT_FALSE(sig.empty());
  // Blocks with one fault each (the top bit is above a 2048-bit modulus's 2047 bits).
  Bytes top_bit(256, 0x11), last_byte(256, 0x11), no_separator(256, 0x42);
  // A PSS block for a 2048-bit modulus has 2047 bits, so 80 in the first byte sets the one bit
  // that must be zero. The last byte is right, to leave that bit as the fault found.
  top_bit[0] = 0x80;
  top_bit.back() = 0xbc;
  last_byte[0] = 0;
  last_byte.back() = 0xbd;
  // The first byte and the BC at the end are right, so the check gets as far as removing the mask,
  // and then finds no 01 after the zero bytes.
  no_separator[0] = 0;
  no_separator.back() = 0xbc;

  static const RSA_METHOD short_method = [] {
    RSA_METHOD m{};
    m.verify_raw = short_verify_raw;
    return m;
  }();

  struct Row {
    const char* name;
    unsigned parts;
    Bytes digest;
    int salt;
    Bytes sig;
    std::vector<std::pair<int, int>> errors;
    const RSA_METHOD* method = nullptr;
  };
  // Salt 230 cannot fit: 32 bytes for the digest, 230 for the salt and two fixed bytes make 264,
  // over the 256 of the block, which leaves room for at most 222. The -3 lies just below the
  // special values -1 and -2.
  const Row rows[] = {
      {"digest of 31 bytes", t::kRsaPublic, Bytes(31, 1), 20, sig,
       {{ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH}}},
      {"no n", t::kRsaE, digest, 20, sig, {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}},
      {"no e", t::kRsaN, digest, 20, sig, {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}},
      {"short signature", t::kRsaPublic, digest, 20, Bytes(sig.begin() + 1, sig.end()),
       {{ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN}}},
      {"raw operation one byte short", t::kRsaPublic, digest, 20, sig,
       {{ERR_LIB_RSA, ERR_R_INTERNAL_ERROR}}, &short_method},
      {"salt length below -2", t::kRsaPublic, digest, -3, sig, {{ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED}}},
      {"20-byte salt, 32 asked", t::kRsaPublic, digest, 32, sig,
       {{ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED}}},
      {"bit above the modulus", t::kRsaPublic, digest, 20, sign_block(rsa.get(), top_bit),
       {{ERR_LIB_RSA, RSA_R_FIRST_OCTET_INVALID}}},
      {"salt too long for the block", t::kRsaPublic, digest, 230, sig,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE}}},
      {"last byte not BC", t::kRsaPublic, digest, 20, sign_block(rsa.get(), last_byte),
       {{ERR_LIB_RSA, RSA_R_LAST_OCTET_INVALID}}},
      {"no 01 separator", t::kRsaPublic, digest, 20, sign_block(rsa.get(), no_separator),
       {{ERR_LIB_RSA, RSA_R_SLEN_RECOVERY_FAILED}}},
      {"other digest", t::kRsaPublic, digest_of(md, {'o'}), 20, sig,
       {{ERR_LIB_RSA, RSA_R_BAD_SIGNATURE}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa key = t::make_rsa(k, row.parts);
    // The method is swapped after the key is built and put back before the key is freed, so
    // creation and release run with the default method.
    if (row.method != nullptr) key->meth = row.method;
    EXPECT_EQ(RSA_verify_pss_mgf1(key.get(), row.digest.data(), row.digest.size(), md, nullptr,
                                  row.salt, row.sig.data(), row.sig.size()),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
    key->meth = RSA_get_default_method();
  }
  // Any salt length is recovered with -2; -1 means the digest's length.
  for (int salt : {0, 20, 32, 100, RSA_PSS_SALTLEN_AUTO}) {
    // Signed with a given salt length and verified with the automatic one, which finds the length
    // from the position of the 01 separator in the unmasked block. A salt of 0 is valid and leaves
    // no byte after the separator.
    const Bytes s = pss_sign(rsa.get(), md, EVP_sha1(), salt, digest);
    EXPECT_EQ(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), md, EVP_sha1(),
                                  RSA_PSS_SALTLEN_AUTO, s.data(), s.size()),
              1)
        << salt;
  }
  // The digest constant must mean 32 bytes for SHA-256, as the verification asks for exactly that
  // number.
  const Bytes s32 = pss_sign(rsa.get(), md, nullptr, RSA_PSS_SALTLEN_DIGEST, digest);
  EXPECT_EQ(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), md, nullptr, 32,
                                s32.data(), s32.size()),
            1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Signing: the Part's refusals, and a key without n (no size to take) refused instead of read.
TEST_F(RsaSignature, SigningRefusals) {
  // A 512-bit modulus gives 64 bytes. The SHA-512 DigestInfo takes 19 + 64 = 83 bytes before any
  // padding, so it cannot fit.
  Rsa small = t::make_rsa(t::openssl_rsa_key(512));
  const Bytes sha512 = digest_of(EVP_sha512(), {});
  Bytes sig(64);
  unsigned len = 0;
  EXPECT_EQ(RSA_sign(NID_sha512, sha512.data(), sha512.size(), sig.data(), &len, small.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY});
  // The 64-byte digest is passed as SHA-256, which needs 32; the length is refused although a real
  // SHA-256 digest would fit: 51 + 11 = 62.
  EXPECT_EQ(RSA_sign(NID_sha256, sha512.data(), sha512.size(), sig.data(), &len, small.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH});
  EXPECT_EQ(RSA_sign(NID_undef, sha512.data(), sha512.size(), sig.data(), &len, small.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE});

  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa no_n = t::make_rsa(k, t::kRsaAll & ~t::kRsaN);
  const Bytes sha256 = digest_of(EVP_sha256(), {});
  Bytes out(256);
  EXPECT_EQ(RSA_sign(NID_sha256, sha256.data(), sha256.size(), out.data(), &len, no_n.get()), 0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING});
  size_t out_len = 0;
  EXPECT_EQ(RSA_sign_pss_mgf1(no_n.get(), &out_len, out.data(), out.size(), sha256.data(),
                              sha256.size(), EVP_sha256(), nullptr, -1),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING});
  Rsa full = t::make_rsa(k);
  EXPECT_EQ(RSA_sign_pss_mgf1(full.get(), &out_len, out.data(), out.size(), sha256.data(), 31,
                              EVP_sha256(), nullptr, -1),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH});
  EXPECT_EQ(RSA_sign_pss_mgf1(full.get(), &out_len, out.data(), 255, sha256.data(),
                              sha256.size(), EVP_sha256(), nullptr, -1),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL});
}

// Wycheproof's PKCS#1 v1.5 verification files (SHA-2 and SHA-3 rows, up to 8192 bits).
TEST_F(RsaSignature, WycheproofPkcs1Verification) {
  for (const char* name :
       {"rsa_signature_2048_sha224_test.json", "rsa_signature_2048_sha256_test.json",
        "rsa_signature_2048_sha384_test.json", "rsa_signature_2048_sha512_test.json",
        "rsa_signature_2048_sha512_224_test.json", "rsa_signature_2048_sha512_256_test.json",
        "rsa_signature_2048_sha3_224_test.json", "rsa_signature_2048_sha3_256_test.json",
        "rsa_signature_2048_sha3_384_test.json", "rsa_signature_2048_sha3_512_test.json",
        "rsa_signature_3072_sha256_test.json", "rsa_signature_3072_sha384_test.json",
        "rsa_signature_3072_sha512_test.json", "rsa_signature_3072_sha512_256_test.json",
        "rsa_signature_3072_sha3_256_test.json", "rsa_signature_3072_sha3_384_test.json",
        "rsa_signature_3072_sha3_512_test.json", "rsa_signature_4096_sha256_test.json",
        "rsa_signature_4096_sha384_test.json", "rsa_signature_4096_sha512_test.json",
        "rsa_signature_4096_sha512_256_test.json", "rsa_signature_8192_sha256_test.json",
        "rsa_signature_8192_sha384_test.json", "rsa_signature_8192_sha512_test.json"}) {
    const auto doc = t::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded()) << name;
    Tally tally;
    for (const auto& group : doc["testGroups"]) {
      const EVP_MD* md = md_named(group["sha"]);
      ASSERT_NE(md, nullptr) << name;
      Rsa key = public_key_of(from_hex(group["publicKeyAsn"]));
      ASSERT_NE(key, nullptr) << name;
      for (const auto& c : group["tests"]) {
        const Bytes digest = digest_of(md, from_hex(c["msg"]));
        const Bytes sig = from_hex(c["sig"]);
        const bool ok = RSA_verify(EVP_MD_type(md), digest.data(), digest.size(), sig.data(),
                                   sig.size(), key.get());
        ERR_clear_error();
        tally.check(ok, c["result"], std::string(name) + " #" + c["tcId"].dump());
      }
    }
    // Guards against a file that parses but holds too few cases, where a loop without failures
    // would prove little.
    EXPECT_GT(tally.cases, 100) << name;
  }
}

TEST_F(RsaSignature, WycheproofPssVerification) {
  for (const char* name :
       {"rsa_pss_2048_sha1_mgf1_20_test.json", "rsa_pss_2048_sha256_mgf1_0_test.json",
        "rsa_pss_2048_sha256_mgf1_32_test.json", "rsa_pss_2048_sha256_mgf1sha1_20_test.json",
        "rsa_pss_2048_sha384_mgf1_48_test.json", "rsa_pss_2048_sha512_224_mgf1_28_test.json",
        "rsa_pss_2048_sha512_256_mgf1_32_test.json", "rsa_pss_3072_sha256_mgf1_32_test.json",
        "rsa_pss_4096_sha256_mgf1_32_test.json", "rsa_pss_4096_sha384_mgf1_48_test.json",
        "rsa_pss_4096_sha512_mgf1_32_test.json", "rsa_pss_4096_sha512_mgf1_64_test.json",
        "rsa_pss_misc_test.json"}) {
    const auto doc = t::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded()) << name;
    Tally tally;
    for (const auto& group : doc["testGroups"]) {
      const EVP_MD* md = md_named(group["sha"]);
      const EVP_MD* mgf1 = md_named(group["mgfSha"]);
      ASSERT_TRUE(md != nullptr && mgf1 != nullptr) << name;
      ASSERT_EQ(group["mgf"], "MGF1");
      Rsa key = public_key_of(from_hex(group["publicKeyAsn"]));
      ASSERT_NE(key, nullptr) << name;
      // The salt length of the group is passed as it is, not as automatic, so a signature with
      // another salt length must be refused.
      const int salt = group["sLen"];
      for (const auto& c : group["tests"]) {
        const Bytes digest = digest_of(md, from_hex(c["msg"]));
        const Bytes sig = from_hex(c["sig"]);
        const bool ok = RSA_verify_pss_mgf1(key.get(), digest.data(), digest.size(), md, mgf1,
                                            salt, sig.data(), sig.size());
        ERR_clear_error();
        tally.check(ok, c["result"], std::string(name) + " #" + c["tcId"].dump());
      }
    }
    EXPECT_GT(tally.cases, 50) << name;
  }
}

// Wycheproof's signature generation files: the key read from its RSAPrivateKey, the signature
// byte-equal, and it verifies.
TEST_F(RsaSignature, WycheproofPkcs1Generation) {
  for (const char* name :
       {"rsa_pkcs1_1024_sig_gen_test.json", "rsa_pkcs1_1536_sig_gen_test.json",
        "rsa_pkcs1_2048_sig_gen_test.json", "rsa_pkcs1_3072_sig_gen_test.json",
        "rsa_pkcs1_4096_sig_gen_test.json"}) {
    const auto doc = t::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded()) << name;
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      const EVP_MD* md = md_named(group["sha"]);
      ASSERT_NE(md, nullptr);
      // The file wraps the key in PKCS#8, while the parser reads the inner RSAPrivateKey, so the
      // wrapping is removed first. der must stay alive while cbs points into it.
      const Bytes der = t::rsa_private_key_of_pkcs8(from_hex(group["privateKeyPkcs8"]));
      CBS cbs;
      CBS_init(&cbs, der.data(), der.size());
      Rsa key(RSA_parse_private_key(&cbs));
      ASSERT_NE(key, nullptr) << name;
      // The parser moves the cursor past what it read, so zero bytes left means the key took up
      // the whole input.
      EXPECT_EQ(CBS_len(&cbs), 0u);
      for (const auto& c : group["tests"]) {
        SCOPED_TRACE(std::string(name) + " #" + c["tcId"].dump());
        const Bytes digest = digest_of(md, from_hex(c["msg"]));
        const Bytes sig = pkcs1_sign(key.get(), EVP_MD_type(md), digest);
        EXPECT_EQ(to_hex(sig), c["sig"]);
        EXPECT_EQ(RSA_verify(EVP_MD_type(md), digest.data(), digest.size(), sig.data(),
                             sig.size(), key.get()),
                  1);
        cases++;
      }
    }
    EXPECT_GT(cases, 20) << name;
  }
}

// The CAVP files: verification verdicts of SigVer15 and SigVerPSS (P or F), and the SigGen15
// signatures (their keys come without d) and the EM test file verified.
TEST_F(RsaSignature, CavpFiles) {
  struct File {
    const char* path;
    bool pss;
  };
  for (const File& f : {File{"asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", false},
                        File{"asymmetric/RSA/FIPS_186-2/SigVerPSS_186-3.rsp", true},
                        File{"asymmetric/RSA/FIPS_186-2/SigGen15_186-3.rsp", false},
                        File{"asymmetric/RSA/SigVer15EMTest.txt", false}}) {
    // A file can state n and e once for several records, so they are kept from one record to the
    // next and declared outside the loop.
    std::string n, e;
    int cases = 0, passed = 0;
    for (const auto& r : t::read_rsp(f.path)) {
      if (r.count("n")) n = r.at("n");
      if (r.count("e")) e = r.at("e");
      // A record without S may carry parameters, which were taken over above, and is not a case.
      if (!r.count("S")) continue;
      SCOPED_TRACE(std::string(f.path) + " case " + std::to_string(cases));
      Rsa key(RSA_new());
      key->n = t::bn_from_hex(n);
      key->e = t::bn_from_hex(e);
      const EVP_MD* md = md_named(r.at("SHAAlg"));
      ASSERT_NE(md, nullptr);
      const Bytes digest = digest_of(md, from_hex(r.at("Msg")));
      const Bytes sig = from_hex(r.at("S"));
      // The salt length is not read as a number but follows from the bytes of SaltVal. The null
      // hash for MGF1 again means the message hash.
      const bool ok =
          f.pss ? RSA_verify_pss_mgf1(key.get(), digest.data(), digest.size(), md, nullptr,
                                      static_cast<int>(from_hex(r.at("SaltVal")).size()),
                                      sig.data(), sig.size())
                : RSA_verify(EVP_MD_type(md), digest.data(), digest.size(), sig.data(),
                             sig.size(), key.get());
      ERR_clear_error();
      // A record without a Result must verify, as in the generation file. Otherwise the text must
      // begin with P; rfind with position 0 looks at the start alone, so a reason after the letter
      // does not matter.
      const bool want = !r.count("Result") || r.at("Result").rfind("P", 0) == 0;
      EXPECT_EQ(ok, want);
      cases++;
      passed += ok;
    }
    EXPECT_GT(cases, 30) << f.path;
    // The EM test file holds only failures.
    EXPECT_EQ(passed > 0, std::string(f.path).find("EMTest") == std::string::npos) << f.path;
  }
}

// The RFC-style file of PKCS#1 v1.5 SHA-1 signatures: byte-equal, and they verify.
TEST_F(RsaSignature, Pkcs1v15SignVectors) {
  const auto keys = t::read_rsa_vector_keys("asymmetric/RSA/pkcs1v15sign-vectors.txt",
                                            "Signature Example");
  // Fifteen keys with 20 cases on average make the 300 counted at the end; the exact numbers show
  // that no record was dropped while reading.
  ASSERT_EQ(keys.size(), 15u);
  int cases = 0;
  for (const auto& vk : keys) {
    Rsa rsa = t::make_rsa(vk.key);
    for (const auto& c : vk.cases) {
      SCOPED_TRACE(c.name);
      const Bytes digest = digest_of(EVP_sha1(), c.values.at("Message to be signed"));
      const Bytes want = c.values.at("Signature");
      EXPECT_EQ(pkcs1_sign(rsa.get(), NID_sha1, digest), want);
      EXPECT_EQ(RSA_verify(NID_sha1, digest.data(), digest.size(), want.data(), want.size(),
                           rsa.get()),
                1);
      cases++;
    }
  }
  EXPECT_EQ(cases, 300);
}

// Both directions with the system's peers on openssl keys of 2048, 3072 and 4096 bits: 200
// messages per size and digest, half signed here and verified by python3-cryptography, half
// signed there and verified here; and `openssl pkeyutl -verify` accepts ours.
TEST_F(RsaSignature, InteropWithPythonAndOpenssl) {
  // The messages come from a seeded generator, so a failure can be repeated with the same seed.
  std::mt19937_64 rng(t::test_seed());
  struct Scheme {
    const char* name;  // python's hash class
    const EVP_MD* md;
    bool pss;
  };
  const Scheme schemes[] = {{"SHA256", EVP_sha256(), false},
                            {"SHA384", EVP_sha384(), false},
                            {"SHA512", EVP_sha512(), false},
                            {"SHA256", EVP_sha256(), true}};
  constexpr int kEach = 100;
  for (const RsaKeyHex& k :
       t::openssl_rsa_keys({{2048, 65537}, {3072, 65537}, {4096, 65537}})) {
    Rsa rsa = t::make_rsa(k);
    SCOPED_TRACE(std::to_string(RSA_bits(rsa.get())) + " bits");
    // Ours for python to verify, then python's digests to sign.
    std::string args = to_hex(k.private_der) + "\n";
    // The pairs point into schemes, which outlives them, and keep the order in which signatures
    // are asked for.
    std::vector<std::pair<const Scheme*, Bytes>> theirs;
    for (const Scheme& s : schemes) {
      for (int i = 0; i < kEach; i++) {
        const Bytes digest = digest_of(s.md, t::random_bytes(rng, rng() % 100));
        const Bytes sig = s.pss ? pss_sign(rsa.get(), s.md, nullptr, RSA_PSS_SALTLEN_DIGEST, digest)
                                : pkcs1_sign(rsa.get(), EVP_MD_type(s.md), digest);
        // A request is one line of five fields: v to verify or s to sign, then hash, scheme,
        // digest and signature. The s line ends in a dash, as the script unpacks exactly five
        // fields and would fail on four.
        args += std::string("v ") + s.name + (s.pss ? " pss " : " pkcs1 ") + to_hex(digest) +
                " " + to_hex(sig) + "\n";
        const Bytes theirs_digest = digest_of(s.md, t::random_bytes(rng, rng() % 100));
        args += std::string("s ") + s.name + (s.pss ? " pss " : " pkcs1 ") +
                to_hex(theirs_digest) + " -\n";
        theirs.emplace_back(&s, theirs_digest);
      }
    }
    // The script answers a request with one line, in order. It signs PSS with the longest salt the
    // key allows, but verifies ours with a salt as long as the digest, which is what pss_sign was
    // asked for above. A refusal is printed and not raised, so the other requests still run.
    const std::string out = t::python_output(R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, utils
lines = open(sys.argv[1]).read().splitlines()
key = serialization.load_der_private_key(bytes.fromhex(lines[0]), None)
for line in lines[1:]:
    op, name, scheme, digest, sig = line.split()
    h = getattr(hashes, name)()
    pad = (padding.PSS(mgf=padding.MGF1(h), salt_length=padding.PSS.MAX_LENGTH)
           if scheme == "pss" else padding.PKCS1v15())
    if op == "s":
        print("sig " + key.sign(bytes.fromhex(digest), pad, utils.Prehashed(h)).hex())
        continue
    if scheme == "pss":
        pad = padding.PSS(mgf=padding.MGF1(h), salt_length=h.digest_size)
    try:
        key.public_key().verify(bytes.fromhex(sig), bytes.fromhex(digest), pad, utils.Prehashed(h))
        print("ok")
    except Exception as e:
        print("refused", e)
)PY",
                                             args);
    std::istringstream lines(out);
    size_t next = 0;
    int verified = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "ok") {
        verified++;
        continue;
      }
      if (line.rfind("sig ", 0) != 0) {
        ADD_FAILURE() << "python refused one of ours: " << line;
        continue;
      }
      // next must be checked before it is used as an index; more signatures than requests would
      // read past the end.
      ASSERT_LT(next, theirs.size()) << line;
      const auto& [s, digest] = theirs[next++];
      const Bytes sig = from_hex(line.substr(4));
      // The salt length is recovered, since python chose the longest one and not the digest's.
      const int ok = s->pss ? RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), s->md,
                                                  nullptr, RSA_PSS_SALTLEN_AUTO, sig.data(),
                                                  sig.size())
                            : RSA_verify(EVP_MD_type(s->md), digest.data(), digest.size(),
                                         sig.data(), sig.size(), rsa.get());
      EXPECT_EQ(ok, 1) << s->name << (s->pss ? " PSS" : " PKCS#1");
    }
    // The 400 signatures made here must be confirmed, and the index must have reached the end of
    // theirs. Both counts are needed: a script that stopped early would leave a short output
    // without any refusal.
    EXPECT_EQ(verified, 4 * kEach) << out.substr(0, 2000);
    EXPECT_EQ(next, theirs.size());

    // The command line, once per scheme.
    test_support::TempDir dir;
    const auto key_path =
        dir.write("key.der", std::string(k.private_der.begin(), k.private_der.end()));
    // The command line gets the digest and not the message, which is why digest:sha256 is named in
    // the options: it selects the DigestInfo and, for PSS, the hash.
    const Bytes digest = digest_of(EVP_sha256(), {'x'});
    const Bytes pkcs1 = pkcs1_sign(rsa.get(), NID_sha256, digest);
    const Bytes pss = pss_sign(rsa.get(), EVP_sha256(), nullptr, RSA_PSS_SALTLEN_AUTO, digest);
    const auto pkcs1_path = dir.write("pkcs1.sig", std::string(pkcs1.begin(), pkcs1.end()));
    const auto pss_path = dir.write("pss.sig", std::string(pss.begin(), pss.end()));
    const auto verify = [&](const std::filesystem::path& sig_path, t::Argv options = {}) {
      t::Argv args = {"pkeyutl", "-verify", "-inkey", key_path.string(), "-keyform", "DER",
                      "-pkeyopt", "digest:sha256", "-sigfile", sig_path.string()};
      args.insert(args.end(), options.begin(), options.end());
      return args;
    };
    // pkeyutl reads the digest from its standard input, since no input file is named.
    const Bytes said = t::openssl_cli(verify(pkcs1_path), digest);
    EXPECT_NE(std::string(said.begin(), said.end()).find("Verified Successfully"),
              std::string::npos);
    const Bytes said_pss = t::openssl_cli(
        verify(pss_path, {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:auto"}),
        digest);
    EXPECT_NE(std::string(said_pss.begin(), said_pss.end()).find("Verified Successfully"),
              std::string::npos);
  }
}

}  // namespace
