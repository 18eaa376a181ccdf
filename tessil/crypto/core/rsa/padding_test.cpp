// The RSA message encodings: block type 1, no padding, MGF1, EMSA-PSS and EME-OAEP, against the
// RFC 8017 vectors of the vectors package and their edge cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::Rsa;
namespace t = tessil_test;

// TEST_F turns its first argument into the suite name, so this subclass and the alias below give
// two suites on the same base, which can be filtered apart: RsaPadding.* and
// ConstantTimeRsaPadding.*.
class RsaPadding : public tessil_test::CleanErrorQueue {};
using ConstantTimeRsaPadding = tessil_test::CleanErrorQueue;


Bytes digest(const EVP_MD* md, const Bytes& data) {
  // The buffer gets its length from md itself, so the length output of EVP_Digest is not needed
  // and is passed as nullptr.
  Bytes out(EVP_MD_size(md));
  EXPECT_TRUE(EVP_Digest(data.data(), data.size(), out.data(), nullptr, md, nullptr));
  return out;
}

// A key that has only n = 2^(bits - 1) + 1 (the padding looks at n's size only).
Rsa modulus_of_bits(unsigned bits) {
  Rsa rsa(RSA_new());
  // The RSA object owns n from here and frees it with itself.
  rsa->n = BN_new();
  // Setting bit (bits - 1) fixes the bit length exactly; adding 1 then makes n odd without
  // changing that length. For 1025 bits, n = 2^1024 + 1 and RSA_size is 129 bytes.
  EXPECT_TRUE(BN_set_bit(rsa->n, static_cast<int>(bits) - 1));
  EXPECT_TRUE(BN_add_word(rsa->n, 1));
  return rsa;
}

TEST_F(RsaPadding, BlockType1) {
  // Built: 00 01, at least eight 0xFF, 00, payload.
  Bytes block(20);
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Nine bytes are the most that fit: 20 - 9 = 11 bytes are left for 00 01, eight 0xFF and the
  // separating 00. A tenth payload byte would leave only seven 0xFF.
  ASSERT_TRUE(RSA_padding_add_PKCS1_type_1(block.data(), block.size(), payload.data(), 9));
  EXPECT_EQ(t::to_hex(block), "0001ffffffffffffffff00010203040506070809");
  EXPECT_FALSE(RSA_padding_add_PKCS1_type_1(block.data(), block.size(), payload.data(), 10));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY});
  // With 10 bytes there is no room for the 11 bytes of framing, so even an empty payload is
  // refused, and with a key-size reason instead of a digest-size one.
  EXPECT_FALSE(RSA_padding_add_PKCS1_type_1(block.data(), 10, payload.data(), 0));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL});

  // Besides the shapes of the block, the table walks the limit on the output: the two-byte payload
  // abcd is accepted with max_out 2 and refused with max_out 1. In the FE case the bad byte stands
  // at index 6, among correct 0xFF bytes and with a separator after it, so the padding value
  // itself is what is rejected.
  const struct {
    const char* name;
    std::string block;
    // Only the limit told to the decoder; the real buffer has 16 bytes in every case.
    size_t max_out;
    int reason;  // 0: accepted
    std::string payload;
  } cases[] = {
      {"eight 0xFF", "0001ffffffffffffffff00abcd", 16, 0, "abcd"},
      {"empty payload", "0001ffffffffffffffffffff00", 16, 0, ""},
      {"payload fills max_out", "0001ffffffffffffffff00abcd", 2, 0, "abcd"},
      {"seven 0xFF", "0001ffffffffffffff00abcd", 16, RSA_R_BAD_PAD_BYTE_COUNT, ""},
      {"one byte", "00", 16, RSA_R_DATA_TOO_SMALL, ""},
      {"block type 2", "0002ffffffffffffffff00abcd", 16, RSA_R_BLOCK_TYPE_IS_NOT_01, ""},
      {"leading 01", "0101ffffffffffffffff00abcd", 16, RSA_R_BLOCK_TYPE_IS_NOT_01, ""},
      {"padding byte FE", "0001fffffffffeffffff00abcd", 16, RSA_R_BAD_FIXED_HEADER_DECRYPT, ""},
      {"no separator", "0001ffffffffffffffffffff", 16, RSA_R_NULL_BEFORE_BLOCK_MISSING, ""},
      {"payload beyond max_out", "0001ffffffffffffffff00abcd", 1, RSA_R_DATA_TOO_LARGE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes in = from_hex(c.block);
    Bytes out(16, 0xee);
    // A start value no accepted case ends with: for the empty payload the decoder has to write 0
    // here, or the comparison below would not see an empty string.
    size_t out_len = 99;
    EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out.data(), &out_len, c.max_out, in.data(),
                                             in.size()),
              c.reason == 0);
    if (c.reason == 0) {
      EXPECT_EQ(t::to_hex(out.data(), out_len), c.payload);
      EXPECT_ERRORS();
    } else {
      EXPECT_ERRORS({ERR_LIB_RSA, c.reason});
    }
  }
}

