/*
 * Defines the types and entry points through which callers encrypt and authenticate data without
 * depending on the algorithm. A caller takes a record from one of the getters, binds it to a key
 * with an init call, and passes the context to the seal and open functions, which go through the
 * record's function pointers. Cleanup comes last and runs the record's own hook. The record
 * pointer in the context doubles as the mark of an initialised one: it is null after a failed init
 * or a cleanup.
 */
#pragma once
// Authenticated encryption with associated data: one method record per algorithm (EVP_AEAD), a
// key context binding a record to a key (EVP_AEAD_CTX), and the seal and open entry points with
// every algorithm-independent check. A failed seal or open leaves zeros in the outputs it names.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct evp_aead_ctx_st;
using EVP_AEAD_CTX = evp_aead_ctx_st;
// Declared only by name, since the hooks below need no more than pointers to them.
struct cbb_st;
struct cbs_st;

enum evp_aead_direction_t { evp_aead_open = 0, evp_aead_seal = 1 };

// The lengths are in bytes and init demands exactly key_len. The function pointers form the
// algorithm's half of the contract, and some may be null, as noted on them.
struct evp_aead_st {
  uint8_t key_len;
  uint8_t nonce_len;
  // The most a seal may add to the plaintext length; EVP_AEAD_CTX_seal uses it to detect a
  // wrapping size.
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  // When zero, EVP_AEAD_CTX_seal_scatter refuses a non-empty extra_in before the method is called.
  int seal_scatter_supports_extra_in;

  // When this is null the record must supply init_with_direction; when both are set this one is
  // used and the direction is dropped.
  int (*init)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len,
                             size_t tag_len, evp_aead_direction_t dir);
  void (*cleanup)(EVP_AEAD_CTX* ctx);
  // Optional. When null, EVP_AEAD_CTX_open splits the tag off the input and goes through
  // open_gather.
  int (*open)(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
              const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
              const uint8_t* ad, size_t ad_len);
  // Every seal ends up here, the combined form included. The context is const, yet the TLS records
  // still advance a nonce counter kept for it, so a seal can change what the next one accepts.
  int (*seal_scatter)(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                      size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                      size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* extra_in,
                      size_t extra_in_len, const uint8_t* ad, size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                     size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* in_tag,
                     size_t in_tag_len, const uint8_t* ad, size_t ad_len);
  int (*get_iv)(const EVP_AEAD_CTX* ctx, const uint8_t** out_iv, size_t* out_len);
  size_t (*tag_len)(const EVP_AEAD_CTX* ctx, size_t in_len, size_t extra_in_len);
  // Of the AES-GCM records, only the TLS 1.3 ones fill in this pair. Deserialising restores nonce
  // state into a context that was already initialised with the key.
  int (*serialize_state)(const EVP_AEAD_CTX* ctx, cbb_st* cbb);
  int (*deserialize_state)(const EVP_AEAD_CTX* ctx, cbs_st* cbs);
};
using EVP_AEAD = evp_aead_st;

// Room for a method's key state inside the context itself. The other two members are there to give
// the byte array an alignment fit for 64-bit integers and pointers.
union evp_aead_ctx_st_state {
  uint8_t opaque[564];
  uint64_t alignment;
  void* ptr;
};

struct evp_aead_ctx_st {
  const EVP_AEAD* aead;
  evp_aead_ctx_st_state state;
  uint8_t state_offset;
  // Tag length in bytes for this context, which EVP_AEAD_CTX_open uses to find where the
  // ciphertext ends.
  uint8_t tag_len;
};

// Cipher reasons (library 30).
inline constexpr int CIPHER_R_BAD_DECRYPT = 101;
inline constexpr int CIPHER_R_BAD_KEY_LENGTH = 102;
inline constexpr int CIPHER_R_BUFFER_TOO_SMALL = 103;
inline constexpr int CIPHER_R_CTRL_NOT_IMPLEMENTED = 104;
inline constexpr int CIPHER_R_INVALID_NONCE_SIZE = 111;
inline constexpr int CIPHER_R_INVALID_OPERATION = 112;
inline constexpr int CIPHER_R_OUTPUT_ALIASES_INPUT = 115;
inline constexpr int CIPHER_R_TAG_TOO_LARGE = 116;
inline constexpr int CIPHER_R_TOO_LARGE = 117;
// The reason init gives when key_len differs from the record's, as distinct from
// CIPHER_R_BAD_KEY_LENGTH.
inline constexpr int CIPHER_R_INVALID_KEY_LENGTH = 120;
inline constexpr int CIPHER_R_UNSUPPORTED_NONCE_SIZE = 121;
inline constexpr int CIPHER_R_NO_DIRECTION_SET = 124;
// Raised by the TLS records for a nonce of the right size whose counter is repeated, goes
// backwards or is the largest value.
inline constexpr int CIPHER_R_INVALID_NONCE = 125;
inline constexpr int CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX = 141;

// Passed as tag_len to init, this selects the full tag; for the AES-GCM records that is 16 bytes.
inline constexpr size_t EVP_AEAD_DEFAULT_TAG_LENGTH = 0;

size_t EVP_AEAD_key_length(const EVP_AEAD* aead);
size_t EVP_AEAD_nonce_length(const EVP_AEAD* aead);
size_t EVP_AEAD_max_overhead(const EVP_AEAD* aead);
size_t EVP_AEAD_max_tag_len(const EVP_AEAD* aead);

void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx);
// The engine argument is ignored.
int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void* engine);
int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len, evp_aead_direction_t dir);
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx);
// Cleans up a context that came from TESSIL_malloc and releases it; null does nothing.
void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx);

// out = ciphertext || tag; *out_len its length.
int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len);
// Ciphertext to `out` (in_len bytes); the encrypted extra input followed by the tag to out_tag.
int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len);
// `in` = ciphertext || tag.
int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len);
// For a tag held apart from the ciphertext. There is no output length, since the plaintext has
// exactly in_len bytes.
int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len);

// The AES-GCM records.
const EVP_AEAD* EVP_aead_aes_128_gcm();
const EVP_AEAD* EVP_aead_aes_256_gcm();
// Seals only with 12-byte nonces whose last eight bytes, read big-endian, grow from call to call;
// gaps are allowed.
const EVP_AEAD* EVP_aead_aes_128_gcm_tls12();
const EVP_AEAD* EVP_aead_aes_256_gcm_tls12();
// Like the TLS 1.2 records, but the counter is XORed with a mask, which the first seal reveals
// because its counter is taken as 0.
const EVP_AEAD* EVP_aead_aes_128_gcm_tls13();
const EVP_AEAD* EVP_aead_aes_256_gcm_tls13();

// The ChaCha20-Poly1305 record.
const EVP_AEAD* EVP_aead_chacha20_poly1305();

TESSIL_END_NAMESPACE
