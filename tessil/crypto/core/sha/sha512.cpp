/*
 * Computes SHA-384, SHA-512, SHA-512/224 and SHA-512/256, which share one context, one buffering
 * scheme and one compression step and differ in their starting values and digest length. Init sets
 * both, Update counts the bits and compresses whole blocks while keeping the remainder in the
 * context, and Final pads that remainder and writes the digest. Final changes the chaining words,
 * so a context needs a new Init before it is used again. At a block boundary the chaining words
 * and bit count can be saved and a hash resumed from them.
 */
#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha_rounds.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

bool sha512_avx_capable() {
  // SSSE3 is asked for besides AVX because the vector code uses its byte shuffle. Processors of
  // other vendors take the scalar routine even when they have AVX.
  return CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu();
}

// The choice is made on each call and not stored, so it follows the capability checks as they
// stand at that moment.
sha64_block_func sha512_block_impl() {
  if (sha512_avx_capable()) {
    return sha512_block_data_order_avx;
  }
  return sha512_block_data_order_nohw;
}

// num counts blocks of 128 bytes and must not be 0: both routines run a block before they test the
// count, and the decrement would then wrap around.
void sha512_block_data_order(uint64_t* state, const uint8_t* data, size_t num) {
  sha512_block_impl()(state, data, num);
}

void sha512_block_data_order_nohw(uint64_t* state, const uint8_t* data, size_t num) {
  do {
    sha_detail::sha2_block_fused(state, data);
    data += SHA512_CBLOCK;
  } while (--num != 0);
}

namespace {

constexpr uint64_t kSha384Iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                   0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                   0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kSha512Iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// The truncated variants have starting values of their own, so a SHA-512/256 digest is not the
// front of the SHA-512 digest of the same message.
constexpr uint64_t kSha512_224Iv[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                       0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                       0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t kSha512_256Iv[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                       0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                       0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

// The buffer p is left as it is: its stale bytes are never read.
int sha512_init_common(SHA512_CTX* sha, const uint64_t (&iv)[8], unsigned md_len) {
  std::memcpy(sha->h, iv, sizeof(iv));
  sha->Nl = 0;
  sha->Nh = 0;
  sha->num = 0;
  sha->md_len = md_len;
  return 1;
}

// Pads the buffered bytes with 0x80, zeros and the 128-bit length, compresses one or two blocks,
// and writes the first md_len bytes of the state.
int sha512_final_impl(uint8_t* out, size_t md_len, SHA512_CTX* sha) {
  uint8_t* p = sha->p;
  size_t n = sha->num;
  // Update never leaves a full buffer, so num is at most 127 and there is room for this byte.
  p[n] = 0x80;
  n++;
  // The length needs the last 16 bytes. With 111 bytes buffered n becomes 112 and everything fits
  // in one block; with 112 it becomes 113, so this block is filled with zeros and compressed and
  // the length goes into a second one.
  if (n > SHA512_CBLOCK - 16) {
    std::memset(p + n, 0, SHA512_CBLOCK - n);
    n = 0;
    sha512_block_data_order(sha->h, p, 1);
  }
  std::memset(p + n, 0, SHA512_CBLOCK - 16 - n);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 16, sha->Nh);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 8, sha->Nl);
  sha512_block_data_order(sha->h, p, 1);

  // The test comes after the compression, so a null out fails but has still used up the context.
  if (out == nullptr) {
    return 0;
  }
  TESSIL_CHECK(md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH);
  const size_t words = md_len / 8;
  for (size_t i = 0; i < words; i++) {
    CRYPTO_store_u64_be(out + 8 * i, sha->h[i]);
  }
  // 28 bytes are three whole words and a half: the upper 32 bits of h[3] follow, and nothing is
  // written past out + 28.
  if (md_len == SHA512_224_DIGEST_LENGTH) {
    CRYPTO_store_u32_be(out + 8 * words, static_cast<uint32_t>(sha->h[words] >> 32));
  }
  return 1;
}

int sha512_init_from_state_impl(SHA512_CTX* sha, unsigned md_len,
                                const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n) {
  // n counts bits, and a saved state exists only after whole blocks of 1024 bits. A refused n
  // leaves the context untouched.
  if (n % 1024 != 0) {
    return 0;
  }
  // This also sets num and Nh to 0: the resumed hash starts with an empty buffer.
  std::memset(sha, 0, sizeof(*sha));
  sha->md_len = md_len;
  for (size_t i = 0; i < 8; i++) {
    sha->h[i] = CRYPTO_load_u64_be(h + 8 * i);
  }
  sha->Nl = n;
  return 1;
}

}  // namespace

int SHA384_Init(SHA512_CTX* sha) { return sha512_init_common(sha, kSha384Iv, 48); }
int SHA512_Init(SHA512_CTX* sha) { return sha512_init_common(sha, kSha512Iv, 64); }
int SHA512_224_Init(SHA512_CTX* sha) { return sha512_init_common(sha, kSha512_224Iv, 28); }
int SHA512_256_Init(SHA512_CTX* sha) { return sha512_init_common(sha, kSha512_256Iv, 32); }