TEST_F(RsaPadding, NoPadding) {
  Bytes to(4);
  const Bytes from = {1, 2, 3, 4, 5};
  // Without padding the input must fill the block exactly. Of the lengths tried for a 4-byte
  // block, 4 is copied unchanged, while 5 and 3 are refused with different reasons.
  EXPECT_TRUE(RSA_padding_add_none(to.data(), 4, from.data(), 4));
  EXPECT_EQ(t::to_hex(to), "01020304");
  EXPECT_FALSE(RSA_padding_add_none(to.data(), 4, from.data(), 5));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
  EXPECT_FALSE(RSA_padding_add_none(to.data(), 4, from.data(), 3));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL});
}

// The intermediate values of the RFC's OAEP example: MGF1 over the seed and over the masked
// block, and the decoding of the encoded message.
TEST_F(RsaPadding, Mgf1AndOaepIntermediateValues) {
  std::map<std::string, Bytes> v;
  for (const auto& [label, value] : t::read_labelled_hex("asymmetric/RSA/pkcs-1v2-1d2-vec/oaep-int.txt")) {
    // Only the first value of a label is kept; a later repetition in the file does not overwrite
    // it.
    if (!v.count(label)) v[label] = value;
  }
  // operator[] would create an empty value for a label that is not in the file; the size assertion
  // below stops the test in that case for the seed. The references stay valid through the later
  // lookups, since inserting into a std::map does not move its elements.
  const Bytes& seed = v["seed"];
  const Bytes& db = v["DB = pHash || Padding || M"];
  const Bytes& masked_db = v["maskedDB = DB xor dbMask"];
  ASSERT_EQ(seed.size(), 20u);
  Bytes mask(db.size());
  // The two masks depend on each other in one direction: dbMask comes from the seed and is as long
  // as DB, then seedMask comes from the already masked DB and is as long as the seed, 20 bytes for
  // SHA-1.
  ASSERT_TRUE(PKCS1_MGF1(mask.data(), mask.size(), seed.data(), seed.size(), EVP_sha1()));
  EXPECT_EQ(mask, v["dbMask = MGF(seed, length(DB))"]);
  Bytes seed_mask(20);
  ASSERT_TRUE(PKCS1_MGF1(seed_mask.data(), 20, masked_db.data(), masked_db.size(), EVP_sha1()));
  EXPECT_EQ(seed_mask, v["seedMask = MGF(maskedDB, length(seed))"]);
  // A prefix of a longer output; nothing for length 0.
  Bytes shorter(7);
  // MGF1 joins hashes of the seed and a counter and cuts the result at the requested length, so
  // asking for 7 bytes must give the first 7 of the long mask.
  ASSERT_TRUE(PKCS1_MGF1(shorter.data(), 7, seed.data(), seed.size(), EVP_sha1()));
  EXPECT_EQ(shorter, Bytes(mask.begin(), mask.begin() + 7));
  EXPECT_TRUE(PKCS1_MGF1(nullptr, 0, seed.data(), seed.size(), EVP_sha1()));

  // The file's EM starts at the masked seed, while the decoder takes a block as long as the
  // modulus, so the leading zero byte is put in front.
  Bytes em = {0};
  const Bytes& file_em = v["EM = maskedSeed || maskedDB"];
  em.insert(em.end(), file_em.begin(), file_em.end());
  Bytes out(em.size());
  size_t out_len;
  // Null digests select SHA-1 for both the label hash and MGF1, and a null label of length 0 is
  // the empty label.
  ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(), em.data(),
                                                 em.size(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), v["Message to be encrypted"]);
}

