// The message encodings of RSA: PKCS#1 v1.5 block types 1 and 2, no padding, MGF1, EMSA-PSS
// and EME-OAEP (RFC 8017). The block type 2 and OAEP decoders see secret plaintext and run in
// constant time up to their single verdict.

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Builds and checks the key-sized blocks that carry a digest or message through the RSA operation.
// The encoders fill the caller's buffer in place, and the decoders strip the padding and copy out
// the payload, or for PSS give only a verdict. PSS and OAEP share PKCS1_MGF1 as their mask
// generator, and both PSS directions hash through pss_hash, so a change to either helper must suit
// encoder and decoder together. The functions keep no state between calls. A decoder writes the
// output and its length only once the padding checks and the max_out check have passed.
TESSIL_BEGIN_NAMESPACE

namespace {

// The fixed start of the PSS hash input.
constexpr uint8_t kPSSZeroes[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// A type 1 block needs 00 01, eight 0xFF bytes and the 00 separator.
constexpr size_t kPkcs1Overhead = 11;
constexpr size_t kPkcs1MinPadding = 8;

// Hash(8 zero bytes || mHash || salt) into out.
int pss_hash(uint8_t* out, const EVP_MD* md, const uint8_t* m_hash, const uint8_t* salt,
             size_t salt_len) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // m_hash must hold EVP_MD_size(md) bytes, since its length is taken from md and not passed in.
  // The chain stops at the first failing step, and the cleanup below runs either way.
  const int ok = EVP_DigestInit_ex(&ctx, md, nullptr) &&
                 EVP_DigestUpdate(&ctx, kPSSZeroes, sizeof(kPSSZeroes)) &&
                 EVP_DigestUpdate(&ctx, m_hash, EVP_MD_size(md)) &&
                 EVP_DigestUpdate(&ctx, salt, salt_len) &&
                 EVP_DigestFinal_ex(&ctx, out, nullptr);
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

// An all-ones mask when the byte is zero.
crypto_word_t byte_is_zero(uint8_t b) { return constant_time_is_zero_w(b); }
// The same kind of mask for equality: all ones when the bytes match, zero otherwise, ready to be
// combined with & and ~ instead of a branch.
crypto_word_t byte_eq(uint8_t a, uint8_t b) { return constant_time_eq_w(a, b); }

}  // namespace

// Fills all of to as 00 01, FF bytes, 00, payload. With to_len 256 and from_len 51 the padding is
// 202 bytes, the separator sits at index 204 and the payload takes 205 to 255.
int RSA_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from,
                                 size_t from_len) {
  if (to_len < kPkcs1Overhead) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  // The first check keeps this subtraction from wrapping. It also guarantees the minimum padding:
  // at the limit, to_len 256 and from_len 245, exactly eight FF bytes remain.
  if (from_len > to_len - kPkcs1Overhead) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  to[0] = 0x00;
  to[1] = 0x01;
  const size_t padding_len = to_len - from_len - 3;
  std::memset(to + 2, 0xff, padding_len);
  to[2 + padding_len] = 0x00;
  tessil_memcpy(to + 3 + padding_len, from, from_len);
  return 1;
}

int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len) {
  // Signatures are public: this runs in variable time.
  if (from_len < 2) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from[0] != 0x00 || from[1] != 0x01) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t separator = 2;
  for (; separator < from_len; separator++) {
    // The first zero byte ends the padding, so zeros inside the payload do no harm. A byte that is
    // neither FF nor 00 ends the scan with an error.
    if (from[separator] == 0x00) {
      break;
    }
    if (from[separator] != 0xff) {
      TESSIL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
      return 0;
    }
  }
  if (separator == from_len) {
    TESSIL_PUT_ERROR(RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  // The separator's index counts the two header bytes too, so eight padding bytes put it at index
  // 10 at the earliest.
  if (separator < 2 + kPkcs1MinPadding) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  const size_t payload_len = from_len - separator - 1;
  if (payload_len > max_out) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  tessil_memcpy(out, from + separator + 1, payload_len);
  *out_len = payload_len;
  return 1;
}

// Adds nothing, so the input must fill the block exactly. Shorter input is refused, not extended
// with zeros.
int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  if (from_len > to_len) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (from_len < to_len) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  tessil_memcpy(to, from, from_len);
  return 1;
}

