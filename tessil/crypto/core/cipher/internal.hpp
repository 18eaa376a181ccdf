#pragma once
// What the AEAD methods share: the private states of the AES-GCM AEADs and the access to a
// context's state bytes.

#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/modes/gcm.hpp"

TESSIL_BEGIN_NAMESPACE

// The tag area of a seal: extra_in_len + tag_len must not overflow (117) and must fit (103).
int aead_check_tag_space(size_t extra_in_len, size_t tag_len, size_t max_out_tag_len);

template <typename T>
T* aead_state(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(ctx->state.opaque));
}

struct aead_aes_gcm_ctx {
  union {
    double align;
    AES_KEY ks;
  } ks;
  GCM128_KEY gcm_key;
  ctr128_f ctr;
};

struct aead_aes_gcm_tls12_ctx {
  aead_aes_gcm_ctx gcm_ctx;
  uint64_t min_next_nonce;
};

struct aead_aes_gcm_tls13_ctx {
  aead_aes_gcm_ctx gcm_ctx;
  uint64_t min_next_nonce;
  uint64_t mask;
  uint8_t first;
};

static_assert(sizeof(aead_aes_gcm_ctx) <= sizeof(EVP_AEAD_CTX::state));
static_assert(sizeof(aead_aes_gcm_tls12_ctx) <= sizeof(EVP_AEAD_CTX::state));
static_assert(sizeof(aead_aes_gcm_tls13_ctx) <= sizeof(EVP_AEAD_CTX::state));
static_assert(alignof(aead_aes_gcm_tls13_ctx) <= alignof(evp_aead_ctx_st_state));

int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX* ctx, cbb_st* cbb);
int aead_aes_gcm_tls13_deserialize_state(const EVP_AEAD_CTX* ctx, cbs_st* cbs);

TESSIL_END_NAMESPACE