// The RFC's PSS examples (SHA-1, MGF1 with SHA-1, 20-byte salts; moduli of 1024 to 1031, 1536
// and 2048 bits): the public operation recovers a block that verifies, with the exact salt
// length and with the length recovered.
TEST_F(RsaPadding, PssRfcVectors) {
  const auto keys = t::read_rsa_vector_keys("asymmetric/RSA/pkcs-1v2-1d2-vec/pss-vect.txt",
                                            "PSS Example");
  ASSERT_EQ(keys.size(), 10u);
  size_t count = 0;
  for (const auto& k : keys) {
    Rsa rsa = t::make_rsa(k.key, t::kRsaPublic);
    for (const auto& c : k.cases) {
      SCOPED_TRACE(c.name);
      const Bytes& sig = c.values.at("Signature");
      Bytes em(RSA_size(rsa.get()));
      size_t em_len;
      // RSA_NO_PADDING returns the whole recovered block, leading zero bytes included. The PSS
      // check is told no length and works one out from the key, so em must be the full RSA_size.
      ASSERT_TRUE(RSA_verify_raw(rsa.get(), &em_len, em.data(), em.size(), sig.data(), sig.size(),
                                 RSA_NO_PADDING));
      const Bytes m_hash = digest(EVP_sha1(), c.values.at("Message to be signed"));
      for (int salt_len : {20, RSA_PSS_SALTLEN_AUTO}) {
        EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), EVP_sha1(), nullptr,
                                              em.data(), salt_len));
      }
      // The salts are 20 bytes, so asking for 19 fails on the length found in the block, before
      // the hashes are compared.
      EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), EVP_sha1(), nullptr,
                                             em.data(), 19));
      EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED});
      Bytes other = m_hash;
      // One changed bit in the message hash leaves the block's structure intact, so the failure
      // can only show up in the final hash comparison.
      other[0] ^= 1;
      EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), other.data(), EVP_sha1(), nullptr,
                                             em.data(), 20));
      EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_BAD_SIGNATURE});
      count++;
    }
  }
  // Ten keys with six signatures each. The count also catches a reader that returns keys with no
  // cases, for which the loops above would check nothing.
  EXPECT_EQ(count, 60u);
}

// Output lengths run from 16 bytes (MD5) to 64 (SHA-512), and several digests share a length, such
// as the three of 32 bytes, so length alone does not tell them apart.
const EVP_MD* const kDigests[] = {EVP_sha1(),   EVP_sha224(),     EVP_sha256(),
                                  EVP_sha384(), EVP_sha512(),     EVP_sha512_224(),
                                  EVP_sha512_256(), EVP_sha3_256(), EVP_md5()};

