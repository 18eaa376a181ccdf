// The operation table of X25519 keys (type 948): key generation and derivation of the shared
// secret with a peer's key.

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Generates X25519 key pairs and computes the 32-byte shared secret from a context's own private
// key and its peer's public key. The peer must be set on the context before derivation, and the
// control function accepts that one command. The method keeps no state of its own, so copying a
// context has nothing to do here.
TESSIL_BEGIN_NAMESPACE

namespace {

int pkey_x25519_copy(EVP_PKEY_CTX*, EVP_PKEY_CTX*) { return 1; }

int pkey_x25519_keygen(EVP_PKEY_CTX*, EVP_PKEY* pkey) {
  auto* key = static_cast<X25519_KEY*>(TESSIL_malloc(sizeof(X25519_KEY)));
  // Allocation comes before any change to pkey, so a failure leaves it as it was.
  if (key == nullptr) {
    return 0;
  }
  evp_pkey_set_method(pkey, &x25519_asn1_meth);
  X25519_keypair(key->pub, key->priv);
  key->has_private = 1;
  pkey->pkey.x25519_key = key;
  return 1;
}

int pkey_x25519_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr || ctx->pkey->pkey.ptr == nullptr ||
      ctx->peerkey->pkey.ptr == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const X25519_KEY* own = ctx->pkey->pkey.x25519_key;
  const X25519_KEY* peer = ctx->peerkey->pkey.x25519_key;
  // The peer needs no such check, since only its public half is read.
  if (!own->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // A null out asks for the length: *out_len becomes 32 and nothing is computed, though both keys
  // must already be set. With a buffer, *out_len is its capacity on entry: 31 is refused, while 64
  // succeeds and comes back as 32.
  if (out != nullptr) {
    if (*out_len < 32) {
      TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
      return 0;
    }
    if (!X25519(out, own->priv, peer->pub)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PEER_KEY);
      return 0;
    }
  }
  *out_len = 32;
  return 1;
}

int pkey_x25519_ctrl(EVP_PKEY_CTX*, int type, int, void*) {
  if (type == EVP_PKEY_CTRL_PEER_KEY) {
    return 1;  // the framework checks and stores the peer
  }
  TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

}  // namespace

const EVP_PKEY_METHOD x25519_pkey_meth = {
    .pkey_id = EVP_PKEY_X25519,
    .init = nullptr,
    .copy = pkey_x25519_copy,
    .cleanup = nullptr,
    .keygen = pkey_x25519_keygen,
    .sign_init = nullptr,
    .sign = nullptr,
    .sign_message = nullptr,
    .verify_init = nullptr,
    .verify = nullptr,
    .verify_message = nullptr,
    .verify_recover = nullptr,
    .encrypt = nullptr,
    .decrypt = nullptr,
    .derive = pkey_x25519_derive,
    .paramgen = nullptr,
    .ctrl = pkey_x25519_ctrl,
    .ctrl_str = nullptr,
    .keygen_deterministic = nullptr,
    .encapsulate_deterministic = nullptr,
    .encapsulate = nullptr,
    .decapsulate = nullptr,
};

TESSIL_END_NAMESPACE
