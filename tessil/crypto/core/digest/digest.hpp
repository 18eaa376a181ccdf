#pragma once
// The message-digest interface: one constant record per hash function (`EVP_MD`, compared by
// pointer), a context holding one running hash (`EVP_MD_CTX`), and lookup by name.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct env_md_st;
struct env_md_ctx_st;
struct evp_pkey_ctx_st;
using EVP_MD = env_md_st;
using EVP_MD_CTX = env_md_ctx_st;
using EVP_PKEY_CTX = evp_pkey_ctx_st;
struct ENGINE;

inline constexpr size_t EVP_MAX_MD_SIZE = 64;
// The largest block of a digest HMAC supports (the SHA3-224 rate).
inline constexpr size_t EVP_MAX_MD_BLOCK_SIZE = 144;
// An extendable-output function: finished with EVP_DigestFinalXOF.
inline constexpr uint32_t EVP_MD_FLAG_XOF = 4;
// The flags value of an HMAC signing context.
inline constexpr unsigned long EVP_MD_CTX_HMAC = 0x800;

// Reason of the digest library (29).
inline constexpr int DIGEST_R_INPUT_NOT_INITIALIZED = 100;

struct env_md_st {
  int type;  // NID
  uint32_t md_size;  // 0 for an XOF
  uint32_t flags;
  void (*init)(EVP_MD_CTX* ctx);
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  void (*final)(EVP_MD_CTX* ctx, uint8_t* out);  // null for an XOF
  uint32_t block_size;
  uint32_t ctx_size;
  int (*finalXOF)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);  // null unless an XOF
  void (*squeezeXOF)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
};

// How a context releases and duplicates its attached key context, and how an HMAC signing
// context starts its MAC there. The key layer above fills it in, so digests never call up into
// the key types.
struct evp_md_pctx_ops {
  void (*free)(EVP_PKEY_CTX* pctx);
  EVP_PKEY_CTX* (*dup)(EVP_PKEY_CTX* pctx);
  int (*hmac_init)(EVP_MD_CTX* ctx);
};

// All zero is a valid empty context.
struct env_md_ctx_st {
  const EVP_MD* digest;
  void* md_data;  // ctx_size bytes of state, a library block owned by the context
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t count);
  EVP_PKEY_CTX* pctx;  // owned
  const evp_md_pctx_ops* pctx_ops;
  unsigned long flags;
};

const EVP_MD* EVP_md4();
const EVP_MD* EVP_md5();
const EVP_MD* EVP_ripemd160();
const EVP_MD* EVP_sha1();
const EVP_MD* EVP_sha224();
const EVP_MD* EVP_sha256();
const EVP_MD* EVP_sha384();
const EVP_MD* EVP_sha512();
const EVP_MD* EVP_sha512_224();
const EVP_MD* EVP_sha512_256();
const EVP_MD* EVP_sha3_224();
const EVP_MD* EVP_sha3_256();
const EVP_MD* EVP_sha3_384();
const EVP_MD* EVP_sha3_512();
const EVP_MD* EVP_shake128();
const EVP_MD* EVP_shake256();
// MD5 and SHA-1 side by side: the 16-byte MD5 digest, then the 20-byte SHA-1 digest.
const EVP_MD* EVP_md5_sha1();

int EVP_MD_type(const EVP_MD* md);
uint32_t EVP_MD_flags(const EVP_MD* md);
size_t EVP_MD_size(const EVP_MD* md);
size_t EVP_MD_block_size(const EVP_MD* md);

void EVP_MD_CTX_init(EVP_MD_CTX* ctx);
// Releases the state (wiped) and any key context, and zeroes the context; null is fine.
int EVP_MD_CTX_cleanup(EVP_MD_CTX* ctx);
// Zeroes the state, then cleans up; does nothing without a state and a digest.
void EVP_MD_CTX_cleanse(EVP_MD_CTX* ctx);
const EVP_MD* EVP_MD_CTX_md(const EVP_MD_CTX* ctx);
size_t EVP_MD_CTX_size(const EVP_MD_CTX* ctx);

// Sets the context up for `type`; with its current digest it restarts without allocating.
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine);
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len);
// Writes md_size bytes (not for XOFs); the context keeps its digest and buffer for a restart.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* md_out, unsigned* size);
// EVP_DigestFinal_ex, then EVP_MD_CTX_cleanup.
int EVP_DigestFinal(EVP_MD_CTX* ctx, uint8_t* md_out, unsigned* size);
// Finishes an XOF with `len` bytes and empties the context.
int EVP_DigestFinalXOF(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
// One-shot. For an XOF, *out_size is the requested length (required, never written).
int EVP_Digest(const void* data, size_t count, uint8_t* out_md, unsigned* out_size,
               const EVP_MD* type, ENGINE* impl);
// Deep copy: `out` shares nothing with `in` afterwards.
int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in);
// `out` is treated as uninitialised.
int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in);

// The digest with this short or long name (exact, case-sensitive), or null.
const EVP_MD* EVP_get_digestbyname(const char* name);

TESSIL_END_NAMESPACE