int SHA512_Update(SHA512_CTX* sha, const void* in_data, size_t len) {
  // Returning before in_data is used lets callers pass null with length 0.
  if (len == 0) {
    return 1;
  }
  const auto* data = static_cast<const uint8_t*>(in_data);
  const uint64_t low = sha->Nl + (static_cast<uint64_t>(len) << 3);
  // A sum smaller than what was added to has wrapped. With Nl at 2^64 - 8 and one more byte, low
  // is 0 and the carry goes into Nh.
  if (low < sha->Nl) {
    sha->Nh++;
  }
  // The three bits that the shift by 3 pushed out: a len of 2^61 adds 0 to the low word and 1
  // here.
  sha->Nh += static_cast<uint64_t>(len) >> 61;
  sha->Nl = low;

  uint8_t* p = sha->p;
  if (sha->num != 0) {
    const size_t room = SHA512_CBLOCK - sha->num;
    // The comparison is strict so that a buffer filled exactly is compressed at once. With 120
    // bytes held, 8 more give a full block and num goes back to 0.
    if (len < room) {
      std::memcpy(p + sha->num, data, len);
      sha->num += static_cast<unsigned>(len);
      return 1;
    }
    std::memcpy(p + sha->num, data, room);
    sha->num = 0;
    len -= room;
    data += room;
    sha512_block_data_order(sha->h, p, 1);
  }
  // Whole blocks are hashed straight from the caller's memory. The guard keeps a count of 0 away
  // from the block routine.
  if (len >= SHA512_CBLOCK) {
    const size_t blocks = len / SHA512_CBLOCK;
    sha512_block_data_order(sha->h, data, blocks);
    data += blocks * SHA512_CBLOCK;
    len -= blocks * SHA512_CBLOCK;
  }
  // Fewer than 128 bytes remain and the buffer is empty here, so they go to its start.
  if (len != 0) {
    std::memcpy(p, data, len);
    sha->num = static_cast<unsigned>(len);
  }
  return 1;
}

int SHA384_Update(SHA512_CTX* sha, const void* data, size_t len) {
  return SHA512_Update(sha, data, len);
}
int SHA512_224_Update(SHA512_CTX* sha, const void* data, size_t len) {
  return SHA512_Update(sha, data, len);
}
int SHA512_256_Update(SHA512_CTX* sha, const void* data, size_t len) {
  return SHA512_Update(sha, data, len);
}

// The digest length comes from the context, so this serves each of the four variants; out needs
// room for md_len bytes.
int SHA512_Final(uint8_t* out, SHA512_CTX* sha) { return sha512_final_impl(out, sha->md_len, sha); }

int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX* sha) {
  // The context must have been set up for this variant, since the starting values cannot be told
  // from the chaining words later.
  TESSIL_CHECK(sha->md_len == SHA384_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA384_DIGEST_LENGTH, sha);
}

int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX* sha) {
  TESSIL_CHECK(sha->md_len == SHA512_224_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA512_224_DIGEST_LENGTH, sha);
}

int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX* sha) {
  TESSIL_CHECK(sha->md_len == SHA512_256_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA512_256_DIGEST_LENGTH, sha);
}

int SHA384_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA384_DIGEST_LENGTH, h, n);
}
int SHA512_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_DIGEST_LENGTH, h, n);
}
int SHA512_224_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_224_DIGEST_LENGTH, h, n);
}
int SHA512_256_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                               uint64_t n) {
  return sha512_init_from_state_impl(sha, SHA512_256_DIGEST_LENGTH, h, n);
}

// Saves the chaining words and the bit count for the Init_from_state functions. It fails, with the
// outputs untouched, when bytes are still buffered, since these are not saved, or when the count
// exceeds the 64 bits of out_n. The variant is not recorded, so the caller must resume with the
// same one.
int SHA512_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH], uint64_t* out_n) {
  if (ctx->Nl % 1024 != 0 || ctx->Nh != 0) {
    return 0;
  }
  for (size_t i = 0; i < 8; i++) {
    CRYPTO_store_u64_be(out_h + 8 * i, ctx->h[i]);
  }
  *out_n = ctx->Nl;
  return 1;
}
int SHA384_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH], uint64_t* out_n) {
  return SHA512_get_state(ctx, out_h, out_n);
}
int SHA512_224_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH],
                         uint64_t* out_n) {
  return SHA512_get_state(ctx, out_h, out_n);
}
int SHA512_256_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH],
                         uint64_t* out_n) {
  return SHA512_get_state(ctx, out_h, out_n);
}

namespace {

// SHA512_Final fits every init passed in, as it takes the length from the context. The result is
// dropped and out is returned even if it is null.
uint8_t* sha512_oneshot(int (*init)(SHA512_CTX*), const uint8_t* data, size_t len, uint8_t* out) {
  SHA512_CTX ctx;
  const int ok = init(&ctx) && SHA512_Update(&ctx, data, len) && SHA512_Final(out, &ctx);
  (void)ok;
  // The context holds chaining words and the tail of the message, so it is wiped before the stack
  // is given up.
  TESSIL_cleanse(&ctx, sizeof(ctx));
  return out;
}

}  // namespace

uint8_t* SHA384(const uint8_t* data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) {
  return sha512_oneshot(SHA384_Init, data, len, out);
}

uint8_t* SHA512(const uint8_t* data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) {
  return sha512_oneshot(SHA512_Init, data, len, out);
}

TESSIL_END_NAMESPACE
