#pragma once
// HMAC (RFC 2104) over the digests of the in-place method table. The context has a fixed size,
// never allocates and holds no pointer into itself, so a byte copy of it is a valid context.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/md5/md5.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

union md_ctx_union {
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
  alignas(8) uint8_t sha3[400];  // a KECCAK1600_CTX
};

// One row of the in-place method table: the hash functions of one digest on a raw state.
struct hmac_methods_st {
  const EVP_MD* evp_md;
  size_t chaining_length;  // 0 where the state cannot be exported
  int (*init)(void* state);
  int (*update)(void* state, const void* data, size_t len);
  int (*finalize)(uint8_t* out, void* state);
  int (*init_from_state)(void* state, const uint8_t* h, uint64_t n);
  int (*get_state)(void* state, uint8_t* out_h, uint64_t* out_n);
};
using HmacMethods = hmac_methods_st;

// Life-cycle states of a context.
enum : int8_t {
  HMAC_STATE_UNINITIALIZED = 0,
  HMAC_STATE_INIT_NO_DATA = 1,
  HMAC_STATE_IN_PROGRESS = 2,
  HMAC_STATE_READY_NEEDS_INIT = 3,
};

struct hmac_ctx_st {
  const EVP_MD* md;
  const HmacMethods* methods;  // a row of the static table
  md_ctx_union md_ctx;         // the running message
  md_ctx_union i_ctx;          // after the inner pad block
  md_ctx_union o_ctx;          // after the outer pad block
  int8_t state;
};
using HMAC_CTX = hmac_ctx_st;

void HMAC_CTX_init(HMAC_CTX* ctx);
// Wipes the whole context (state 0).
void HMAC_CTX_cleanup(HMAC_CTX* ctx);
// Keys the context; with no key (and the same or no digest) it restarts the message under the
// current key without hashing the pads again. A digest outside the table fails and resets it.
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md,
                 ENGINE* engine);
int HMAC_Update(HMAC_CTX* ctx, const uint8_t* data, size_t data_len);
// Writes md_size bytes; *out_len is left alone when it refuses.
int HMAC_Final(HMAC_CTX* ctx, uint8_t* out, unsigned* out_len);
int HMAC_CTX_copy_ex(HMAC_CTX* dest, const HMAC_CTX* src);
// One-shot: `out`, or null (with md_size zero bytes written) on failure.
uint8_t* HMAC(const EVP_MD* evp_md, const void* key, size_t key_len, const uint8_t* data,
              size_t data_len, uint8_t* out, unsigned* out_len);

// The table row of `evp_md`, or null.
const HmacMethods* GetInPlaceMethods(const EVP_MD* evp_md);

TESSIL_END_NAMESPACE