// Encode then verify, for every digest (MGF1 with the same and with SHA-1) and the salt
// conventions, on moduli whose bit lengths hit each MSBits case.
TEST_F(RsaPadding, PssEncodeVerifyRoundTrips) {
  // MSBits is (bits - 1) mod 8: 7 for 1024 and 2048, 0 for 1025 and 2049, 6 for 1031.
  for (unsigned bits : {1024u, 1025u, 1031u, 2048u, 2049u}) {
    Rsa rsa = modulus_of_bits(bits);
    const size_t em_len = RSA_size(rsa.get());
    // The block of a modulus whose bit length is 1 mod 8 is one byte shorter.
    const size_t db_len = bits % 8 == 1 ? em_len - 1 : em_len;
    for (const EVP_MD* md : kDigests) {
      for (const EVP_MD* mgf1 : {md, EVP_sha1()}) {
        const size_t h = EVP_MD_size(md);
        // Two bytes are fixed besides hash and salt: the 0x01 before the salt and the final 0xBC.
        // With SHA-256 on 1024 bits this gives 128 - 32 - 2 = 94.
        const int max_salt = static_cast<int>(db_len - h - 2);
        // The padding takes a finished hash and checks only against it, so arbitrary bytes of the
        // right length serve here.
        const Bytes m_hash(h, 0x5a);
        for (int salt : {RSA_PSS_SALTLEN_DIGEST, RSA_PSS_SALTLEN_AUTO, 0, max_salt}) {
          // This happens for SHA-512 on the three small moduli: its 64 bytes exceed a maximum of
          // 62 at 1024 and 1025 bits and of 63 at 1031. SHA-384 still fits, with 48 against 78.
          if (salt == RSA_PSS_SALTLEN_DIGEST && static_cast<int>(h) > max_salt) {
            continue;  // the digest-long salt does not fit: see PssSaltLimitsAndRecovery
          }
          SCOPED_TRACE(std::to_string(bits) + " bits, digest " + std::to_string(EVP_MD_type(md)) +
                       ", salt " + std::to_string(salt));
          Bytes em(em_len);
          ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), m_hash.data(), md,
                                                     mgf1, salt));
          if (bits % 8 == 1) {
            EXPECT_EQ(em[0], 0);
          }
          EXPECT_EQ(em.back(), 0xbc);
          // Verified first under the convention used to encode, then with the salt length
          // recovered from the position of the 0x01. The second must succeed for all of the salt
          // lengths, 0 and the maximum included.
          EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), md, mgf1, em.data(),
                                                salt));
          EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), md, mgf1, em.data(),
                                                RSA_PSS_SALTLEN_AUTO));
          EXPECT_ERRORS();
        }
        // One byte above the maximum must be refused by the encoder, which fixes the limit from
        // both sides.
        Bytes em(em_len);
        EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), m_hash.data(), md,
                                                    mgf1, max_salt + 1));
        EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
      }
    }
  }
}

TEST_F(RsaPadding, PssSaltLimitsAndRecovery) {
  // 1024 bits with SHA-512: the largest salt is 128 - 64 - 2 = 62; the digest's 64 do not fit.
  Rsa rsa = modulus_of_bits(1024);
  const Bytes m_hash(64, 1);
  Bytes em(128);
  // When encoding, RSA_PSS_SALTLEN_AUTO means the largest salt that fits. The verification below
  // asks for exactly 62 and so proves which length was chosen. A null MGF1 digest stands for the
  // message digest.
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), m_hash.data(), EVP_sha512(),
                                             nullptr, RSA_PSS_SALTLEN_AUTO));
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), EVP_sha512(), nullptr,
                                        em.data(), 62));
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), m_hash.data(), EVP_sha512(),
                                              nullptr, RSA_PSS_SALTLEN_DIGEST));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
  // -3 is below the negative values that name a convention, so it is refused as a salt length
  // rather than as a size problem.
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), m_hash.data(), EVP_sha512(),
                                              nullptr, -3));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED});
  // A key too small for the digest itself, and an empty key.
  Rsa tiny = modulus_of_bits(520);  // 65 bytes
  // 65 bytes are one short of 64 for the hash plus the two fixed bytes, so even a salt of length 0
  // does not help.
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(tiny.get(), em.data(), m_hash.data(), EVP_sha512(),
                                              nullptr, 0));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
  Rsa empty(RSA_new());
  // BN_new gives zero, so n is present but has no bits; this is reported as an empty key, not as
  // one that is too small.
  empty->n = BN_new();
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(empty.get(), em.data(), m_hash.data(), EVP_sha1(),
                                              nullptr, 0));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_EMPTY_PUBLIC_KEY});
}

