// The digest records and their adaptors over the hash functions.

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/digest/internal.hpp"
#include "tessil/crypto/core/md4/md4.hpp"
#include "tessil/crypto/core/md5/md5.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/legacy/ripemd/ripemd.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/crypto/obj/nid.hpp"

// Fills one EVP_MD table per hash: digest, block and context sizes plus the functions that run it.
// A caller going through a table lands in a thin adaptor, which casts the context's md_data to the
// hash's own state type and forwards to the algorithm. Init must come before update, and update
// before finish, since the adaptors keep nothing outside md_data. Fixed-length hashes finish
// through `final`, while the SHAKE functions leave that null and use the two XOF entries.
TESSIL_BEGIN_NAMESPACE

namespace {

// The cast is unchecked. T has to be the type whose sizeof stands as ctx_size in the same table,
// or the adaptor would work outside the memory set aside for it.
template <typename T>
T* state(EVP_MD_CTX* ctx) {
  return static_cast<T*>(ctx->md_data);
}

// An algorithm Init or Final reporting failure would be a broken invariant.
void check(int ok) { TESSIL_CHECK(ok); }

// Two independent running states side by side. Both absorb the same input, so one pass over the
// data yields both digests.
struct MD5_SHA1_CTX {
  MD5_CTX md5;
  SHA_CTX sha1;
};

}  // namespace

// The adaptors of one hash with a caller-owned context type.
#define TESSIL_DIGEST_ADAPTORS(name, Ctx, Init, Update, Final)                          \
  namespace {                                                                           \
  void name##_init(EVP_MD_CTX* ctx) { check(Init(state<Ctx>(ctx))); }                   \
  int name##_update(EVP_MD_CTX* ctx, const void* data, size_t count) {                  \
    return Update(state<Ctx>(ctx), data, count);                                        \
  }                                                                                     \
  void name##_final_adaptor(EVP_MD_CTX* ctx, uint8_t* out) {                            \
    check(Final(out, state<Ctx>(ctx)));                                                 \
  }                                                                                     \
  }

// Each line yields name_init, name_update and name_final_adaptor. The suffix keeps the generated
// finish functions apart from md4_final and md5_final, which are declared in internal.hpp with
// external linkage. Several hashes share a state type: SHA-224 runs on SHA256_CTX, and SHA-384 and
// both truncated SHA-512 forms on SHA512_CTX.
TESSIL_DIGEST_ADAPTORS(md4, MD4_CTX, MD4_Init, MD4_Update, MD4_Final)
TESSIL_DIGEST_ADAPTORS(md5, MD5_CTX, MD5_Init, MD5_Update, MD5_Final)
TESSIL_DIGEST_ADAPTORS(ripemd160, RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final)
TESSIL_DIGEST_ADAPTORS(sha1, SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final)
TESSIL_DIGEST_ADAPTORS(sha224, SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final)
TESSIL_DIGEST_ADAPTORS(sha256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final)
TESSIL_DIGEST_ADAPTORS(sha384, SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final)
TESSIL_DIGEST_ADAPTORS(sha512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final)
TESSIL_DIGEST_ADAPTORS(sha512_224, SHA512_CTX, SHA512_224_Init, SHA512_224_Update,
                       SHA512_224_Final)
TESSIL_DIGEST_ADAPTORS(sha512_256, SHA512_CTX, SHA512_256_Init, SHA512_256_Update,
                       SHA512_256_Final)
TESSIL_DIGEST_ADAPTORS(sha3_224, KECCAK1600_CTX, SHA3_224_Init, SHA3_224_Update, SHA3_224_Final)
TESSIL_DIGEST_ADAPTORS(sha3_256, KECCAK1600_CTX, SHA3_256_Init, SHA3_256_Update, SHA3_256_Final)
TESSIL_DIGEST_ADAPTORS(sha3_384, KECCAK1600_CTX, SHA3_384_Init, SHA3_384_Update, SHA3_384_Final)
TESSIL_DIGEST_ADAPTORS(sha3_512, KECCAK1600_CTX, SHA3_512_Init, SHA3_512_Update, SHA3_512_Final)

#undef TESSIL_DIGEST_ADAPTORS

// The digest-table finish methods of MD4 and MD5 by their own names.
void md4_final(EVP_MD_CTX* ctx, uint8_t* out) { md4_final_adaptor(ctx, out); }
void md5_final(EVP_MD_CTX* ctx, uint8_t* out) { md5_final_adaptor(ctx, out); }

namespace {

// The block size handed to SHAKE_Init is all that separates the two SHAKE variants here;
// absorbing, finishing and squeezing are shared.
void shake128_init(EVP_MD_CTX* ctx) {
  check(SHAKE_Init(state<KECCAK1600_CTX>(ctx), SHAKE128_BLOCKSIZE));
}
void shake256_init(EVP_MD_CTX* ctx) {
  check(SHAKE_Init(state<KECCAK1600_CTX>(ctx), SHAKE256_BLOCKSIZE));
}
int shake_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return SHAKE_Absorb(state<KECCAK1600_CTX>(ctx), data, count);
}
// Takes a length because the caller chooses how much output to draw. Failure is returned, whereas
// shake_squeeze has no return value and must trip the check.
int shake_final(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
  return SHAKE_Final(out, state<KECCAK1600_CTX>(ctx), len);
}
void shake_squeeze(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
  check(SHAKE_Squeeze(out, state<KECCAK1600_CTX>(ctx), len));
}

