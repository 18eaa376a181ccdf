// X25519 and Ed25519 over byte strings: clamping, the hash inputs with their domain-separation
// prefix, the range check of S and the comparisons. The arithmetic is the glue's.

#include "tessil/crypto/curve25519/curve25519.hpp"

#include <cstdlib>

#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/curve25519/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The domain-separation prefix: the text, the flag, the length and the context.
constexpr char kDom2Text[] = "SigEd25519 no Ed25519 collisions";
// The minus one drops the terminating NUL, which is not part of the prefix.
constexpr size_t kDom2TextLen = sizeof(kDom2Text) - 1;
// 32 bytes of text, the flag byte, the length byte and up to 255 bytes of context: 289.
constexpr size_t kDom2MaxLen = kDom2TextLen + 2 + ED25519_MAX_CONTEXT_LEN;
static_assert(kDom2TextLen == 32 && kDom2MaxLen == 289);

// The group order L as four words, most significant first.
constexpr uint64_t kOrderWords[4] = {0x1000000000000000, 0, 0x14def9dea2f79cd6,
                                     0x5812631a5cf5d3ed};

// Clearing bits 0-2 makes the scalar a multiple of 8, the cofactor; bit 255 is cleared and bit 254
// set, so the top bit is at a fixed place. A last byte of 0x2a becomes 0x6a. Bytes past 31 are not
// touched, so a 64-byte hash can be passed too.
void clamp_x25519(uint8_t scalar[32]) {
  scalar[0] &= 0xf8;
  scalar[31] = static_cast<uint8_t>((scalar[31] & 0x7f) | 0x40);
}

// Builds the prefix of `alg` in the zero-filled `dom2`; 0 with the errors queued when the context
// does not suit the form. Another algorithm value ends the process.
int build_dom2(ed25519_algorithm_t alg, const uint8_t* ctx, size_t ctx_len,
               uint8_t dom2[kDom2MaxLen], size_t* dom2_len) {
  // The length starts at 0 and is set only at the very end, so the plain form and the refused
  // contexts report an empty prefix.
  std::memset(dom2, 0, kDom2MaxLen);
  *dom2_len = 0;
  uint8_t flag;
  switch (alg) {
    case ED25519_ALG:
      // Refused rather than ignored: the plain form has no prefix to carry a context, so the
      // signature would not depend on it.
      if (ctx_len != 0) {
        TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
        return 0;
      }
      return 1;
    case ED25519CTX_ALG:
      if (ctx_len == 0) {
        TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
        return 0;
      }
      flag = 0;
      break;
    case ED25519PH_ALG:
      flag = 1;
      break;
    default:
      std::abort();
  }
  std::memcpy(dom2, kDom2Text, kDom2TextLen);
  dom2[kDom2TextLen] = flag;
  // The cast is exact only up to 255; a longer context is refused below, before the prefix length
  // is handed out.
  dom2[kDom2TextLen + 1] = static_cast<uint8_t>(ctx_len);
  if (ctx_len != 0) {
    // The null check comes before the length check, so a null context that is also too long queues
    // the null-parameter pair.
    if (ctx == nullptr) {
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
      return 0;
    }
    if (ctx_len > ED25519_MAX_CONTEXT_LEN) {
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
      return 0;
    }
    std::memcpy(dom2 + kDom2TextLen + 2, ctx, ctx_len);
  }
  *dom2_len = kDom2TextLen + 2 + ctx_len;
  return 1;
}

// Whether the 32 little-endian bytes of S are a scalar below L (public data: may branch).
bool s_in_range(const uint8_t S[32]) {
  // L is below 2^253, so a scalar with any of bits 253-255 set is out of range at once.
  if ((S[31] & 0xe0) != 0) {
    return false;
  }
  // Goes from the most significant word (bytes 24-31) down, and the first difference decides. For
  // S = L - 1 the first three words are equal and the last, ending in d3ec, is below the one
  // ending in d3ed.
  for (size_t i = 0; i < 4; i++) {
    const uint64_t word = CRYPTO_load_u64_le(S + 8 * (3 - i));
    if (word != kOrderWords[i]) {
      return word < kOrderWords[i];
    }
  }
  return false;  // S = L
}

}  // namespace

