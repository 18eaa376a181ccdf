// The HMAC key type: raw MAC keys staged on a key-generation context, held by key objects, and
// run through digest signing in the key context's HMAC context.

#include <cstring>

#include "tessil/crypto/core/digest/internal.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

// Carries a raw MAC key from the caller into an HMAC computation. A key set on a key-generation
// context is staged in `ktmp` of the context data, and keygen copies it into a new HMAC_KEY that
// the EVP_PKEY then owns. For digest signing, evp_md_ctx_hmac_init must come first: it feeds that
// key and the chosen digest to the HMAC_CTX in the same context data, which hmac_update and
// HMAC_DigestFinal_ex go on using. The raw-key hooks fill or read a key object without staging.
// Key bytes are duplicated in HMAC_KEY_set, so staged and generated keys have separate buffers and
// lifetimes.
TESSIL_BEGIN_NAMESPACE

namespace {

// The longest key command 4118 and the text controls accept.
constexpr size_t kMaxKeyLength = 32767;

// The key bytes go first, since the struct holds the only pointer to them. Null is accepted, which
// hmac_key_free relies on for an object that never got a key.
void hmac_key_release(HMAC_KEY* key) {
  if (key != nullptr) {
    TESSIL_free(key->key);
    TESSIL_free(key);
  }
}

HMAC_PKEY_CTX* hmac_data(EVP_PKEY_CTX* ctx) { return static_cast<HMAC_PKEY_CTX*>(ctx->data); }

int hmac_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<HMAC_PKEY_CTX*>(TESSIL_zalloc(sizeof(HMAC_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  // The zeroed allocation already leaves `md` null and `ktmp` empty, so keygen with nothing staged
  // yields the empty key.
  HMAC_CTX_init(&data->ctx);
  ctx->data = data;
  return 1;
}

void hmac_cleanup(EVP_PKEY_CTX* ctx) {
  HMAC_PKEY_CTX* data = hmac_data(ctx);
  if (data == nullptr) {
    return;
  }
  HMAC_CTX_cleanup(&data->ctx);
  // `ktmp` is embedded in the context data, so only its buffer is freed here; hmac_key_release
  // would also try to free the struct itself.
  TESSIL_free(data->ktmp.key);
  TESSIL_free(data);
  // Resetting the pointer makes a second cleanup return early at the null test.
  ctx->data = nullptr;
}

int hmac_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!hmac_init(dst)) {
    return 0;
  }
  const HMAC_PKEY_CTX* from = hmac_data(src);
  HMAC_PKEY_CTX* to = hmac_data(dst);
  to->md = from->md;
  // An empty staged key needs no copy, because hmac_init left the destination's `ktmp` empty. If
  // either copy fails, hmac_cleanup undoes the half-built destination.
  if ((from->ktmp.key != nullptr && !HMAC_KEY_copy(&to->ktmp, &from->ktmp)) ||
      !HMAC_CTX_copy_ex(&to->ctx, &from->ctx)) {
    hmac_cleanup(dst);
    return 0;
  }
  return 1;
}

int hmac_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (pkey == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const HMAC_PKEY_CTX* data = hmac_data(ctx);
  if (data == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) {
    return 0;
  }
  // The key belongs to `pkey` only once EVP_PKEY_assign succeeds; until then this function must
  // release it.
  if (!HMAC_KEY_copy(key, &data->ktmp) || !EVP_PKEY_assign(pkey, EVP_PKEY_HMAC, key)) {
    hmac_key_release(key);
    return 0;
  }
  return 1;
}

int hmac_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  HMAC_PKEY_CTX* data = hmac_data(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      data->md = static_cast<const EVP_MD*>(p2);
      return 1;
    case EVP_PKEY_CTRL_SET_MAC_KEY:
      // The cast rejects negative lengths with the same test: -1 becomes 4294967295, far above
      // 32767. A refused length leaves the staged key as it was and queues no error.
      if (static_cast<unsigned>(p1) > kMaxKeyLength) {
        return -2;
      }
      return HMAC_KEY_set(&data->ktmp, static_cast<const uint8_t*>(p2), static_cast<size_t>(p1));
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return -2;
  }
}

int set_mac_key(EVP_PKEY_CTX* ctx, const uint8_t* key, size_t len) {
  // Going through EVP_PKEY_CTX_ctrl instead of calling hmac_ctrl makes the text controls subject
  // to its key type and operation checks. The const_cast is only for the void pointer parameter;
  // hmac_ctrl reads the bytes through a const pointer again.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                           static_cast<int>(len), const_cast<uint8_t*>(key));
}

int hmac_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) {
    return 0;
  }
  if (std::strcmp(type, "key") == 0) {
    // Text beyond the limit is cut, not refused: 40000 characters stage the first 32767. A hex key
    // is not cut, so one that decodes to 33000 bytes gets -2 from hmac_ctrl.
    return set_mac_key(ctx, reinterpret_cast<const uint8_t*>(value),
                       TESSIL_strnlen(value, kMaxKeyLength));
  }
  if (std::strcmp(type, "hexkey") == 0) {
    size_t len = 0;
    uint8_t* key = TESSIL_hexstr2buf(value, &len);
    if (key == nullptr) {
      return 0;
    }
    const int ret = set_mac_key(ctx, key, len);
    TESSIL_free(key);
    return ret;
  }
  return -2;
}

// The raw-key hooks of the encoding method.

