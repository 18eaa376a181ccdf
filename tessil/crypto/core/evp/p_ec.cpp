// The EC key type's operations: ECDSA signing and verification of digests (DER signatures),
// ECDH derivation, key and parameter generation, and the controls that pick the digest and the
// curve.

#include <cstring>

#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ecdh/ecdh.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/crypto/obj/obj.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

struct ec_pkey_ctx_st {
  const EVP_MD* md;            // stored and returned; signing does not use it
  const EC_GROUP* gen_group;   // the curve of parameter and key generation
};
using EC_PKEY_CTX = ec_pkey_ctx_st;

EC_PKEY_CTX* ec_data(EVP_PKEY_CTX* ctx) { return static_cast<EC_PKEY_CTX*>(ctx->data); }

// The context's EC key, or null with (6, 120) when it has none.
const EC_KEY* key_of(const EVP_PKEY_CTX* ctx) {
  if (ctx->pkey == nullptr || ctx->pkey->pkey.ec == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return ctx->pkey->pkey.ec;
}

int pkey_ec_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<EC_PKEY_CTX*>(TESSIL_zalloc(sizeof(EC_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  ctx->data = data;
  return 1;
}

int pkey_ec_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_ec_init(dst)) {
    return 0;
  }
  *ec_data(dst) = *ec_data(src);
  return 1;
}

void pkey_ec_cleanup(EVP_PKEY_CTX* ctx) {
  TESSIL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ec_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest,
                 size_t digest_len) {
  const EC_KEY* key = key_of(ctx);
  if (key == nullptr) {
    return 0;
  }
  const size_t size = ECDSA_size(key);
  if (sig == nullptr) {
    *sig_len = size;
    return 1;
  }
  if (*sig_len < size) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned len;
  if (!ECDSA_sign(0, digest, digest_len, sig, &len, key)) {
    return 0;
  }
  *sig_len = len;
  return 1;
}

int pkey_ec_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                   size_t digest_len) {
  const EC_KEY* key = key_of(ctx);
  return key != nullptr && ECDSA_verify(0, digest, digest_len, sig, sig_len, key);
}

// Derivation needs an own EC key with its curve and a peer EC key with its public point: a key
// object with no EC key, a curve-less key or a peer made by parameter generation (curve only)
// is refused with (6, 117), the keys are not set.
bool derivable_own(const EC_KEY* own) { return own != nullptr && EC_KEY_get0_group(own) != nullptr; }
bool derivable_peer(const EC_KEY* peer) {
  return peer != nullptr && EC_KEY_get0_public_key(peer) != nullptr;
}

int pkey_ec_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* key_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr || !derivable_own(ctx->pkey->pkey.ec) ||
      !derivable_peer(ctx->peerkey->pkey.ec)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  const EC_KEY* own = ctx->pkey->pkey.ec;
  if (key == nullptr) {
    *key_len = (EC_GROUP_get_degree(EC_KEY_get0_group(own)) + 7) / 8;
    return 1;
  }
  // Room for the longest x-coordinate, P-521's 66 bytes.
  uint8_t secret[66];
  size_t secret_len = sizeof(secret);
  if (!ECDH_compute_shared_secret(secret, &secret_len,
                                  EC_KEY_get0_public_key(ctx->peerkey->pkey.ec), own)) {
    return 0;
  }
  // A shorter requested length takes the front of the secret.
  if (secret_len < *key_len) {
    *key_len = secret_len;
  }
  std::memcpy(key, secret, *key_len);
  TESSIL_cleanse(secret, sizeof(secret));
  return 1;
}

int pkey_ec_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_GROUP* group = ec_data(ctx)->gen_group;
  if (group == nullptr) {
    // The curve of a template key.
    if (ctx->pkey == nullptr || ctx->pkey->pkey.ec == nullptr) {
      TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return 0;
    }
    group = EC_KEY_get0_group(ctx->pkey->pkey.ec);
    if (group == nullptr) {
      TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return 0;
    }
  }
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, group) ||
      !(is_fips_build() ? EC_KEY_generate_key_fips(key) : EC_KEY_generate_key(key)) ||
      !EVP_PKEY_assign_EC_KEY(pkey, key)) {
    EC_KEY_free(key);
    return 0;
  }
  return 1;
}

int pkey_ec_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EC_GROUP* group = ec_data(ctx)->gen_group;
  if (group == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, group) || !EVP_PKEY_assign_EC_KEY(pkey, key)) {
    EC_KEY_free(key);
    return 0;
  }
  return 1;
}

// The digests control 1 accepts.
bool is_signature_digest(const EVP_MD* md) {
  switch (EVP_MD_type(md)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha512_224:
    case NID_sha512_256:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      return true;
    default:
      return false;
  }
}

int pkey_ec_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  EC_PKEY_CTX* data = ec_data(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!is_signature_digest(md)) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD**>(p2) = data->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY: {
      // Asked before the peer is stored: a peer of this type, and the own key, are judged here
      // already, so that an unusable pair is refused when it is set rather than at derivation.
      const auto* peer = static_cast<const EVP_PKEY*>(p2);
      if (p1 == 0 && ((ctx->pkey != nullptr && !derivable_own(ctx->pkey->pkey.ec)) ||
                      (peer != nullptr && peer->type == EVP_PKEY_EC &&
                       !derivable_peer(peer->pkey.ec)))) {
        TESSIL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
        return 0;
      }
      return 1;
    }
    case EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID: {
      const EC_GROUP* group = EC_GROUP_new_by_curve_name(p1);
      if (group == nullptr) {
        return 0;
      }
      data->gen_group = group;
      return 1;
    }
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

int pkey_ec_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (std::strcmp(type, "ec_paramgen_curve") == 0) {
    int nid = EC_curve_nist2nid(value);
    if (nid == NID_undef) {
      nid = OBJ_sn2nid(value);
    }
    if (nid == NID_undef) {
      nid = OBJ_ln2nid(value);
    }
    if (nid == NID_undef) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_CURVE);
      return 0;
    }
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (std::strcmp(type, "ec_param_enc") == 0) {
    if (std::strcmp(value, "named_curve") == 0) {
      return EVP_PKEY_CTX_set_ec_param_enc(ctx, 1);
    }
    return -2;
  }
  return -2;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(EVP_PKEY_METHOD, EVP_PKEY_ec_pkey_meth) {
  *out = {};
  out->pkey_id = EVP_PKEY_EC;
  out->init = pkey_ec_init;
  out->copy = pkey_ec_copy;
  out->cleanup = pkey_ec_cleanup;
  out->keygen = pkey_ec_keygen;
  out->sign = pkey_ec_sign;
  out->verify = pkey_ec_verify;
  out->derive = pkey_ec_derive;
  out->paramgen = pkey_ec_paramgen;
  out->ctrl = pkey_ec_ctrl;
  out->ctrl_str = pkey_ec_ctrl_str;
}

int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_KEYGEN | EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid, nullptr);
}

int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX* ctx, int encoding) {
  (void)ctx;
  // Only named curves are ever written.
  if (encoding != EVP_PKEY_EC_NAMED_CURVE) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