void md5_sha1_init(EVP_MD_CTX* ctx) {
  auto* s = state<MD5_SHA1_CTX>(ctx);
  // SHA1_Init runs only if MD5_Init succeeded; either one failing trips the check.
  check(MD5_Init(&s->md5) && SHA1_Init(&s->sha1));
}
int md5_sha1_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  auto* s = state<MD5_SHA1_CTX>(ctx);
  // If the MD5 half fails, the SHA-1 half never sees this data and the two states no longer cover
  // the same input, so a context that returned 0 must not be finished.
  return MD5_Update(&s->md5, data, count) && SHA1_Update(&s->sha1, data, count);
}
void md5_sha1_final(EVP_MD_CTX* ctx, uint8_t* out) {
  auto* s = state<MD5_SHA1_CTX>(ctx);
  // MD5 fills bytes 0 to 15 and SHA-1 bytes 16 to 35, so `out` needs room for 36 bytes.
  check(MD5_Final(out, &s->md5) && SHA1_Final(out + MD5_DIGEST_LENGTH, &s->sha1));
}

// Clears the whole table before setting anything, so whatever is not passed in, such as the flags
// and the XOF entries, ends up zero or null.
void fill(EVP_MD* out, int type, uint32_t md_size, uint32_t block_size, uint32_t ctx_size,
          void (*init)(EVP_MD_CTX*), int (*update)(EVP_MD_CTX*, const void*, size_t),
          void (*final)(EVP_MD_CTX*, uint8_t*)) {
  *out = {};
  out->type = type;
  out->md_size = md_size;
  out->init = init;
  out->update = update;
  out->final = final;
  out->block_size = block_size;
  out->ctx_size = ctx_size;
}

// The XOF members are set after fill, which would otherwise wipe them. The digest size is 0 and
// `final` is null because the output has no fixed length.
void fill_shake(EVP_MD* out, int type, uint32_t block_size, void (*init)(EVP_MD_CTX*)) {
  fill(out, type, 0, block_size, sizeof(KECCAK1600_CTX), init, shake_update, nullptr);
  out->flags = EVP_MD_FLAG_XOF;
  out->finalXOF = shake_final;
  out->squeezeXOF = shake_squeeze;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_md4) {
  fill(out, NID_md4, 16, 64, sizeof(MD4_CTX), md4_init, md4_update, md4_final);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_md5) {
  fill(out, NID_md5, 16, 64, sizeof(MD5_CTX), md5_init, md5_update, md5_final);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_ripemd160) {
  fill(out, NID_ripemd160, 20, 64, sizeof(RIPEMD160_CTX), ripemd160_init, ripemd160_update,
       ripemd160_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha1) {
  fill(out, NID_sha1, 20, 64, sizeof(SHA_CTX), sha1_init, sha1_update, sha1_final_adaptor);
}
// The digest is 224 / 8 = 28 bytes, but block and context size are those of SHA-256, whose state
// it runs on.
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha224) {
  fill(out, NID_sha224, 28, 64, sizeof(SHA256_CTX), sha224_init, sha224_update,
       sha224_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha256) {
  fill(out, NID_sha256, 32, 64, sizeof(SHA256_CTX), sha256_init, sha256_update,
       sha256_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha384) {
  fill(out, NID_sha384, 48, 128, sizeof(SHA512_CTX), sha384_init, sha384_update,
       sha384_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512) {
  fill(out, NID_sha512, 64, 128, sizeof(SHA512_CTX), sha512_init, sha512_update,
       sha512_final_adaptor);
}
// Truncation shortens only the output: the block stays at the 128 bytes of SHA-512.
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512_224) {
  fill(out, NID_sha512_224, 28, 128, sizeof(SHA512_CTX), sha512_224_init, sha512_224_update,
       sha512_224_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512_256) {
  fill(out, NID_sha512_256, 32, 128, sizeof(SHA512_CTX), sha512_256_init, sha512_256_update,
       sha512_256_final_adaptor);
}
// For the SHA-3 hashes the block size is the sponge rate, the 200-byte state less twice the
// digest: 200 - 2 * 28 = 144 here, then 136, 104 and 72 for the longer digests. It shrinks as the
// digest grows.
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha3_224) {
  fill(out, NID_sha3_224, 28, 144, sizeof(KECCAK1600_CTX), sha3_224_init, sha3_224_update,
       sha3_224_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha3_256) {
  fill(out, NID_sha3_256, 32, 136, sizeof(KECCAK1600_CTX), sha3_256_init, sha3_256_update,
       sha3_256_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha3_384) {
  fill(out, NID_sha3_384, 48, 104, sizeof(KECCAK1600_CTX), sha3_384_init, sha3_384_update,
       sha3_384_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha3_512) {
  fill(out, NID_sha3_512, 64, 72, sizeof(KECCAK1600_CTX), sha3_512_init, sha3_512_update,
       sha3_512_final_adaptor);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_shake128) {
  fill_shake(out, NID_shake128, SHAKE128_BLOCKSIZE, shake128_init);
}
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_shake256) {
  fill_shake(out, NID_shake256, SHAKE256_BLOCKSIZE, shake256_init);
}
// 36 is 16 bytes of MD5 followed by 20 of SHA-1. Both halves use 64-byte blocks, so a single block
// size describes the pair.
TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_md5_sha1) {
  fill(out, NID_md5_sha1, 36, 64, sizeof(MD5_SHA1_CTX), md5_sha1_init, md5_sha1_update,
       md5_sha1_final);
}

TESSIL_END_NAMESPACE
