// The operation table of Ed25519 pre-hash keys (type 997): signing and verification of a 64-byte
// SHA-512 digest with the context string kept in the key context.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/curve25519_internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

// Signs and verifies ready-made digests, keeping the context string in a block hung on ctx->data.
// Init allocates that block, the control function sets or reads the string, sign and verify pass
// it to the curve code, and copy and cleanup follow the life of the key context. The method table
// is filled at run time, once, when it is first requested.
TESSIL_BEGIN_NAMESPACE

namespace {

// Null before init and after cleanup, so the users of the block test for it.
ED25519PH_PKEY_CTX* data_of(const EVP_PKEY_CTX* ctx) {
  return static_cast<ED25519PH_PKEY_CTX*>(ctx->data);
}

int pkey_ed25519ph_init(EVP_PKEY_CTX* ctx) {
  // Zeroed memory makes context_len 0, so a new key context starts with the empty string.
  auto* data = static_cast<ED25519PH_PKEY_CTX*>(TESSIL_zalloc(sizeof(ED25519PH_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  ctx->data = data;
  return 1;
}

void pkey_ed25519ph_cleanup(EVP_PKEY_CTX* ctx) {
  TESSIL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ed25519ph_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_ed25519ph_init(dst)) {
    return 0;
  }
  if (data_of(src) == nullptr) {
    // A failed copy leaves nothing behind: the framework does not clean the new context up.
    pkey_ed25519ph_cleanup(dst);
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The context bytes sit inside the block itself, so a flat copy gives the duplicate its own
  // string.
  std::memcpy(data_of(dst), data_of(src), sizeof(ED25519PH_PKEY_CTX));
  return 1;
}

int pkey_ed25519ph_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* tbs,
                        size_t tbs_len) {
  const ED25519_KEY* key = ed25519_key_of(ctx);
  if (key == nullptr) {
    return 0;
  }
  // Tested before the size query, so a public-only key fails even when only the length is asked
  // for.
  if (!key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // Answers with 64 without looking at the capacity or at the digest.
  if (sig == nullptr) {
    *sig_len = ED25519_SIGNATURE_LEN;
    return 1;
  }
  // Exactly a digest: a longer input would be signed by its first 64 bytes only, so that two
  // different inputs shared one signature.
  if (*sig_len < ED25519_SIGNATURE_LEN || tbs_len != ED25519PH_DIGEST_LEN) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const ED25519PH_PKEY_CTX* data = data_of(ctx);
  if (data == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!ED25519ph_sign_digest(sig, tbs, key->key, data->context, data->context_len)) {
    return 0;
  }
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519ph_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                          const uint8_t* tbs, size_t tbs_len) {
  const ED25519PH_PKEY_CTX* data = data_of(ctx);
  if (data == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const ED25519_KEY* key = ed25519_key_of(ctx);
  if (key == nullptr) {
    return 0;
  }
  // The lengths are tested first, so the curve code runs only with a full signature and digest. A
  // wrong length and a bad signature give the same error.
  if (sig_len != ED25519_SIGNATURE_LEN || tbs_len != ED25519PH_DIGEST_LEN ||
      !ED25519ph_verify_digest(tbs, sig, key->key + ED25519_SEED_LEN, data->context,
                               data->context_len)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

int pkey_ed25519ph_ctrl(EVP_PKEY_CTX* ctx, int type, int, void* p2) {
  if (ctx == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  ED25519PH_PKEY_CTX* data = data_of(ctx);
  auto* params = static_cast<EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS*>(p2);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      // Nothing is stored for an accepted digest. The check only turns down any type but SHA-512.
      if (p2 == nullptr || EVP_MD_type(static_cast<const EVP_MD*>(p2)) != NID_sha512) {
        TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
        return 0;
      }
      return 1;
    case EVP_PKEY_CTRL_SIGNING_CONTEXT:
      // Bad parameters return 0 without queuing an error. 255 bytes pass and 256 do not, while a
      // null pointer is allowed only with length 0.
      if (params == nullptr || data == nullptr ||
          params->context_len > ED25519_MAX_CONTEXT_LEN ||
          (params->context_len != 0 && params->context == nullptr)) {
        return 0;
      }
      tessil_memcpy(data->context, params->context, params->context_len);
      // Bytes of an earlier, longer string may remain in the buffer, but this length keeps them
      // out of use.
      data->context_len = params->context_len;
      return 1;
    case EVP_PKEY_CTRL_GET_SIGNING_CONTEXT:
      if (params == nullptr || data == nullptr) {
        return 0;
      }
      // The caller gets a pointer into the block, not a copy. It is valid until cleanup, and a
      // later set changes the bytes behind it.
      params->context = data->context_len != 0 ? data->context : nullptr;
      params->context_len = data->context_len;
      return 1;
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

EVP_PKEY_METHOD ed25519ph_pkey_meth;
CRYPTO_once_t ed25519ph_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_ed25519ph_pkey_meth_init() {
  // Operations not assigned below stay null.
  ed25519ph_pkey_meth = {};
  ed25519ph_pkey_meth.pkey_id = EVP_PKEY_ED25519PH;
  ed25519ph_pkey_meth.init = pkey_ed25519ph_init;
  ed25519ph_pkey_meth.copy = pkey_ed25519ph_copy;
  ed25519ph_pkey_meth.cleanup = pkey_ed25519ph_cleanup;
  ed25519ph_pkey_meth.sign = pkey_ed25519ph_sign;
  ed25519ph_pkey_meth.verify = pkey_ed25519ph_verify;
  ed25519ph_pkey_meth.ctrl = pkey_ed25519ph_ctrl;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_ed25519ph_pkey_meth() {
  // Concurrent first callers wait until the table is filled, so none of them sees it half written.
  // Later calls just return the same address.
  CRYPTO_once(&ed25519ph_pkey_meth_once, EVP_PKEY_ed25519ph_pkey_meth_init);
  return &ed25519ph_pkey_meth;
}

TESSIL_END_NAMESPACE
