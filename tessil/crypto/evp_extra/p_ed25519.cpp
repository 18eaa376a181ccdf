// The operation table of Ed25519 keys (type 949): key generation, and signing and verification
// of whole messages (digest signing takes the one-shot path).

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/curve25519_internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

int pkey_ed25519_copy(EVP_PKEY_CTX*, EVP_PKEY_CTX*) { return 1; }

int pkey_ed25519_keygen(EVP_PKEY_CTX*, EVP_PKEY* pkey) {
  auto* key = static_cast<ED25519_KEY*>(TESSIL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) {
    return 0;
  }
  evp_pkey_set_method(pkey, &ed25519_asn1_meth);
  uint8_t pub[ED25519_PUBLIC_KEY_LEN];
  ED25519_keypair_internal(pub, key->key);
  key->has_private = 1;
  pkey->pkey.ed25519_key = key;
  return 1;
}

int pkey_ed25519_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len,
                              const uint8_t* tbs, size_t tbs_len) {
  const ED25519_KEY* key = ed25519_key_of(ctx);
  if (key == nullptr) {
    return 0;
  }
  if (!key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = ED25519_SIGNATURE_LEN;
    return 1;
  }
  if (*sig_len < ED25519_SIGNATURE_LEN) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (!ED25519_sign(sig, tbs, tbs_len, key->key)) {
    return 0;
  }
  *sig_len = ED25519_SIGNATURE_LEN;
  return 1;
}

int pkey_ed25519_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                                const uint8_t* tbs, size_t tbs_len) {
  const ED25519_KEY* key = ed25519_key_of(ctx);
  if (key == nullptr) {
    return 0;
  }
  if (sig_len != ED25519_SIGNATURE_LEN ||
      !ED25519_verify(tbs, tbs_len, sig, key->key + ED25519_SEED_LEN)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

EVP_PKEY_METHOD ed25519_pkey_meth;
CRYPTO_once_t ed25519_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_ed25519_pkey_meth_init() {
  ed25519_pkey_meth = {};
  ed25519_pkey_meth.pkey_id = EVP_PKEY_ED25519;
  ed25519_pkey_meth.copy = pkey_ed25519_copy;
  ed25519_pkey_meth.keygen = pkey_ed25519_keygen;
  ed25519_pkey_meth.sign_message = pkey_ed25519_sign_message;
  ed25519_pkey_meth.verify_message = pkey_ed25519_verify_message;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_ed25519_pkey_meth() {
  CRYPTO_once(&ed25519_pkey_meth_once, EVP_PKEY_ed25519_pkey_meth_init);
  return &ed25519_pkey_meth;
}

TESSIL_END_NAMESPACE