void ed25519_sha512(uint8_t out[64], const void* input1, size_t len1, const void* input2,
                    size_t len2, const void* input3, size_t len3, const void* input4,
                    size_t len4) {
  SHA512_CTX sha;
  SHA512_Init(&sha);
  // The first two inputs are passed on even when empty, as the prefix is in plain signing.
  SHA512_Update(&sha, input1, len1);
  SHA512_Update(&sha, input2, len2);
  if (len3 != 0) {
    SHA512_Update(&sha, input3, len3);
  }
  if (len4 != 0) {
    SHA512_Update(&sha, input4, len4);
  }
  SHA512_Final(out, &sha);
  // When signing derives its nonce, this state has absorbed the secret half of the hashed seed.
  TESSIL_cleanse(&sha, sizeof sha);
}

int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) {
  uint8_t scalar[32];
  // Clamping a copy leaves the caller's key as it was, and lets the output share the key's buffer.
  std::memcpy(scalar, private_key, 32);
  clamp_x25519(scalar);
  x25519_scalar_mult_generic_wylt_bignum(out_shared_key, scalar, peer_public_value);
  TESSIL_cleanse(scalar, sizeof scalar);
  static const uint8_t kZeros[32] = {0};
  // The verdict is computed without a branch. A zero secret sets bit 0 of is_zero, so the result
  // is 0; a non-zero secret clears it and gives 1.
  const crypto_word_t is_zero = constant_time_is_zero_w(
      static_cast<crypto_word_t>(CRYPTO_memcmp(kZeros, out_shared_key, 32)));
  return static_cast<int>(~is_zero & 1);
}

void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  uint8_t scalar[32];
  std::memcpy(scalar, private_key, 32);
  // The same clamping as in X25519, so the public value and the shared secrets belong to one
  // scalar.
  clamp_x25519(scalar);
  x25519_public_from_private_wylt_bignum(out_public_value, scalar);
  TESSIL_cleanse(scalar, sizeof scalar);
}

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  RAND_bytes(out_private_key, 32);
  // The stored form is never the clamped one; every use clamps it.
  out_private_key[0] |= 0x07;
  // Byte 31 keeps its low six bits: 0xff becomes 0xbf and 0x40 becomes 0x80. Clamping overrides
  // the five bits fixed here, so they do not affect the public value.
  out_private_key[31] = static_cast<uint8_t>((out_private_key[31] & ~0x40) | 0x80);
  X25519_public_from_private(out_public_value, out_private_key);
}

void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) {
  uint8_t az[64];
  SHA512(seed, 32, az);
  // The low half of the hash becomes the secret scalar. The high half, which signing uses for the
  // nonce, is not needed here and is wiped with the rest.
  clamp_x25519(az);
  ed25519_public_key_from_hashed_seed_wylt_bignum(out_public_key, az);
  TESSIL_cleanse(az, sizeof az);
  // memmove allows the seed to lie already at the start of out_private_key.
  std::memmove(out_private_key, seed, 32);
  std::memcpy(out_private_key + 32, out_public_key, 32);
}

int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  uint8_t seed[32];
  RAND_bytes(seed, sizeof seed);
  ED25519_keypair_from_seed(out_public_key, out_private_key, seed);
  TESSIL_cleanse(seed, sizeof seed);
  return 1;
}

