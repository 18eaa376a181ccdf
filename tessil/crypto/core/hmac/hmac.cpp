/*
 * Computes HMAC through a table that gives each supported digest the same set of untyped function
 * pointers. Keying hashes the padded key once into an inner and an outer start state. A message
 * runs on a working copy of the inner one, and the final step feeds the inner digest through the
 * outer one. The context's state field enforces the order of init, update and final, and lets
 * further messages reuse the key without hashing it again. The one-shot HMAC call runs the whole
 * sequence on a local context, then wipes it.
 */
#include "tessil/crypto/core/hmac/hmac.hpp"

#include <cstring>

#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

static_assert(sizeof(KECCAK1600_CTX) <= sizeof(md_ctx_union::sha3));

namespace {

// The digest function is a template argument, so each instantiation is a real function with the
// void pointer signature the table needs. Calling the typed function through a cast pointer
// instead would be undefined behaviour.
template <typename Ctx, int (*F)(Ctx*)>
int init_fn(void* s) {
  return F(static_cast<Ctx*>(s));
}
template <typename Ctx, int (*F)(Ctx*, const void*, size_t)>
int update_fn(void* s, const void* data, size_t len) {
  return F(static_cast<Ctx*>(s), data, len);
}
template <typename Ctx, int (*F)(uint8_t*, Ctx*)>
int final_fn(uint8_t* out, void* s) {
  return F(out, static_cast<Ctx*>(s));
}
template <typename Ctx, int (*F)(Ctx*, const uint8_t*, uint64_t)>
int from_state_fn(void* s, const uint8_t* h, uint64_t n) {
  return F(static_cast<Ctx*>(s), h, n);
}
template <typename Ctx, int (*F)(Ctx*, uint8_t*, uint64_t*)>
int get_state_fn(void* s, uint8_t* h, uint64_t* n) {
  return F(static_cast<Ctx*>(s), h, n);
}

constexpr size_t kRows = 12;
// Filled once and only read afterwards. Contexts keep pointers to its rows, so rows must not move
// or change.
HmacMethods g_methods[kRows];
CRYPTO_once_t g_methods_once = CRYPTO_ONCE_INIT;

// chain is the size of the internal state in bytes, not of the output: SHA-384 has 64 here
// although its digest is 48 bytes long.
#define TESSIL_HMAC_ROW(i, evp, chain, Ctx, Init, Update, Final, FromState, GetState)        \
  g_methods[i] = {evp(),                                                                    \
                  chain,                                                                    \
                  init_fn<Ctx, Init>,                                                       \
                  update_fn<Ctx, Update>,                                                   \
                  final_fn<Ctx, Final>,                                                     \
                  from_state_fn<Ctx, FromState>,                                            \
                  get_state_fn<Ctx, GetState>}
// SHA-3 rows have no chaining state to export or import, so code that uses those two pointers must
// test them for null.
#define TESSIL_HMAC_SHA3_ROW(i, evp, Init, Update, Final)                                   \
  g_methods[i] = {evp(),                                                                    \
                  0,                                                                        \
                  init_fn<KECCAK1600_CTX, Init>,                                            \
                  update_fn<KECCAK1600_CTX, Update>,                                        \
                  final_fn<KECCAK1600_CTX, Final>,                                          \
                  nullptr,                                                                  \
                  nullptr}

// A new digest needs both a row here and a larger kRows. An index left unfilled would keep a null
// evp_md.
void methods_init() {
  std::memset(g_methods, 0, sizeof(g_methods));
  TESSIL_HMAC_ROW(0, EVP_sha256, 32, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final,
                  SHA256_Init_from_state, SHA256_get_state);
  TESSIL_HMAC_ROW(1, EVP_sha1, 20, SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final,
                  SHA1_Init_from_state, SHA1_get_state);
  TESSIL_HMAC_ROW(2, EVP_sha384, 64, SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final,
                  SHA384_Init_from_state, SHA384_get_state);
  TESSIL_HMAC_ROW(3, EVP_sha512, 64, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final,
                  SHA512_Init_from_state, SHA512_get_state);
  TESSIL_HMAC_ROW(4, EVP_md5, 16, MD5_CTX, MD5_Init, MD5_Update, MD5_Final, MD5_Init_from_state,
                  MD5_get_state);
  TESSIL_HMAC_ROW(5, EVP_sha224, 32, SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final,
                  SHA224_Init_from_state, SHA224_get_state);
  TESSIL_HMAC_ROW(6, EVP_sha512_224, 64, SHA512_CTX, SHA512_224_Init, SHA512_224_Update,
                  SHA512_224_Final, SHA512_224_Init_from_state, SHA512_224_get_state);
  TESSIL_HMAC_ROW(7, EVP_sha512_256, 64, SHA512_CTX, SHA512_256_Init, SHA512_256_Update,
                  SHA512_256_Final, SHA512_256_Init_from_state, SHA512_256_get_state);
  TESSIL_HMAC_SHA3_ROW(8, EVP_sha3_224, SHA3_224_Init, SHA3_224_Update, SHA3_224_Final);
  TESSIL_HMAC_SHA3_ROW(9, EVP_sha3_256, SHA3_256_Init, SHA3_256_Update, SHA3_256_Final);
  TESSIL_HMAC_SHA3_ROW(10, EVP_sha3_384, SHA3_384_Init, SHA3_384_Update, SHA3_384_Final);
  TESSIL_HMAC_SHA3_ROW(11, EVP_sha3_512, SHA3_512_Init, SHA3_512_Update, SHA3_512_Final);
}

#undef TESSIL_HMAC_ROW
#undef TESSIL_HMAC_SHA3_ROW

// The B bytes of `k0` XOR `pad_byte`, eight at a time.
void make_pad(uint8_t* out, const uint8_t* k0, size_t block, uint8_t pad_byte) {
  // The multiplication copies the byte into all eight positions: 0x36 becomes 0x3636363636363636.
  const uint64_t pad = 0x0101010101010101ull * pad_byte;
  for (size_t i = 0; i < block; i += 8) {
    CRYPTO_store_u64_le(out + i, CRYPTO_load_u64_le(k0 + i) ^ pad);
  }
}

// Derives both start states from the key and leaves the context ready for a message. ctx->md and
// ctx->methods must be set first. The key itself is not kept, only the states hashed from it.
int hmac_key(HMAC_CTX* ctx, const uint8_t* key, size_t key_len) {
  const HmacMethods* m = ctx->methods;
  const size_t block = ctx->md->block_size;
  // make_pad works in steps of eight bytes, so any other block size would make it run past the
  // block.
  TESSIL_CHECK(block <= EVP_MAX_MD_BLOCK_SIZE && block % 8 == 0);
  uint8_t k0[EVP_MAX_MD_BLOCK_SIZE] = {};
  uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  int ok;
  // Only a key longer than the block is hashed. With SHA-256, a 64-byte key is used as it is,
  // while a 65-byte key becomes its 32-byte digest followed by 32 zeros from the initialiser.
  if (key_len > block) {
    ok = m->init(&ctx->md_ctx) && m->update(&ctx->md_ctx, key, key_len) &&
         m->finalize(k0, &ctx->md_ctx);
  } else {
    tessil_memcpy(k0, key, key_len);
    ok = 1;
  }
  if (ok) {
    make_pad(pad, k0, block, 0x36);
    ok = m->init(&ctx->i_ctx) && m->update(&ctx->i_ctx, pad, block);
  }
  if (ok) {
    make_pad(pad, k0, block, 0x5c);
    ok = m->init(&ctx->o_ctx) && m->update(&ctx->o_ctx, pad, block);
  }
  // Both buffers give away the key, the pad by a plain XOR, so they are wiped on success and
  // failure alike.
  TESSIL_cleanse(k0, sizeof(k0));
  TESSIL_cleanse(pad, sizeof(pad));
  if (!ok) {
    HMAC_CTX_cleanup(ctx);
    return 0;
  }
  // i_ctx stays untouched as the start for later messages; only the copy in md_ctx takes in data.
  std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->md_ctx));
  ctx->state = HMAC_STATE_INIT_NO_DATA;
  return 1;
}

}  // namespace