// Hashes seed || counter for counter 0, 1, 2 and so on, and joins the digests until len bytes are
// written. For len 95 and a 32-byte digest the rounds give 32, 32 and 31 bytes. A len of 0
// succeeds without hashing.
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md) {
  const size_t md_len = EVP_MD_size(md);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ok = 1;
  for (uint32_t i = 0; ok && len > 0; i++) {
    uint8_t counter[4];
    // The counter enters the hash as four big-endian bytes on every platform; another byte order
    // would give a different mask from the second block on.
    CRYPTO_store_u32_be(counter, i);
    uint8_t digest[EVP_MAX_MD_SIZE];
    ok = EVP_DigestInit_ex(&ctx, md, nullptr) && EVP_DigestUpdate(&ctx, seed, seed_len) &&
         EVP_DigestUpdate(&ctx, counter, sizeof(counter)) &&
         EVP_DigestFinal_ex(&ctx, digest, nullptr);
    if (ok) {
      const size_t take = len < md_len ? len : md_len;
      std::memcpy(out, digest, take);
      out += take;
      len -= take;
    }
    // In OAEP this block masks secret data, so its stack copy is wiped each round, after a failed
    // hash as well.
    TESSIL_cleanse(digest, sizeof(digest));
  }
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

// Writes the encoded message into EM, which needs RSA_size(rsa) bytes, from an mHash of
// EVP_MD_size(Hash) bytes. The layout is maskedDB || H || BC.
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash,
                                   const EVP_MD* Hash, const EVP_MD* mgf1Hash,
                                   int sLenRequested) {
  if (mgf1Hash == nullptr) {
    mgf1Hash = Hash;
  }
  // Without this test a zero modulus would make BN_num_bits(rsa->n) - 1 wrap.
  if (rsa->n == nullptr || BN_is_zero(rsa->n)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  const size_t hLen = EVP_MD_size(Hash);
  // The encoded message has one bit fewer than n, which keeps its value below n. MSBits is how
  // many bits of the top byte it uses: 7 for a 1024-bit key. For a 1025-bit key it is 0, so the
  // first of the 129 bytes is set to zero and the encoding uses the other 128.
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  if (MSBits == 0) {
    *EM++ = 0;
    emLen--;
  }
  // Room for the hash, the 0x01 and the 0xbc is the least that works. The later subtractions of
  // hLen + 2 rely on this check not to wrap.
  if (emLen < hLen + 2) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  size_t sLen;
  if (sLenRequested == RSA_PSS_SALTLEN_DIGEST) {
    sLen = hLen;
  } else if (sLenRequested == RSA_PSS_SALTLEN_AUTO) {
    // The longest salt that fits, leaving no zero padding: 94 bytes for emLen 128 and a 32-byte
    // hash.
    sLen = emLen - hLen - 2;
  } else if (sLenRequested < 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  } else {
    sLen = static_cast<size_t>(sLenRequested);
  }
  if (sLen > emLen - hLen - 2) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  uint8_t* salt = nullptr;
  if (sLen > 0) {
    salt = static_cast<uint8_t*>(TESSIL_malloc(sLen));
    if (salt == nullptr) {
      return 0;
    }
    RAND_bytes(salt, sLen);
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  uint8_t* H = EM + maskedDBLen;
  int ret = 0;
  // H has to be complete first because it seeds the mask. The mask goes straight into EM: the zero
  // padding XORed with it is the mask itself, so only the 0x01 and the salt still need XORing.
  // With emLen 128, hLen 32 and sLen 32, the 0x01 lands at index 62, the salt at 63 to 94 and H at
  // 95 to 126.
  if (pss_hash(H, Hash, mHash, salt, sLen) && PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash)) {
    // DB = PS || 0x01 || salt, with the mask already in place.
    uint8_t* p = EM + emLen - sLen - hLen - 2;
    *p++ ^= 0x01;
    for (size_t i = 0; i < sLen; i++) {
      *p++ ^= salt[i];
    }
    if (MSBits != 0) {
      // Clears the bits above the encoded length, which the mask has filled at random. With MSBits
      // 7 the byte is ANDed with 0x7f.
      EM[0] &= 0xff >> (8 - MSBits);
    }
    EM[emLen - 1] = 0xbc;
    ret = 1;
  }
  TESSIL_free(salt);
  return ret;
}

// Undoes the encoding and recomputes H from mHash and the recovered salt. EM must hold
// RSA_size(rsa) bytes and the key must have n.
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash,
                              const EVP_MD* mgf1Hash, const uint8_t* EM, int sLen) {
  if (mgf1Hash == nullptr) {
    mgf1Hash = Hash;
  }
  const size_t hLen = EVP_MD_size(Hash);
  // Signatures are public: this runs in variable time.
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = static_cast<int>(hLen);
  } else if (sLen < RSA_PSS_SALTLEN_AUTO) {
    TESSIL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  // The bits the encoder clears must be zero here. With MSBits 7 the mask is 0x80 and tests one
  // bit; with MSBits 0 it is 0xff and the whole extra byte must be zero before it is skipped.
  if ((EM[0] & (0xff << MSBits) & 0xff) != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  // Comes before any index or length is derived from emLen, so none of them can wrap. A negative
  // sLen at this point sets no demand on the salt length.
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + static_cast<size_t>(sLen) + 2)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    TESSIL_PUT_ERROR(RSA, RSA_R_LAST_OCTET_INVALID);
    return 0;
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t* H = EM + maskedDBLen;
  auto* DB = static_cast<uint8_t*>(TESSIL_malloc(maskedDBLen));
  if (DB == nullptr) {
    return 0;
  }
  int ret = 0;
  if (!PKCS1_MGF1(DB, maskedDBLen, H, hLen, mgf1Hash)) {
    goto err;
  }
  for (size_t i = 0; i < maskedDBLen; i++) {
    DB[i] ^= EM[i];
  }
  if (MSBits != 0) {
    // The encoder cleared these bits after masking, so unmasking leaves mask bits in them. They
    // must go before the scan for the first nonzero byte.
    DB[0] &= 0xff >> (8 - MSBits);
  }
  {
    // The braces keep these initialised variables out of reach of the earlier goto err, which C++
    // does not let jump past an initialisation into their scope.
    size_t i = 0;
    // Stops at the last byte at the latest, so DB[i] stays in bounds. If DB is zero throughout,
    // that last byte fails the 0x01 test.
    while (DB[i] == 0 && i < maskedDBLen - 1) {
      i++;
    }
    if (DB[i] != 0x01) {
      TESSIL_PUT_ERROR(RSA, RSA_R_SLEN_RECOVERY_FAILED);
      goto err;
    }
    // Whatever follows the 0x01 is the salt: with maskedDBLen 95 and the 0x01 at index 62, 32
    // bytes. Zero is possible.
    const size_t salt_len = maskedDBLen - i - 1;
    if (sLen >= 0 && salt_len != static_cast<size_t>(sLen)) {
      TESSIL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
      goto err;
    }
    uint8_t H_[EVP_MAX_MD_SIZE];
    if (!pss_hash(H_, Hash, mHash, DB + i + 1, salt_len)) {
      goto err;
    }
    if (std::memcmp(H_, H, hLen) != 0) {
      TESSIL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
      goto err;
    }
  }
  ret = 1;
err:
  TESSIL_free(DB);
  return ret;
}

