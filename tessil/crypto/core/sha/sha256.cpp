/*
 * Computes SHA-256 and SHA-224 over one context type and one compression function; the two differ
 * in their initial words and in the digest length kept in md_len. Data passes through the shared
 * md32 helpers to a dispatcher that picks a kernel by processor features. Finalisation compares
 * md_len with the length the caller asked for, so a context has to be finished by the variant that
 * set it up. The chaining state can be exported and imported between whole blocks.
 */
#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/digest/md32_common.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha_rounds.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

bool sha256_hw_capable() { return CRYPTO_is_SHAEXT_capable(); }

bool sha256_avx_capable() {
  return CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu();
}

// Tested in order of preference. An AVX processor that is not from Intel fails the second test and
// falls through to the SSSE3 kernel.
sha32_block_func sha256_block_impl() {
  if (sha256_hw_capable()) {
    return sha256_block_data_order_hw;
  }
  if (sha256_avx_capable()) {
    return sha256_block_data_order_avx;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    return sha256_block_data_order_ssse3;
  }
  return sha256_block_data_order_nohw;
}

void sha256_block_data_order(uint32_t* state, const uint8_t* data, size_t num) {
  sha256_block_impl()(state, data, num);
}

// Needs num of at least 1, as the loop tests the count after each block.
void sha256_block_data_order_nohw(uint32_t* state, const uint8_t* data, size_t num) {
  do {
    sha_detail::sha2_block_fused(state, data);
    data += SHA256_CBLOCK;
  } while (--num != 0);
}

namespace {

// Taking the table by reference to an array keeps its size, so sizeof(iv) is 32 bytes and not that
// of a pointer.
void sha256_init_common(SHA256_CTX* sha, const uint32_t (&iv)[8], unsigned md_len) {
  std::memset(sha, 0, sizeof(*sha));
  std::memcpy(sha->h, iv, sizeof(iv));
  sha->md_len = md_len;
}

constexpr uint32_t kSha224Iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                   0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kSha256Iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Padding runs before the length check, so a mismatch returns 0 with out untouched but the context
// already finalised.
int sha256_final_impl(uint8_t* out, size_t md_len, SHA256_CTX* sha) {
  crypto_md32_final(sha256_block_data_order, sha->h, sha->data, SHA256_CBLOCK, &sha->num, sha->Nh,
                    sha->Nl, /*is_big_endian=*/1);
  if (sha->md_len != md_len) {
    return 0;
  }
  // For SHA-224 the bound is 28 / 4 = 7, which leaves out the last state word.
  for (size_t i = 0; i < md_len / 4; i++) {
    CRYPTO_store_u32_be(out + 4 * i, sha->h[i]);
  }
  return 1;
}

int sha256_init_from_state_impl(SHA256_CTX* sha, unsigned md_len,
                                const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n) {
  // Checked before the first write, so a refused count leaves the context as it was.
  if (n % 512 != 0) {
    return 0;
  }
  std::memset(sha, 0, sizeof(*sha));
  sha->md_len = md_len;
  for (size_t i = 0; i < 8; i++) {
    sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  sha->Nl = static_cast<uint32_t>(n);
  sha->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

}  // namespace

int SHA224_Init(SHA256_CTX* sha) {
  sha256_init_common(sha, kSha224Iv, SHA224_DIGEST_LENGTH);
  return 1;
}

int SHA256_Init(SHA256_CTX* sha) {
  sha256_init_common(sha, kSha256Iv, SHA256_DIGEST_LENGTH);
  return 1;
}

int SHA256_Update(SHA256_CTX* sha, const void* data, size_t len) {
  crypto_md32_update(sha256_block_data_order, sha->h, sha->data, SHA256_CBLOCK, &sha->num,
                     &sha->Nh, &sha->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int SHA224_Update(SHA256_CTX* sha, const void* data, size_t len) {
  return SHA256_Update(sha, data, len);
}

int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX* sha) {
  return sha256_final_impl(out, SHA256_DIGEST_LENGTH, sha);
}

int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX* sha) {
  return sha256_final_impl(out, SHA224_DIGEST_LENGTH, sha);
}

int SHA224_Init_from_state(SHA256_CTX* sha, const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n) {
  return sha256_init_from_state_impl(sha, SHA224_DIGEST_LENGTH, h, n);
}

int SHA256_Init_from_state(SHA256_CTX* sha, const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n) {
  return sha256_init_from_state_impl(sha, SHA256_DIGEST_LENGTH, h, n);
}

// Exports all eight words for SHA-224 too: its digest omits the eighth, but resuming the hash
// needs it.
int SHA256_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_CHAINING_LENGTH], uint64_t* out_n) {
  if (ctx->Nl % 512 != 0) {
    return 0;
  }
  for (size_t i = 0; i < 8; i++) {
    CRYPTO_store_u32_be(out_h + 4 * i, ctx->h[i]);
  }
  *out_n = static_cast<uint64_t>(ctx->Nh) << 32 | ctx->Nl;
  return 1;
}

int SHA224_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_CHAINING_LENGTH], uint64_t* out_n) {
  return SHA256_get_state(ctx, out_h, out_n);
}

uint8_t* SHA256(const uint8_t* data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  // The result can be dropped: Init and Update return 1 on every path, and Init sets the md_len
  // that Final compares.
  const int ok = SHA256_Init(&ctx) && SHA256_Update(&ctx, data, len) && SHA256_Final(out, &ctx);
  (void)ok;
  // The context still holds message bytes and chaining state, so it is wiped before the stack
  // frame is given up.
  TESSIL_cleanse(&ctx, sizeof(ctx));
  return out;
}

TESSIL_END_NAMESPACE