// Each way a PSS block can be wrong, with its own reason, in the order of the checks.
TEST_F(RsaPadding, PssVerificationReasons) {
  Rsa rsa = modulus_of_bits(1024);  // MSBits 7: the top bit of the block must be zero
  const Bytes m_hash(32, 7);
  Bytes good(128);
  // Layout of the 128 bytes, which the cases below index into: DB in 0 to 94, the hash in 95 to
  // 126, 0xBC at 127. Inside DB, 74 zero bytes are followed by 0x01 at 74 and the 20-byte salt at
  // 75 to 94.
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), good.data(), m_hash.data(), EVP_sha256(),
                                             nullptr, 20));
  // Works on a copy, so that good stays valid for the other cases.
  auto changed = [&](auto f) {
    Bytes em = good;
    f(em);
    return em;
  };
  // A block whose DB (after unmasking) is all zeros, or holds a non-zero byte before the 0x01.
  auto with_db = [&](std::function<void(Bytes&)> set_db) {
    Bytes em = good;
    const size_t db_len = 128 - 32 - 1;
    Bytes mask(db_len);
    // The mask depends only on the hash behind DB, which stays as it was. A new DB can therefore
    // be masked directly, without unmasking the old one.
    EXPECT_TRUE(PKCS1_MGF1(mask.data(), db_len, em.data() + db_len, 32, EVP_sha256()));
    Bytes db(db_len, 0);
    set_db(db);
    for (size_t i = 0; i < db_len; i++) em[i] = db[i] ^ mask[i];
    // Masking may set the top bit, which must be zero for 1024 bits. Left set, it would trigger
    // the first-octet check and hide the error in DB that the case is about.
    em[0] &= 0x7f;
    return em;
  };
  // The salt length 95 is one above the maximum of 94, so it fails on size before DB is looked at.
  // Byte 90 lies in the salt: flipping it keeps the structure and the recovered length of 20, and
  // only the final hash differs.
  const struct {
    const char* name;
    Bytes em;
    int salt;
    int reason;
  } cases[] = {
      {"salt -3", good, -3, RSA_R_SLEN_CHECK_FAILED},
      {"top bit set", changed([](Bytes& em) { em[0] |= 0x80; }), 20, RSA_R_FIRST_OCTET_INVALID},
      {"salt too long for the block", good, 128 - 32 - 1, RSA_R_DATA_TOO_LARGE},
      {"last byte", changed([](Bytes& em) { em.back() = 0xbd; }), 20, RSA_R_LAST_OCTET_INVALID},
      {"no 0x01", with_db([](Bytes&) {}), 20, RSA_R_SLEN_RECOVERY_FAILED},
      {"0x02 before the salt", with_db([](Bytes& db) { db[10] = 2; db[11] = 1; }), -2,
       RSA_R_SLEN_RECOVERY_FAILED},
      {"salt 32 asked, 20 used", good, 32, RSA_R_SLEN_CHECK_FAILED},
      {"salt changed", changed([](Bytes& em) { em[90] ^= 1; }), 20, RSA_R_BAD_SIGNATURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), m_hash.data(), EVP_sha256(), nullptr,
                                           c.em.data(), c.salt));
    EXPECT_ERRORS({ERR_LIB_RSA, c.reason});
  }
  // A 2049-bit modulus: the first byte stands outside the block and must be zero.
  Rsa odd = modulus_of_bits(2049);
  // 2049 bits need 257 bytes, but the encoded block has 256 and starts at em[1].
  Bytes em(257);
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(odd.get(), em.data(), m_hash.data(), EVP_sha256(),
                                             nullptr, RSA_PSS_SALTLEN_AUTO));
  EXPECT_EQ(em[0], 0);
  em[0] = 1;
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(odd.get(), m_hash.data(), EVP_sha256(), nullptr,
                                         em.data(), RSA_PSS_SALTLEN_AUTO));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_FIRST_OCTET_INVALID});
}