// Rows are matched by pointer, not by digest type, so the argument must be the object the EVP
// getter returns. A digest without a row, such as MD4, gives null.
const HmacMethods* GetInPlaceMethods(const EVP_MD* evp_md) {
  CRYPTO_once(&g_methods_once, methods_init);
  for (const auto& row : g_methods) {
    if (row.evp_md == evp_md) {
      return &row;
    }
  }
  return nullptr;
}

void HMAC_CTX_init(HMAC_CTX* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

void HMAC_CTX_cleanup(HMAC_CTX* ctx) { TESSIL_cleanse(ctx, sizeof(*ctx)); }

// A null key with the same or no digest keeps the current key and only rewinds. Any other accepted
// call computes new start states. A null key of length zero with a different digest therefore
// means the empty key, not the old one.
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md,
                 ENGINE* engine) {
  TESSIL_CHECK(engine == nullptr);
  if (ctx->state == HMAC_STATE_READY_NEEDS_INIT) {
    // The previous Final already restored the inner start.
    ctx->state = HMAC_STATE_INIT_NO_DATA;
  }
  const bool same_digest = md == nullptr || md == ctx->md;
  if (key == nullptr && same_digest) {
    if (ctx->state == HMAC_STATE_INIT_NO_DATA) {
      return 1;
    }
    if (ctx->state == HMAC_STATE_IN_PROGRESS) {
      // A message in progress starts again under the current key.
      std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->md_ctx));
      ctx->state = HMAC_STATE_INIT_NO_DATA;
      return 1;
    }
  }
  // Taken on first use or a change of digest. Without a new digest, the context must already be
  // keyed, since there is no other source for the methods.
  if (md != nullptr && (ctx->state == HMAC_STATE_UNINITIALIZED || md != ctx->md)) {
    const HmacMethods* methods = GetInPlaceMethods(md);
    if (methods == nullptr) {
      HMAC_CTX_cleanup(ctx);
      return 0;
    }
    ctx->md = md;
    ctx->methods = methods;
  } else if (ctx->state != HMAC_STATE_INIT_NO_DATA && ctx->state != HMAC_STATE_IN_PROGRESS) {
    return 0;
  }
  if (key == nullptr && key_len != 0) {
    // No key bytes to read: refused rather than read through a null pointer.
    HMAC_CTX_cleanup(ctx);
    return 0;
  }
  return hmac_key(ctx, static_cast<const uint8_t*>(key), key_len);
}