int ed25519_sign_internal(ed25519_algorithm_t alg, uint8_t out_sig[64], const uint8_t* message,
                          size_t message_len, const uint8_t private_key[64], const uint8_t* ctx,
                          size_t ctx_len) {
  // In the pre-hash form the message is the digest itself, so no other length can be right.
  if (alg == ED25519PH_ALG && message_len != ED25519PH_DIGEST_LEN) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
    return 0;
  }
  uint8_t dom2[kDom2MaxLen];
  size_t dom2_len;
  if (!build_dom2(alg, ctx, ctx_len, dom2, &dom2_len)) {
    return 0;
  }

  uint8_t az[64];
  SHA512(private_key, 32, az);
  // Gives the same result as clamp_x25519, since bit 6 is set afterwards either way; signing must
  // use the scalar the public key was made from.
  az[0] &= 0xf8;
  az[31] = static_cast<uint8_t>((az[31] & 0x3f) | 0x40);

  // The public half enters the hash of every signature: one that is not the seed's would let
  // two signatures of one message give away the secret scalar. It is recomputed and compared.
  uint8_t public_key[32];
  ed25519_public_key_from_hashed_seed_wylt_bignum(public_key, az);
  if (CRYPTO_memcmp(public_key, private_key + 32, 32) != 0) {
    TESSIL_cleanse(az, sizeof az);
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }

  uint8_t r[64];
  // The nonce is the hash of the prefix, the secret high half and the message. It needs no random
  // source, and the same inputs give the same signature. All 64 bytes go on to the signing
  // routine.
  ed25519_sha512(r, dom2, dom2_len, az + 32, 32, message, message_len, nullptr, 0);
  ed25519_sign_wylt_bignum(out_sig, r, az, public_key, message, message_len, dom2, dom2_len);
  TESSIL_cleanse(az, sizeof az);
  TESSIL_cleanse(r, sizeof r);
  return 1;
}

int ed25519_verify_internal(ed25519_algorithm_t alg, const uint8_t* message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* ctx, size_t ctx_len) {
  if (alg == ED25519PH_ALG && message_len != ED25519PH_DIGEST_LEN) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_CRYPTO_LIB);
    return 0;
  }
  // The range check, the arithmetic and the final comparison all read this one copy.
  uint8_t sig[64];
  std::memcpy(sig, signature, 64);
  // Without this check S + L would verify as well as S, because adding L does not change [S]B. It
  // runs before the context checks, so a bad S returns 0 with nothing queued even if the context
  // is wrong too.
  if (!s_in_range(sig + 32)) {
    return 0;
  }
  uint8_t dom2[kDom2MaxLen];
  size_t dom2_len;
  if (!build_dom2(alg, ctx, ctx_len, dom2, &dom2_len)) {
    return 0;
  }
  uint8_t R_computed[32];
  // R is recomputed and compared as bytes, never decoded from the signature, so another encoding
  // of the same point does not pass. If the routine fails, R_computed is not read.
  return ed25519_verify_wylt_bignum(R_computed, public_key, sig, sig + 32, message, message_len,
                                    dom2, dom2_len) &&
         CRYPTO_memcmp(R_computed, sig, 32) == 0;
}

int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                              const uint8_t private_key[64]) {
  // Length 0 is the one context length the plain form accepts; the hash then gets no prefix.
  return ed25519_sign_internal(ED25519_ALG, out_sig, message, message_len, private_key, nullptr,
                               0);
}
int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                 const uint8_t private_key[64]) {
  return ED25519_sign_no_self_test(out_sig, message, message_len, private_key);
}

int ED25519_verify_no_self_test(const uint8_t* message, size_t message_len,
                                const uint8_t signature[64], const uint8_t public_key[32]) {
  return ed25519_verify_internal(ED25519_ALG, message, message_len, signature, public_key,
                                 nullptr, 0);
}
int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
  return ED25519_verify_no_self_test(message, message_len, signature, public_key);
}

int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64],
                                       const uint8_t private_key[64], const uint8_t* context,
                                       size_t context_len) {
  // The digest length is fixed here, so the length check cannot fail on this path; what can be
  // refused is the context or the private key.
  return ed25519_sign_internal(ED25519PH_ALG, out_sig, digest, ED25519PH_DIGEST_LEN, private_key,
                               context, context_len);
}
int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                          const uint8_t private_key[64], const uint8_t* context,
                          size_t context_len) {
  return ED25519ph_sign_digest_no_self_test(out_sig, digest, private_key, context, context_len);
}

int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t* context,
                                         size_t context_len) {
  // The caller must have hashed the message with SHA-512 already; the 64 bytes are taken as they
  // are.
  return ed25519_verify_internal(ED25519PH_ALG, digest, ED25519PH_DIGEST_LEN, signature,
                                 public_key, context, context_len);
}
int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t* context,
                            size_t context_len) {
  return ED25519ph_verify_digest_no_self_test(digest, signature, public_key, context,
                                              context_len);
}

TESSIL_END_NAMESPACE