// Encoded with a label and decoded: every digest pair, the largest message and one more.
TEST_F(RsaPadding, OaepEncodeDecode) {
  const Bytes label = {'l', 'a', 'b'};
  for (const EVP_MD* md : kDigests) {
    for (const EVP_MD* mgf1 : {md, EVP_sha1()}) {
      const size_t k = 256;
      // The overhead is the leading zero, the seed, the label hash and the 0x01, so 2h + 2 bytes:
      // 214 message bytes remain with SHA-1 and 126 with SHA-512.
      const size_t max_msg = k - 2 * EVP_MD_size(md) - 2;
      for (size_t len : {size_t{0}, size_t{1}, max_msg}) {
        SCOPED_TRACE(std::to_string(EVP_MD_type(md)) + " " + std::to_string(len));
        const Bytes msg(len, 0x33);
        Bytes block(k), out(k);
        ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), k, msg.data(), len,
                                                    label.data(), label.size(), md, mgf1));
        EXPECT_EQ(block[0], 0);
        size_t out_len;
        // The label is not carried in the block, only its hash is, so the decoder must be given
        // the same label again.
        ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, k, block.data(), k,
                                                      label.data(), label.size(), md, mgf1));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), msg);
      }
      Bytes block(k);
      const Bytes msg(max_msg + 1, 1);
      EXPECT_FALSE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), k, msg.data(), msg.size(),
                                                   nullptr, 0, md, mgf1));
      EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
    }
  }
  // SHA-1 on 1024 bits: up to 128 - 42 = 86 bytes.
  Bytes block(128);
  const Bytes msg86(86, 9), msg87(87, 9);
  EXPECT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 128, msg86.data(), 86, nullptr, 0,
                                              nullptr, nullptr));
  EXPECT_FALSE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 128, msg87.data(), 87, nullptr, 0,
                                               nullptr, nullptr));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE});
  // 129 bytes are one less than the 2 * 64 + 2 that SHA-512 needs with an empty message. The
  // reason therefore names the key size, while a message that is too long for a workable size
  // names the data.
  EXPECT_FALSE(RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 2 * 64 + 1, msg86.data(), 0,
                                               nullptr, 0, EVP_sha512(), nullptr));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL});
}

