/*
 * Derives keys in two HMAC steps: one condenses the secret under the salt into a digest-sized key,
 * the other stretches that key over the info to the requested length. HKDF chains both through a
 * stack buffer that it wipes whatever the outcome. A failing step queues its own error and returns
 * 0, which HKDF passes on.
 */
#include "tessil/crypto/core/hkdf/hkdf.hpp"

#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len) {
  // An empty salt is the empty HMAC key: HashLen zero bytes once padded to the block.
  unsigned len;
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == nullptr) {
    TESSIL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    return 0;
  }
  *out_len = len;
  return 1;
}

int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len) {
  const size_t digest_len = EVP_MD_size(digest);
  uint8_t previous[EVP_MAX_MD_SIZE];
  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  int ok = 0;
  if (digest_len != 0) {
    // The first test catches a wrapped sum: SIZE_MAX + 32 becomes 31, which would count as 0
    // blocks and pass. The second keeps the one-byte counter within 255: for a 32-byte digest,
    // 8160 bytes pass and 8161 need 256 blocks.
    if (out_len + digest_len < out_len || (out_len + digest_len - 1) / digest_len > 255) {
      TESSIL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
      return 0;
    }
    const size_t n = (out_len + digest_len - 1) / digest_len;
    ok = HMAC_Init_ex(&hmac, prk, prk_len, digest, nullptr);
    size_t done = 0;
    for (size_t i = 0; ok && i < n; i++) {
      const uint8_t counter = static_cast<uint8_t>(i + 1);
      unsigned len = 0;
      // Block 1 runs straight on the fresh key; later blocks rewind to that key with a null-key
      // init and feed the previous block first.
      ok = (i == 0 || (HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr) &&
                       HMAC_Update(&hmac, previous, digest_len))) &&
           HMAC_Update(&hmac, info, info_len) && HMAC_Update(&hmac, &counter, 1) &&
           HMAC_Final(&hmac, previous, &len) && len == digest_len;
      if (ok) {
        // The last block may be cut: 40 bytes from a 32-byte digest take 32, then 8.
        const size_t todo = digest_len < out_len - done ? digest_len : out_len - done;
        tessil_memcpy(out_key + done, previous, todo);
        done += todo;
      }
    }
  }
  TESSIL_cleanse(previous, sizeof(previous));
  HMAC_CTX_cleanup(&hmac);
  if (!ok) {
    TESSIL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    tessil_memset(out_key, 0, out_len);
    return 0;
  }
  return 1;
}

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len) {
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len;
  const int ok = HKDF_extract(prk, &prk_len, digest, secret, secret_len, salt, salt_len) &&
                 HKDF_expand(out_key, out_len, digest, prk, prk_len, info, info_len);
  TESSIL_cleanse(prk, sizeof(prk));
  return ok;
}

TESSIL_END_NAMESPACE
