// The operation table of post-quantum signature keys (type 993): key generation, and signing and
// verification of whole messages (empty context) or of a 64-byte message representative mu.

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/sign.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The memory is zeroed, so the context starts with a null set, which set_of reads as "none chosen"
// and then turns to the key.
int pkey_pqdsa_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<PQDSA_PKEY_CTX*>(TESSIL_zalloc(sizeof(PQDSA_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  ctx->data = data;
  return 1;
}

void pkey_pqdsa_cleanup(EVP_PKEY_CTX* ctx) {
  TESSIL_free(ctx->data);
  // Cleared so that set_of and key generation find no data instead of a pointer to freed memory.
  ctx->data = nullptr;
}

// The context's chosen set, else its key's; null with (6, 124) when there is neither.
const PQDSA* set_of(const EVP_PKEY_CTX* ctx) {
  const auto* data = static_cast<const PQDSA_PKEY_CTX*>(ctx->data);
  // A set chosen on the context wins over the one in the key.
  if (data != nullptr && data->pqdsa != nullptr) {
    return data->pqdsa;
  }
  if (ctx->pkey == nullptr || ctx->pkey->pkey.pqdsa_key == nullptr ||
      ctx->pkey->pkey.pqdsa_key->pqdsa == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  return ctx->pkey->pkey.pqdsa_key->pqdsa;
}

// The context's key, which must exist and be a post-quantum signature key; else (6, 126).
const PQDSA_KEY* checked_key(const EVP_PKEY_CTX* ctx) {
  // Signing and verification call this after set_of, because a set chosen on the context alone
  // says nothing about whether there is a key.
  if (ctx->pkey == nullptr || ctx->pkey->pkey.pqdsa_key == nullptr ||
      ctx->pkey->type != EVP_PKEY_PQDSA) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  return ctx->pkey->pkey.pqdsa_key;
}

int pkey_pqdsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA* set = set_of(ctx);
  if (set == nullptr) {
    return 0;
  }
  PQDSA_KEY* key = PQDSA_KEY_new();
  // The order carries the logic. Init binds the set before key generation writes the public key,
  // private key and seed into the object. Assignment comes last, so on any failure the key still
  // belongs to this function and is freed here; after success it belongs to pkey.
  if (key == nullptr || !PQDSA_KEY_init(key, set) ||
      !set->method->pqdsa_keygen(key->public_key, key->private_key, key->seed) ||
      !EVP_PKEY_assign(pkey, EVP_PKEY_PQDSA, key)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  return 1;
}

// Selects the method function to call, and whether the input must be exactly ML_DSA_MU_BYTES long.
enum class signing { message, mu };

// Shared body of both signing slots. The checks run from set to buffer to key to input, so a size
// query needs a set but no private key.
int sign_common(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* in,
                size_t in_len, signing what) {
  if (sig_len == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA* set = set_of(ctx);
  if (set == nullptr) {
    return 0;
  }
  // A null buffer asks for the length; the input is not looked at.
  if (sig == nullptr) {
    *sig_len = set->signature_len;
    return 1;
  }
  // The length must match exactly: a larger value is refused with the same error as a smaller one.
  if (*sig_len != set->signature_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const PQDSA_KEY* key = checked_key(ctx);
  if (key == nullptr) {
    return 0;
  }
  if (key->private_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // A representative is 64 bytes: any other length is refused before it is read.
  if (what == signing::mu && in_len != ML_DSA_MU_BYTES) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The null pointer and 0 are the empty context string. The representative form takes none.
  const int ok = what == signing::message
                     ? set->method->pqdsa_sign_message(key->private_key, sig, sig_len, in, in_len,
                                                       nullptr, 0)
                     : set->method->pqdsa_sign(key->private_key, sig, sig_len, in, in_len);
  if (!ok) {
    TESSIL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  *sig_len = set->signature_len;
  return 1;
}

// Shared body of both verification slots. It has no size query, so a null signature is an error
// here, unlike in sign_common.
int verify_common(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* in,
                  size_t in_len, signing what) {
  if (sig == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const PQDSA* set = set_of(ctx);
  if (set == nullptr) {
    return 0;
  }
  const PQDSA_KEY* key = checked_key(ctx);
  if (key == nullptr) {
    return 0;
  }
  // A key object made by EVP_PKEY_pqdsa_set_params alone has no public key to verify with.
  if (key->public_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (what == signing::mu && in_len != ML_DSA_MU_BYTES) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The length is compared first, so the method is not called with a signature of the wrong size.
  // A wrong length and a failed verification give the same error.
  if (sig_len != set->signature_len ||
      !(what == signing::message
            ? set->method->pqdsa_verify_message(key->public_key, sig, sig_len, in, in_len, nullptr, 0)
            : set->method->pqdsa_verify(key->public_key, sig, sig_len, in, in_len))) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

// The four slot functions differ only in direction and in the mode they pass on; the checks live
// in the two common bodies.
int pkey_pqdsa_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg,
                            size_t msg_len) {
  return sign_common(ctx, sig, sig_len, msg, msg_len, signing::message);
}
int pkey_pqdsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                    size_t mu_len) {
  return sign_common(ctx, sig, sig_len, mu, mu_len, signing::mu);
}
int pkey_pqdsa_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                              const uint8_t* msg, size_t msg_len) {
  return verify_common(ctx, sig, sig_len, msg, msg_len, signing::message);
}
int pkey_pqdsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* mu,
                      size_t mu_len) {
  return verify_common(ctx, sig, sig_len, mu, mu_len, signing::mu);
}

EVP_PKEY_METHOD pqdsa_pkey_meth;
CRYPTO_once_t pqdsa_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_pqdsa_pkey_meth_init() {
  // Starts from an all-null table, so slots not set below, such as copy and derive, stay empty.
  pqdsa_pkey_meth = {};
  pqdsa_pkey_meth.pkey_id = EVP_PKEY_PQDSA;
  pqdsa_pkey_meth.init = pkey_pqdsa_init;
  pqdsa_pkey_meth.cleanup = pkey_pqdsa_cleanup;
  pqdsa_pkey_meth.keygen = pkey_pqdsa_keygen;
  // The plain sign and verify slots take the 64-byte representative; the _message slots take the
  // whole message. Swapping them would refuse messages of any other length.
  pqdsa_pkey_meth.sign = pkey_pqdsa_sign;
  pqdsa_pkey_meth.sign_message = pkey_pqdsa_sign_message;
  pqdsa_pkey_meth.verify = pkey_pqdsa_verify;
  pqdsa_pkey_meth.verify_message = pkey_pqdsa_verify_message;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_pqdsa_pkey_meth() {
  // The table is filled on first use. CRYPTO_once runs the initialiser a single time even when
  // several threads arrive together, and the others wait until the table is complete.
  CRYPTO_once(&pqdsa_pkey_meth_once, EVP_PKEY_pqdsa_pkey_meth_init);
  return &pqdsa_pkey_meth;
}

TESSIL_END_NAMESPACE