// Lays out 00 || seed || DB in to and masks both parts in place. For to_len 128 and SHA-1 (20
// bytes), DB is 107 bytes and the longest message 86.
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from,
                                    size_t from_len, const uint8_t* param, size_t param_len,
                                    const EVP_MD* md, const EVP_MD* mgf1md) {
  if (md == nullptr) {
    md = EVP_sha1();
  }
  if (mgf1md == nullptr) {
    mgf1md = md;
  }
  const size_t mdlen = EVP_MD_size(md);
  if (to_len < 2 * mdlen + 2) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const size_t emlen = to_len - 1;
  if (from_len > emlen - 2 * mdlen - 1) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  uint8_t* seed = to + 1;
  uint8_t* db = to + mdlen + 1;
  const size_t dblen = emlen - mdlen;
  // DB = lHash || PS || 0x01 || message.
  if (!EVP_Digest(param, param_len, db, nullptr, md, nullptr)) {
    return 0;
  }
  // The zeros fill the gap between the label hash and the 0x01. A 10-byte message in a 107-byte DB
  // gets 76 of them, the 0x01 at index 96 and the message from 97.
  std::memset(db + mdlen, 0, dblen - from_len - mdlen - 1);
  db[dblen - from_len - 1] = 0x01;
  tessil_memcpy(db + dblen - from_len, from, from_len);
  RAND_bytes(seed, mdlen);

  auto* dbmask = static_cast<uint8_t*>(TESSIL_malloc(dblen));
  if (dbmask == nullptr) {
    return 0;
  }
  int ret = 0;
  // The order matters: DB is masked from the clear seed, then the seed from the masked DB. The
  // decoder can only start from the masked DB, so it runs the two steps in reverse.
  if (PKCS1_MGF1(dbmask, dblen, seed, mdlen, mgf1md)) {
    for (size_t i = 0; i < dblen; i++) {
      db[i] ^= dbmask[i];
    }
    uint8_t seedmask[EVP_MAX_MD_SIZE];
    if (PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1md)) {
      for (size_t i = 0; i < mdlen; i++) {
        seed[i] ^= seedmask[i];
      }
      ret = 1;
    }
  }
  TESSIL_free(dbmask);
  return ret;
}

