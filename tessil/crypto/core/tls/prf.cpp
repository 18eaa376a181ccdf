/*
 * Stretches a secret into output of the requested length with chained HMACs. CRYPTO_tls1_prf
 * zeroes the buffer, and each pass of tls1_P_hash XORs its stream into it, so one pass leaves the
 * plain stream and two passes leave the XOR of both. The zeroing therefore has to come before the
 * first pass, and the output must not overlap the secret, label or seeds, which are read after it.
 */
#include "tessil/crypto/core/tls/prf.hpp"

#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// XORs P_hash(secret, label | seed1 | seed2) into `out`.
int tls1_P_hash(uint8_t* out, size_t out_len, const EVP_MD* md, const uint8_t* secret,
                size_t secret_len, const uint8_t* label, size_t label_len, const uint8_t* seed1,
                size_t seed1_len, const uint8_t* seed2, size_t seed2_len) {
  // ctx_init keeps the keyed state, so the key is set up once and copied for each HMAC.
  HMAC_CTX ctx_init, ctx, ctx_spare;
  HMAC_CTX_init(&ctx_init);
  HMAC_CTX_init(&ctx);
  HMAC_CTX_init(&ctx_spare);
  uint8_t a[EVP_MAX_MD_SIZE];
  unsigned a_len = 0;
  const size_t chunk = EVP_MD_size(md);
  auto absorb_seed = [&](HMAC_CTX* c) {
    return HMAC_Update(c, label, label_len) && HMAC_Update(c, seed1, seed1_len) &&
           HMAC_Update(c, seed2, seed2_len);
  };
  int ok = HMAC_Init_ex(&ctx_init, secret, secret_len, md, nullptr) &&
           HMAC_CTX_copy_ex(&ctx, &ctx_init) && absorb_seed(&ctx) && HMAC_Final(&ctx, a, &a_len);
  while (ok) {
    uint8_t block[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // With SHA-256 and 77 bytes wanted, the blocks supply 32, 32 and 13 bytes. The last one skips
    // the spare copy, as no further A(i) is needed.
    ok = HMAC_CTX_copy_ex(&ctx, &ctx_init) && HMAC_Update(&ctx, a, a_len) &&
         (out_len <= chunk || HMAC_CTX_copy_ex(&ctx_spare, &ctx)) && absorb_seed(&ctx) &&
         HMAC_Final(&ctx, block, &len);
    if (ok) {
      TESSIL_CHECK(len == chunk);
      const size_t todo = len < out_len ? len : out_len;
      for (size_t i = 0; i < todo; i++) out[i] ^= block[i];
      out += todo;
      out_len -= todo;
    }
    // Wiped before the break, so a failed round clears it too.
    TESSIL_cleanse(block, sizeof(block));
    if (!ok || out_len == 0) {
      break;
    }
    // A(i+1) = HMAC(secret, A(i)), from the copy taken right after absorbing A(i).
    ok = HMAC_Final(&ctx_spare, a, &a_len);
  }
  TESSIL_cleanse(a, sizeof(a));
  HMAC_CTX_cleanup(&ctx_init);
  HMAC_CTX_cleanup(&ctx);
  HMAC_CTX_cleanup(&ctx_spare);
  return ok;
}

}  // namespace

int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret,
                    size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                    size_t seed1_len, const uint8_t* seed2, size_t seed2_len) {
  if (out_len == 0) {
    return 1;
  }
  tessil_memset(out, 0, out_len);
  const auto* label_bytes = reinterpret_cast<const uint8_t*>(label);
  if (digest == EVP_md5_sha1()) {
    // Two halves that share the middle byte of an odd length.
    const size_t half = secret_len - secret_len / 2;
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, half, label_bytes, label_len, seed1,
                     seed1_len, seed2, seed2_len)) {
      return 0;
    }
    // A 5-byte secret gives half = 3: MD5 took bytes 0-2, and SHA-1 starts at 5 / 2 = 2 and takes
    // bytes 2-4.
    digest = EVP_sha1();
    secret += secret_len / 2;
    secret_len = half;
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label_bytes, label_len, seed1,
                     seed1_len, seed2, seed2_len);
}

TESSIL_END_NAMESPACE