// Every malformed OAEP block gives the same single error.
TEST_F(RsaPadding, OaepMalformedBlocksShareOneError) {
  const size_t k = 128, h = 20;
  const Bytes msg = {5, 6, 7};
  Bytes good(k);
  // Layout of the 128 bytes: zero at 0, masked seed in 1 to 20, masked DB in 21 to 127. Inside the
  // 107 bytes of DB the label hash takes 0 to 19, zeros follow up to 102, the 0x01 is at 103 and
  // the message at 104 to 106.
  ASSERT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(good.data(), k, msg.data(), msg.size(), nullptr, 0,
                                              nullptr, nullptr));
  // Re-masks a chosen DB (lHash || PS || 01 || M with the seed of `good`).
  auto with_db = [&](std::function<void(Bytes&)> change, uint8_t first = 0) {
    Bytes block = good;
    const size_t db_len = k - h - 1;
    Bytes seed(h), db_mask(db_len), seed_mask(h);
    // Unmasking goes in the reverse order of encoding: the masked DB gives the seed mask, the
    // recovered seed gives the DB mask.
    EXPECT_TRUE(PKCS1_MGF1(seed_mask.data(), h, block.data() + 1 + h, db_len, EVP_sha1()));
    for (size_t i = 0; i < h; i++) seed[i] = block[1 + i] ^ seed_mask[i];
    EXPECT_TRUE(PKCS1_MGF1(db_mask.data(), db_len, seed.data(), h, EVP_sha1()));
    Bytes db(db_len);
    for (size_t i = 0; i < db_len; i++) db[i] = block[1 + h + i] ^ db_mask[i];
    change(db);
    for (size_t i = 0; i < db_len; i++) block[1 + h + i] = db[i] ^ db_mask[i];
    // The seed mask is derived from the masked DB, which has just changed, so it must be computed
    // anew. With the old one the decoder would recover another seed and see a random DB instead of
    // the chosen change.
    EXPECT_TRUE(PKCS1_MGF1(seed_mask.data(), h, block.data() + 1 + h, db_len, EVP_sha1()));
    for (size_t i = 0; i < h; i++) block[1 + i] = seed[i] ^ seed_mask[i];
    block[0] = first;
    return block;
  };
  const Bytes wrong_label = {'x'};
  // In these cases the fault lies in the label, the first byte, the separator, the padding, the
  // label hash or the length. Clearing the 0x01 at 103 makes the message byte 5 the first non-zero
  // byte after the label hash; 2 * h + 1 = 41 is one byte below the minimum.
  const struct {
    const char* name;
    Bytes block;
    Bytes label;
    size_t len;
  } cases[] = {
      {"wrong label", good, wrong_label, k},
      {"first byte", with_db([](Bytes&) {}, 1), {}, k},
      {"no 0x01", with_db([](Bytes& db) { std::fill(db.begin() + h, db.end(), 0); }), {}, k},
      {"0x01 missing before the message",
       with_db([&](Bytes& db) { db[db.size() - msg.size() - 1] = 0; }), {}, k},
      {"stray byte before the 0x01", with_db([](Bytes& db) { db[h + 2] = 0x07; }), {}, k},
      {"lHash changed", with_db([](Bytes& db) { db[0] ^= 1; }), {}, k},
      {"too short", good, {}, 2 * h + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(k);
    size_t out_len;
    EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, k, c.block.data(),
                                                   c.len, c.label.data(), c.label.size(),
                                                   nullptr, nullptr));
    // A reason of its own for any of these cases would tell the caller which check failed, so a
    // change to the decoder must keep them alike.
    EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR});
  }
  // The unchanged block re-masked decodes; a message beyond max_out is refused.
  Bytes out(k);
  size_t out_len;
  // Shows that with_db itself keeps a block valid, so the refusals above come from the changes
  // made to DB or the first byte.
  const Bytes same = with_db([](Bytes&) {});
  EXPECT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, k, same.data(), k, nullptr,
                                                0, nullptr, nullptr));
  EXPECT_EQ(out_len, 3u);
  // The block is well formed and only the limit of 2 is too small for 3 bytes, so this failure has
  // its own reason.
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, 2, same.data(), k,
                                                 nullptr, 0, nullptr, nullptr));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE});
}