// Recovers the seed from the masked DB, then DB from the seed, and judges the leading byte, the
// label hash and the padding together. The label, md and mgf1md must be those used to encode.
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out,
                                      const uint8_t* from, size_t from_len,
                                      const uint8_t* param, size_t param_len, const EVP_MD* md,
                                      const EVP_MD* mgf1md) {
  if (md == nullptr) {
    md = EVP_sha1();
  }
  if (mgf1md == nullptr) {
    mgf1md = md;
  }
  const size_t mdlen = EVP_MD_size(md);
  // The lengths are public; the contents are the secret plaintext.
  if (from_len < 2 * mdlen + 2) {
    TESSIL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  const size_t dblen = from_len - mdlen - 1;
  auto* db = static_cast<uint8_t*>(TESSIL_malloc(dblen));
  if (db == nullptr) {
    return 0;
  }
  int ret = 0;
  const uint8_t* masked_seed = from + 1;
  const uint8_t* masked_db = from + 1 + mdlen;
  uint8_t seed[EVP_MAX_MD_SIZE];
  uint8_t phash[EVP_MAX_MD_SIZE];
  if (!PKCS1_MGF1(seed, mdlen, masked_db, dblen, mgf1md)) {
    goto err;
  }
  for (size_t i = 0; i < mdlen; i++) {
    seed[i] ^= masked_seed[i];
  }
  if (!PKCS1_MGF1(db, dblen, seed, mdlen, mgf1md)) {
    goto err;
  }
  for (size_t i = 0; i < dblen; i++) {
    db[i] ^= masked_db[i];
  }
  if (!EVP_Digest(param, param_len, phash, nullptr, md, nullptr)) {
    goto err;
  }
  {
    // Collects failures in a mask instead of returning, so a wrong first byte or label hash still
    // goes through the whole scan and ends in the same error.
    crypto_word_t good = byte_is_zero(from[0]) &
                         constant_time_is_zero_w(static_cast<crypto_word_t>(
                             static_cast<unsigned>(CRYPTO_memcmp(db, phash, mdlen))));
    // One pass over PS || 0x01 || message: find the first 0x01 while only zeros came before it.
    crypto_word_t looking = ~crypto_word_t{0};
    crypto_word_t one_index = 0;
    for (size_t i = mdlen; i < dblen; i++) {
      const crypto_word_t equals1 = byte_eq(db[i], 0x01);
      const crypto_word_t equals0 = byte_is_zero(db[i]);
      // Takes the index at the first 0x01 only. Later ones, inside the message, find looking
      // already zero and change nothing.
      one_index = constant_time_select_w(looking & equals1, i, one_index);
      looking &= ~equals1;
      // Since looking was updated just before, the 0x01 itself is not counted as a bad byte. Any
      // other nonzero byte ahead of it clears good.
      good &= ~(looking & ~equals0);
    }
    // If looking is still set, no 0x01 was found and one_index means nothing.
    good &= ~looking;
    bn_declassify(&good, sizeof(good));
    if (!good) {
      TESSIL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
      goto err;
    }
    // Past the verdict the message length is the caller's result.
    bn_declassify(&one_index, sizeof(one_index));
    // With dblen 107 and the 0x01 at index 96, the message is 10 bytes.
    const size_t msg_len = dblen - one_index - 1;
    if (msg_len > max_out) {
      TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
      goto err;
    }
    tessil_memcpy(out, db + one_index + 1, msg_len);
    *out_len = msg_len;
    ret = 1;
  }
err:
  TESSIL_cleanse(seed, sizeof(seed));
  TESSIL_free(db);
  return ret;
}

namespace {

// Random bytes none of which is zero: every zero byte is drawn again until it is not.
int rand_nonzero(uint8_t* out, size_t len) {
  if (!RAND_bytes(out, len)) {
    return 0;
  }
  for (size_t i = 0; i < len; i++) {
    // The decoder takes the first zero after the header as the separator, so a zero in the padding
    // would cut it short. Drawing again keeps the values 1 to 255 equally likely.
    while (out[i] == 0) {
      if (!RAND_bytes(out + i, 1)) {
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

int rsa_padding_add_PKCS1_type_2(uint8_t* to, size_t to_len, const uint8_t* from,
                                 size_t from_len) {
  if (to_len < kPkcs1Overhead) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (from_len > to_len - kPkcs1Overhead) {
    TESSIL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  // For to_len 128 and from_len 48 this is 77 random bytes, with the separator at index 79 and the
  // message from 80.
  const size_t padding_len = to_len - from_len - 3;
  to[0] = 0x00;
  to[1] = 0x02;
  if (!rand_nonzero(to + 2, padding_len)) {
    return 0;
  }
  to[2 + padding_len] = 0x00;
  tessil_memcpy(to + 3 + padding_len, from, from_len);
  return 1;
}

int rsa_padding_check_PKCS1_type_2(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len) {
  if (from_len == 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  // The length is public (the key size); the contents are the secret plaintext.
  if (from_len < kPkcs1Overhead) {
    TESSIL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const crypto_word_t first_ok = byte_is_zero(from[0]);
  const crypto_word_t second_ok = byte_eq(from[1], 0x02);
  // One pass: the index of the first zero byte after the header.
  crypto_word_t looking = ~crypto_word_t{0};
  crypto_word_t zero_index = 0;
  for (size_t i = 2; i < from_len; i++) {
    const crypto_word_t equals0 = byte_is_zero(from[i]);
    // Remembers the first zero only; zeros in the message come after looking is cleared. With no
    // zero at all the index stays 0 and looking stays set, which the verdict rejects.
    zero_index = constant_time_select_w(looking & equals0, i, zero_index);
    looking &= ~equals0;
  }
  // At least eight padding bytes: the separator sits at index 10 or later.
  crypto_word_t good = first_ok & second_ok & ~looking &
                       ~constant_time_lt_w(zero_index, 2 + kPkcs1MinPadding);
  bn_declassify(&good, sizeof(good));
  if (!good) {
    TESSIL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  // Past the verdict the message length is the caller's result.
  bn_declassify(&zero_index, sizeof(zero_index));
  // A separator at index 79 of 128 bytes leaves 48. The separator may also be the last byte, which
  // gives an empty message.
  const size_t msg_len = from_len - zero_index - 1;
  if (msg_len > max_out) {
    // Reports the same error as a malformed block, so the error code does not tell the two cases
    // apart.
    TESSIL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  tessil_memcpy(out, from + zero_index + 1, msg_len);
  *out_len = msg_len;
  return 1;
}

TESSIL_END_NAMESPACE
