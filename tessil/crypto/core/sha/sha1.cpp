/*
 * Hashes with SHA-1 by feeding 64-byte blocks to a compression function picked at run time from
 * the processor's features. Initialisation or an imported state fills the context, updates and
 * finalisation go through the shared md32 helpers, and the digest is the five state words stored
 * big-endian. Updates and finalisation both compress through one dispatcher, which asks for the
 * kernel on each call and stores no choice here.
 */
#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/digest/md32_common.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha_rounds.hpp"

TESSIL_BEGIN_NAMESPACE

bool sha1_hw_capable() { return CRYPTO_is_SHAEXT_capable() && CRYPTO_is_SSSE3_capable(); }

bool sha1_avx2_capable() {
  return CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable() && CRYPTO_is_BMI1_capable() &&
         CRYPTO_is_SSSE3_capable();
}

bool sha1_avx_capable() {
  return CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu();
}

// The first test that holds wins, so a processor with both the SHA extensions and AVX2 gets the hw
// kernel.
sha32_block_func sha1_block_impl() {
  if (sha1_hw_capable()) {
    return sha1_block_data_order_hw;
  }
  if (sha1_avx2_capable()) {
    return sha1_block_data_order_avx2;
  }
  if (sha1_avx_capable()) {
    return sha1_block_data_order_avx;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    return sha1_block_data_order_ssse3;
  }
  return sha1_block_data_order_nohw;
}

void sha1_block_data_order(uint32_t* state, const uint8_t* data, size_t num) {
  sha1_block_impl()(state, data, num);
}

// Needs num of at least 1, because the count is tested only after a block has been processed.
void sha1_block_data_order_nohw(uint32_t* state, const uint8_t* data, size_t num) {
  uint32_t wk[80];
  uint32_t w[16];
  do {
    for (size_t t = 0; t < 80; t++) {
      uint32_t x;
      if (t < 16) {
        x = CRYPTO_load_u32_be(data + 4 * t);
      } else {
        // The schedule lives in a ring of 16 words: slot t & 15 still holds word t - 16 until it
        // is overwritten below. At t = 16 the inputs are slots 13, 8, 2 and 0.
        x = CRYPTO_rotl_u32(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      }
      w[t & 15] = x;
      wk[t] = x + sha_detail::kSha1K[t / 20];
    }
    sha_detail::sha1_rounds<4>(state, wk);
    data += SHA_CBLOCK;
  } while (--num != 0);
}

int SHA1_Init(SHA_CTX* sha) {
  std::memset(sha, 0, sizeof(*sha));
  sha->h[0] = 0x67452301;
  sha->h[1] = 0xefcdab89;
  sha->h[2] = 0x98badcfe;
  sha->h[3] = 0x10325476;
  sha->h[4] = 0xc3d2e1f0;
  return 1;
}

int SHA1_Update(SHA_CTX* sha, const void* data, size_t len) {
  crypto_md32_update(sha1_block_data_order, sha->h, sha->data, SHA_CBLOCK, &sha->num, &sha->Nh,
                     &sha->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX* sha) {
  crypto_md32_final(sha1_block_data_order, sha->h, sha->data, SHA_CBLOCK, &sha->num, sha->Nh,
                    sha->Nl, /*is_big_endian=*/1);
  for (size_t i = 0; i < 5; i++) {
    CRYPTO_store_u32_be(out + 4 * i, sha->h[i]);
  }
  return 1;
}

int SHA1_Init_from_state(SHA_CTX* sha, const uint8_t h[SHA1_CHAINING_LENGTH], uint64_t n) {
  if (n % 512 != 0) {
    return 0;
  }
  // Clearing also sets num to 0: an imported state starts on a block boundary with nothing
  // buffered.
  std::memset(sha, 0, sizeof(*sha));
  for (size_t i = 0; i < 5; i++) {
    sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  sha->Nl = static_cast<uint32_t>(n);
  sha->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

int SHA1_get_state(SHA_CTX* ctx, uint8_t out_h[SHA1_CHAINING_LENGTH], uint64_t* out_n) {
  // The low word is enough, since 2^32 is itself a multiple of 512. After 3 bytes Nl is 24 and the
  // export fails.
  if (ctx->Nl % 512 != 0) {
    return 0;
  }
  for (size_t i = 0; i < 5; i++) {
    CRYPTO_store_u32_be(out_h + 4 * i, ctx->h[i]);
  }
  *out_n = static_cast<uint64_t>(ctx->Nh) << 32 | ctx->Nl;
  return 1;
}

TESSIL_END_NAMESPACE
