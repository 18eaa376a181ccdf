// The operation table of DH keys (type 28): parameter generation, key generation, derivation of
// the shared secret, and the controls with their text forms.

#include <cstring>

#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The zeroed allocation leaves `pad` at 0, so derivation is unpadded until a control changes it;
// prime length and generator get working defaults.
int pkey_dh_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<DH_PKEY_CTX*>(TESSIL_zalloc(sizeof(DH_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  data->prime_len = 2048;
  data->generator = 2;
  ctx->data = data;
  return 1;
}

// The copy starts from the defaults and takes only the padding.
int pkey_dh_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_dh_init(dst)) {
    return 0;
  }
  // A source set to 3072 bits therefore gives a copy with 2048 again, while its padding choice
  // carries over.
  static_cast<DH_PKEY_CTX*>(dst->data)->pad = static_cast<const DH_PKEY_CTX*>(src->data)->pad;
  return 1;
}

void pkey_dh_cleanup(EVP_PKEY_CTX* ctx) {
  TESSIL_free(ctx->data);
  // Nulled so that the context keeps no pointer to freed memory.
  ctx->data = nullptr;
}

// Makes an empty DH, takes the group from the context's key if there is one, then generates the
// key pair within it.
int pkey_dh_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  DH* dh = DH_new();
  // Once assigned, the DH belongs to pkey; that is why the later failures return without freeing
  // it.
  if (dh == nullptr || !EVP_PKEY_assign_DH(pkey, dh)) {
    DH_free(dh);
    return 0;
  }
  if (ctx->pkey != nullptr && !EVP_PKEY_copy_parameters(pkey, ctx->pkey)) {
    return 0;
  }
  return DH_generate_key(dh);
}

int pkey_dh_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const auto* data = static_cast<const DH_PKEY_CTX*>(ctx->data);
  DH* dh = DH_new();
  if (dh == nullptr) {
    return 0;
  }
  // Stays null when the caller set no progress callback, and both the generator and BN_GENCB_free
  // take null.
  BN_GENCB* cb = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    cb = BN_GENCB_new();
    if (cb == nullptr) {
      DH_free(dh);
      return 0;
    }
    evp_pkey_set_cb_translate(cb, ctx);
  }
  const int ret = DH_generate_parameters_ex(dh, data->prime_len, data->generator, cb);
  BN_GENCB_free(cb);
  // Ownership passes to pkey only on success; a failed generation leaves pkey untouched and frees
  // the DH here.
  if (ret) {
    EVP_PKEY_assign_DH(pkey, dh);
  } else {
    DH_free(dh);
  }
  return ret;
}

// On entry *out_len is the room in `out`, on success the bytes written. A null `out` only asks for
// the size, and the answer is the upper limit, DH_size.
int pkey_dh_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr || ctx->pkey->pkey.dh == nullptr ||
      ctx->peerkey->pkey.dh == nullptr || ctx->peerkey->pkey.dh->pub_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_KEYS_NOT_SET);
    return 0;
  }
  DH* dh = ctx->pkey->pkey.dh;
  const BIGNUM* peer = ctx->peerkey->pkey.dh->pub_key;
  const size_t size = static_cast<size_t>(DH_size(dh));
  if (out == nullptr) {
    *out_len = size;
    return 1;
  }
  // Checked against the full size even without padding, because the length of the secret is not
  // known before it is computed.
  if (*out_len < size) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The padded form fills DH_size bytes with leading zeros. The other drops them, so with a
  // 256-byte prime a secret whose top byte is zero comes out as 255 bytes.
  const int written = static_cast<const DH_PKEY_CTX*>(ctx->data)->pad
                          ? DH_compute_key_padded(out, peer, dh)
                          : DH_compute_key(out, peer, dh);
  // Tested while still signed: converted to size_t, a negative result would look like a huge
  // length.
  if (written < 0) {
    return 0;
  }
  *out_len = static_cast<size_t>(written);
  return 1;
}

int pkey_dh_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void*) {
  auto* data = static_cast<DH_PKEY_CTX*>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_DH_PAD:
      // Stored as given; derivation only asks whether it is nonzero.
      data->pad = p1;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
      return 1;  // the framework checks and stores the peer
    case EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN:
      // Out-of-range values give -2 and queue no error here, whereas an unknown control queues one
      // and returns 0.
      if (p1 < 256) {
        return -2;
      }
      data->prime_len = p1;
      return 1;
    case EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR:
      if (p1 < 2) {
        return -2;
      }
      data->generator = p1;
      return 1;
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Picks the setter by name first and parses the number afterwards, so an unknown name gives -2
// whatever the value is. Range checks are left to pkey_dh_ctrl: "128" as a prime length parses,
// but that control refuses it.
int pkey_dh_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  int (*setter)(EVP_PKEY_CTX*, int) = nullptr;
  if (std::strcmp(type, "dh_paramgen_prime_len") == 0) {
    setter = EVP_PKEY_CTX_set_dh_paramgen_prime_len;
  } else if (std::strcmp(type, "dh_paramgen_generator") == 0) {
    setter = EVP_PKEY_CTX_set_dh_paramgen_generator;
  } else if (std::strcmp(type, "dh_pad") == 0) {
    setter = EVP_PKEY_CTX_set_dh_pad;
  } else {
    return -2;
  }
  int v = 0;
  if (!evp_pkey_ctrl_str_int(value, &v)) {
    return 0;
  }
  return setter(ctx, v);
}

}  // namespace

// The null entries are operations that this table does not provide, such as signing and
// encryption.
const EVP_PKEY_METHOD dh_pkey_meth = {
    .pkey_id = EVP_PKEY_DH,
    .init = pkey_dh_init,
    .copy = pkey_dh_copy,
    .cleanup = pkey_dh_cleanup,
    .keygen = pkey_dh_keygen,
    .sign_init = nullptr,
    .sign = nullptr,
    .sign_message = nullptr,
    .verify_init = nullptr,
    .verify = nullptr,
    .verify_message = nullptr,
    .verify_recover = nullptr,
    .encrypt = nullptr,
    .decrypt = nullptr,
    .derive = pkey_dh_derive,
    .paramgen = pkey_dh_paramgen,
    .ctrl = pkey_dh_ctrl,
    .ctrl_str = pkey_dh_ctrl_str,
    .keygen_deterministic = nullptr,
    .encapsulate_deterministic = nullptr,
    .encapsulate = nullptr,
    .decapsulate = nullptr,
};

// This control is bound to derivation, the two below to parameter generation, so the context must
// have been set up for that operation.
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX* ctx, int pad) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_DH_PAD, pad,
                           nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX* ctx, int pbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN, pbits, nullptr);
}

int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX* ctx, int gen) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR, gen, nullptr);
}

TESSIL_END_NAMESPACE