int hmac_set_key(EVP_PKEY* pkey, const uint8_t* priv, size_t len, const uint8_t*, size_t) {
  // A key already present is never replaced here, so the old HMAC_KEY cannot be lost without being
  // freed.
  if (pkey->pkey.ptr != nullptr) {
    return 0;
  }
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) {
    return 0;
  }
  if (!HMAC_KEY_set(key, priv, len)) {
    hmac_key_release(key);
    return 0;
  }
  pkey->pkey.ptr = key;
  return 1;
}

int hmac_get_key(const EVP_PKEY* pkey, uint8_t* priv, size_t* len) {
  const auto* key = static_cast<const HMAC_KEY*>(pkey->pkey.ptr);
  if (key == nullptr || len == nullptr) {
    return 0;
  }
  // With no output buffer this is a length query. Otherwise `*len` is the capacity on entry and
  // the key length on success; a buffer that is too short fails and leaves `*len` unchanged.
  if (priv == nullptr) {
    *len = key->key_len;
    return 1;
  }
  if (*len < key->key_len) {
    return 0;
  }
  *len = key->key_len;
  tessil_memcpy(priv, key->key, key->key_len);
  return 1;
}

// The largest MAC of any digest HMAC supports.
int hmac_size(const EVP_PKEY*) { return static_cast<int>(EVP_MAX_MD_SIZE); }

void hmac_key_free(EVP_PKEY* pkey) {
  hmac_key_release(static_cast<HMAC_KEY*>(pkey->pkey.ptr));
  pkey->pkey.ptr = nullptr;
}

}  // namespace

HMAC_KEY* HMAC_KEY_new() { return static_cast<HMAC_KEY*>(TESSIL_zalloc(sizeof(HMAC_KEY))); }

int HMAC_KEY_set(HMAC_KEY* hmac_key, const uint8_t* key, size_t key_len) {
  if (hmac_key == nullptr) {
    return 0;
  }
  if (key != nullptr && key_len != 0) {
    // Duplicating before freeing keeps the old key intact when allocation fails, and also lets
    // `key` point into the buffer being replaced.
    auto* copy = static_cast<uint8_t*>(TESSIL_memdup(key, key_len));
    if (copy == nullptr) {
      return 0;
    }
    TESSIL_free(hmac_key->key);
    hmac_key->key = copy;
    hmac_key->key_len = key_len;
    return 1;
  }
  // Reached for a null pointer or a zero length, either of which clears the key and counts as
  // success.
  TESSIL_free(hmac_key->key);
  hmac_key->key = nullptr;
  hmac_key->key_len = 0;
  return 1;
}

int HMAC_KEY_copy(HMAC_KEY* dest, const HMAC_KEY* src) {
  if (dest == nullptr || src == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return HMAC_KEY_set(dest, src->key, src->key_len);
}

TESSIL_DEFINE_METHOD_FUNCTION(EVP_PKEY_METHOD, EVP_PKEY_hmac_pkey_meth) {
  *out = {};
  // The sign and verify hooks stay null, since MACs are computed through the digest-context
  // functions at the end of the file.
  out->pkey_id = EVP_PKEY_HMAC;
  out->init = hmac_init;
  out->copy = hmac_copy;
  out->cleanup = hmac_cleanup;
  out->keygen = hmac_keygen;
  out->ctrl = hmac_ctrl;
  out->ctrl_str = hmac_ctrl_str;
}

// The identifier byte 0xff with length 0: no encoded key ever matches it.
const EVP_PKEY_ASN1_METHOD hmac_asn1_meth = {
    .pkey_id = EVP_PKEY_HMAC,
    .oid = {0xff},
    .oid_len = 0,
    .pem_str = "HMAC",
    .info = "Tessil HMAC method",
    .pub_decode = nullptr,
    .pub_encode = nullptr,
    .pub_cmp = nullptr,
    .priv_decode = nullptr,
    .priv_encode = nullptr,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = hmac_set_key,
    .set_pub_raw = nullptr,
    .get_priv_raw = hmac_get_key,
    .get_pub_raw = nullptr,
    .pkey_opaque = nullptr,
    .pkey_size = hmac_size,
    .pkey_bits = nullptr,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = hmac_key_free,
};

int evp_md_ctx_hmac_init(EVP_MD_CTX* ctx) {
  EVP_PKEY_CTX* pctx = ctx->pctx;
  HMAC_PKEY_CTX* data = hmac_data(pctx);
  const EVP_PKEY* pkey = pctx->pkey;
  const HMAC_KEY* key = pkey == nullptr ? nullptr : static_cast<const HMAC_KEY*>(pkey->pkey.ptr);
  if (data == nullptr || key == nullptr) {
    return 0;
  }
  return HMAC_Init_ex(&data->ctx, key->key, key->key_len, data->md, pctx->engine) == 1;
}

int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return HMAC_Update(&hmac_data(ctx->pctx)->ctx, static_cast<const uint8_t*>(data), count);
}

int HMAC_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* out, size_t* out_len) {
  const size_t mac_len = EVP_MD_CTX_size(ctx);
  // HMAC_Final is given no capacity, so the buffer has to be measured before it writes.
  if (*out_len < mac_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  unsigned len = 0;
  if (!HMAC_Final(&hmac_data(ctx->pctx)->ctx, out, &len)) {
    return 0;
  }
  *out_len = len;
  return 1;
}

TESSIL_END_NAMESPACE