// The RFC's OAEP examples and the vectors package's OAEP files with other digests, decrypted by
// the private transform and decoded.
TEST_F(RsaPadding, OaepDecodingOfTheVectorFiles) {
  const std::map<std::string, const EVP_MD*> by_name = {{"sha1", EVP_sha1()},
                                                        {"sha224", EVP_sha224()},
                                                        {"sha256", EVP_sha256()},
                                                        {"sha384", EVP_sha384()},
                                                        {"sha512", EVP_sha512()}};
  std::vector<std::string> files = {"asymmetric/RSA/pkcs-1v2-1d2-vec/oaep-vect.txt"};
  for (const auto& [a, unused_a] : by_name) {
    for (const auto& [b, unused_b] : by_name) {
      // SHA-1 with SHA-1 is covered by the RFC's file already in the list, so 24 of the 25 digest
      // pairs are added here.
      if (a != "sha1" || b != "sha1") {
        files.push_back("asymmetric/RSA/oaep-custom/oaep-" + a + "-" + b + ".txt");
      }
    }
  }
  // The digests of a case: "alg=<name> mgf1=<name>" in its heading, SHA-1 for both without.
  auto digest_named = [&](const std::string& heading, const std::string& key) {
    const auto at = heading.find(key + "=");
    if (at == std::string::npos) return EVP_sha1();
    const auto start = at + key.size() + 1;
    // For "alg=sha256 mgf1=sha1", alg starts at 4 and ends at the space at 10, giving sha256. For
    // mgf1 no space follows, and substr cuts the oversized length at the end of the string, giving
    // sha1. An unknown name makes at() throw.
    return by_name.at(heading.substr(start, heading.find(' ', start) - start));
  };
  size_t count = 0;
  for (const auto& file : files) {
    for (const auto& k : t::read_rsa_vector_keys(file, "OAEP Example")) {
      Rsa rsa = t::make_rsa(k.key);
      const size_t size = RSA_size(rsa.get());
      for (const auto& c : k.cases) {
        SCOPED_TRACE(file + " " + c.name);
        const Bytes& ct = c.values.at("Encryption");
        // The transform and the decoder below are both told size bytes, so the ciphertext must
        // have exactly that length first.
        ASSERT_EQ(ct.size(), size);
        Bytes block(size), out(size);
        ASSERT_TRUE(rsa_private_transform(rsa.get(), block.data(), ct.data(), size));
        size_t out_len;
        ASSERT_TRUE(RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, size, block.data(),
                                                      size, nullptr, 0,
                                                      digest_named(c.name, "alg"),
                                                      digest_named(c.name, "mgf1")));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), c.values.at("Message"));
        count++;
      }
    }
  }
  // A lower bound, so that files read as empty do not let the test pass with nothing decoded.
  EXPECT_GT(count, 100u);
}

// The decoded block is secret: memcheck sees nothing in the OAEP decoder but its declassified
// verdict and, past it, the message's position; a malformed block likewise.
TEST_F(ConstantTimeRsaPadding, OaepDecodeOfASecretBlock) {
  std::map<std::string, Bytes> v;
  for (const auto& [label, value] :
       t::read_labelled_hex("asymmetric/RSA/pkcs-1v2-1d2-vec/oaep-int.txt")) {
    if (!v.count(label)) v[label] = value;
  }
  Bytes good = {0};
  const Bytes& file_em = v["EM = maskedSeed || maskedDB"];
  good.insert(good.end(), file_em.begin(), file_em.end());
  Bytes bad = good;
  // The masked DB starts at 21, so byte 40 covers the last byte of the label hash. The change also
  // alters the seed mask, hence the recovered seed and the whole DB mask, so all of DB comes out
  // garbled.
  bad[40] ^= 1;  // in the masked DB: the label hash no longer matches
  for (const Bytes* em : {&good, &bad}) {
    // A copy is marked secret, which leaves good and bad themselves unmarked.
    Bytes block = *em, out(em->size());
    size_t out_len = 0;
    t::secret(block.data(), block.size());
    const int ok = RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(),
                                                     block.data(), block.size(), nullptr, 0,
                                                     nullptr, nullptr);
    // The output derives from secret bytes, so it is declassified before the comparison below,
    // whose branches memcheck would otherwise report.
    t::declassify(out.data(), out.size());
    EXPECT_EQ(t::declassify(ok), em == &good ? 1 : 0);
    if (ok) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), v["Message to be encrypted"]);
    }
    // The malformed block leaves its decoding error in the queue; it is dropped here, as this test
    // looks at the verdict only.
    ERR_clear_error();
  }
}

}  // namespace