int HMAC_Update(HMAC_CTX* ctx, const uint8_t* data, size_t data_len) {
  // After a final, updates are refused until another init call, although the inner state is
  // already back in place.
  if (ctx->state != HMAC_STATE_INIT_NO_DATA && ctx->state != HMAC_STATE_IN_PROGRESS) {
    return 0;
  }
  ctx->state = HMAC_STATE_IN_PROGRESS;
  return ctx->methods->update(&ctx->md_ctx, data, data_len);
}

// A final straight after init is allowed and gives the MAC of the empty message.
int HMAC_Final(HMAC_CTX* ctx, uint8_t* out, unsigned* out_len) {
  if (out == nullptr ||
      (ctx->state != HMAC_STATE_INIT_NO_DATA && ctx->state != HMAC_STATE_IN_PROGRESS)) {
    return 0;
  }
  const HmacMethods* m = ctx->methods;
  const unsigned len = ctx->md->md_size;
  uint8_t inner[EVP_MAX_MD_SIZE];
  int ok = m->finalize(inner, &ctx->md_ctx);
  // md_ctx is used twice: the finished inner hash gives way to the outer start state, which then
  // takes in the inner digest.
  std::memcpy(&ctx->md_ctx, &ctx->o_ctx, sizeof(ctx->md_ctx));
  ok = ok && m->update(&ctx->md_ctx, inner, len) && m->finalize(out, &ctx->md_ctx);
  TESSIL_cleanse(inner, sizeof(inner));
  // Restoring the inner start here leaves a following null-key init with nothing to do but change
  // the state field.
  std::memcpy(&ctx->md_ctx, &ctx->i_ctx, sizeof(ctx->md_ctx));
  ctx->state = HMAC_STATE_READY_NEEDS_INIT;
  if (out_len != nullptr) {
    *out_len = ok ? len : 0;
  }
  return ok;
}

// The copy takes the keyed start states and any message in progress along, so it holds key
// material and needs its own cleanup.
int HMAC_CTX_copy_ex(HMAC_CTX* dest, const HMAC_CTX* src) {
  std::memcpy(dest, src, sizeof(*dest));
  return 1;
}

uint8_t* HMAC(const EVP_MD* evp_md, const void* key, size_t key_len, const uint8_t* data,
              size_t data_len, uint8_t* out, unsigned* out_len) {
  if (out == nullptr) {
    return nullptr;
  }
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  const int ok = HMAC_Init_ex(&ctx, key, key_len, evp_md, nullptr) &&
                 HMAC_Update(&ctx, data, data_len) && HMAC_Final(&ctx, out, out_len);
  HMAC_CTX_cleanup(&ctx);
  if (!ok) {
    // Clears a full digest length, so that no partial result is left in the caller's buffer.
    TESSIL_cleanse(out, evp_md->md_size);
    return nullptr;
  }
  return out;
}

TESSIL_END_NAMESPACE
