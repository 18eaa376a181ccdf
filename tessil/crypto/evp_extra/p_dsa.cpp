// The operation table of DSA keys (type 116): parameter and key generation, signing and
// verification of digests, and the controls with their text forms.

#include <cstring>
#include <initializer_list>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Carries out DSA operations for the generic key-context layer, which reaches them through the
// function table dsa_pkey_meth. The settings sit in a DSA_PKEY_CTX at ctx->data: init allocates
// them with defaults, the controls change them, parameter generation, signing and verification
// read them, and cleanup frees them. The public setters go out through EVP_PKEY_CTX_ctrl and
// arrive back in pkey_dsa_ctrl, and the text controls use the same setters. Key generation copies
// p, q and g from the context's key, so these must exist first. Signing and verification take a
// finished digest and convert between DER and DSA_SIG.
TESSIL_BEGIN_NAMESPACE

namespace {

// The zeroed memory leaves both digests null, which has a meaning: without md the digest length is
// not checked, and without pmd parameter generation chooses a digest by qbits.
int pkey_dsa_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<DSA_PKEY_CTX*>(TESSIL_zalloc(sizeof(DSA_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  data->nbits = 2048;
  data->qbits = 256;
  ctx->data = data;
  return 1;
}

// The destination starts from the defaults and takes all four fields; a source without data
// fails (the destination's new data stays for its cleanup).
int pkey_dsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_dsa_init(dst)) {
    return 0;
  }
  if (src->data == nullptr) {
    return 0;
  }
  *static_cast<DSA_PKEY_CTX*>(dst->data) = *static_cast<const DSA_PKEY_CTX*>(src->data);
  return 1;
}

void pkey_dsa_cleanup(EVP_PKEY_CTX* ctx) {
  TESSIL_free(ctx->data);
  // The other functions test ctx->data for null, so a context that has been cleaned up is not used
  // with freed settings.
  ctx->data = nullptr;
}

int pkey_dsa_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const auto* data = static_cast<const DSA_PKEY_CTX*>(ctx->data);
  if (data == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // qbits serves only to choose the digest and is not passed on, so it has no effect once a digest
  // has been set. With the default of 256 the choice is SHA-256.
  const EVP_MD* md = data->pmd;
  if (md == nullptr) {
    switch (data->qbits) {
      case 160:
        md = EVP_sha1();
        break;
      case 224:
        md = EVP_sha224();
        break;
      case 256:
        md = EVP_sha256();
        break;
      default:
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
    }
  }
  BN_GENCB* cb = nullptr;
  // Progress is optional: cb stays null without a callback, otherwise the events are passed on to
  // the context's own callback.
  if (ctx->pkey_gencb != nullptr) {
    cb = BN_GENCB_new();
    if (cb == nullptr) {
      return 0;
    }
    evp_pkey_set_cb_translate(cb, ctx);
  }
  DSA* dsa = DSA_new();
  int ret = 0;
  if (dsa != nullptr &&
      dsa_internal_paramgen(dsa, static_cast<size_t>(data->nbits), md, nullptr, 0, nullptr,
                            nullptr, cb)) {
    ret = EVP_PKEY_assign_DSA(pkey, dsa);
    // The key holds the object now; clearing the pointer keeps the DSA_free below, shared with the
    // failure path, from freeing it.
    dsa = nullptr;
  }
  DSA_free(dsa);
  BN_GENCB_free(cb);
  return ret;
}

int pkey_dsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx->pkey == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The empty DSA is attached first because copying parameters writes into the key's DSA, and
  // DSA_generate_key then needs p, q and g in place. After a later failure the object is left to
  // the owner of pkey.
  DSA* dsa = DSA_new();
  if (dsa == nullptr || !EVP_PKEY_assign_DSA(pkey, dsa)) {
    DSA_free(dsa);
    return 0;
  }
  // The key owns the DSA from here on.
  return EVP_PKEY_copy_parameters(pkey, ctx->pkey) && DSA_generate_key(dsa);
}

int pkey_dsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* tbs,
                  size_t tbs_len) {
  const auto* data = static_cast<const DSA_PKEY_CTX*>(ctx->data);
  if (ctx->pkey == nullptr || ctx->pkey->pkey.dsa == nullptr || data == nullptr ||
      sig_len == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const DSA* dsa = ctx->pkey->pkey.dsa;
  const size_t size = static_cast<size_t>(DSA_size(dsa));
  // A null buffer asks for the longest possible signature. For a 256-bit q, r and s take up to 35
  // bytes each with their headers, and 2 more for the SEQUENCE make 72.
  if (sig == nullptr) {
    *sig_len = size;
    return 1;
  }
  // The capacity must cover the longest encoding even if this signature turns out shorter, since
  // the length of r and s is known only after signing. The memcpy below relies on this check.
  if (*sig_len < size) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // With SHA-256 set, tbs must be 32 bytes; with no digest set any length passes.
  if (data->md != nullptr && tbs_len != EVP_MD_size(data->md)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  DSA_SIG* s = DSA_do_sign(tbs, tbs_len, dsa);
  if (s == nullptr) {
    return 0;
  }
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  // tbs_len is only the starting size of the builder. CBB_finish hands the buffer to der, so the
  // builder is cleaned up only on failure and der is freed separately.
  const int ok = CBB_init(&cbb, tbs_len) && DSA_SIG_marshal(&cbb, s) &&
                 CBB_finish(&cbb, &der, &der_len);
  if (ok) {
    std::memcpy(sig, der, der_len);
    *sig_len = der_len;
  } else {
    CBB_cleanup(&cbb);
  }
  TESSIL_free(der);
  DSA_SIG_free(s);
  return ok;
}

int pkey_dsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* tbs,
                    size_t tbs_len) {
  const auto* data = static_cast<const DSA_PKEY_CTX*>(ctx->data);
  if (ctx->pkey == nullptr || ctx->pkey->pkey.dsa == nullptr || data == nullptr ||
      tbs == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (data->md != nullptr && tbs_len != EVP_MD_size(data->md)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, sig, sig_len);
  DSA_SIG* s = DSA_SIG_parse(&cbs);
  // Bytes after the signature are refused, otherwise one signature would be accepted in many
  // spellings.
  if (s == nullptr || CBS_len(&cbs) != 0) {
    DSA_SIG_free(s);
    return 0;
  }
  // DSA_do_verify can also return -1 for an error. Comparing with 1 turns that into 0, where a
  // plain truth test would take it for a valid signature.
  const int ret = DSA_do_verify(tbs, tbs_len, s, ctx->pkey->pkey.dsa) == 1;
  DSA_SIG_free(s);
  return ret;
}

bool is_one_of(const EVP_MD* md, std::initializer_list<int> types) {
  for (int t : types) {
    if (EVP_MD_type(md) == t) return true;
  }
  return false;
}

int pkey_dsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  auto* data = static_cast<DSA_PKEY_CTX*>(ctx->data);
  // p2 has the type EVP_MD* only for the controls that set a digest. EVP_PKEY_CTRL_GET_MD casts it
  // again, as the place to store the answer.
  const auto* md = static_cast<const EVP_MD*>(p2);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      if (md == nullptr) {
        return 0;
      }
      if (!is_one_of(md, {NID_sha1, NID_sha256, NID_sha384, NID_sha512, NID_sha224, NID_sha3_224,
                          NID_sha3_256, NID_sha3_384, NID_sha3_512})) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->md = md;
      return 1;
    case EVP_PKEY_CTRL_GET_MD:
      if (p2 == nullptr) {
        return 0;
      }
      *static_cast<const EVP_MD**>(p2) = data->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
      TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
      return -2;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_BITS:
      // Values out of range give -2 and queue no error: 511 is refused, 512 is stored.
      if (p1 < 512) {
        return -2;
      }
      data->nbits = p1;
      return 1;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS:
      // These are the three sizes for which pkey_dsa_paramgen has a digest.
      if (p1 != 160 && p1 != 224 && p1 != 256) {
        return -2;
      }
      data->qbits = p1;
      return 1;
    case EVP_PKEY_CTRL_DSA_PARAMGEN_MD:
      if (md == nullptr) {
        return 0;
      }
      // Parameter generation accepts fewer digests than signing does above.
      if (!is_one_of(md, {NID_sha1, NID_sha224, NID_sha256})) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      data->pmd = md;
      return 1;
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// An unknown name gives -2, while a known name with a bad value gives 0. The text 100 for
// dsa_paramgen_bits is a valid number, but the control's -2 becomes 0 in the setter.
int pkey_dsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  int (*setter)(EVP_PKEY_CTX*, int) = nullptr;
  if (std::strcmp(type, "dsa_paramgen_bits") == 0) {
    setter = EVP_PKEY_CTX_set_dsa_paramgen_bits;
  } else if (std::strcmp(type, "dsa_paramgen_q_bits") == 0) {
    setter = EVP_PKEY_CTX_set_dsa_paramgen_q_bits;
  }
  if (setter != nullptr) {
    int v = 0;
    return evp_pkey_ctrl_str_int(value, &v) ? setter(ctx, v) : 0;
  }
  if (std::strcmp(type, "dsa_paramgen_md") == 0) {
    const EVP_MD* md = EVP_get_digestbyname(value);
    if (md == nullptr) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    return EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, md);
  }
  return -2;
}

}  // namespace

// Null entries are operations this table does not provide; signing and verification need no
// preparation of their own.
const EVP_PKEY_METHOD dsa_pkey_meth = {
    .pkey_id = EVP_PKEY_DSA,
    .init = pkey_dsa_init,
    .copy = pkey_dsa_copy,
    .cleanup = pkey_dsa_cleanup,
    .keygen = pkey_dsa_keygen,
    .sign_init = nullptr,
    .sign = pkey_dsa_sign,
    .sign_message = nullptr,
    .verify_init = nullptr,
    .verify = pkey_dsa_verify,
    .verify_message = nullptr,
    .verify_recover = nullptr,
    .encrypt = nullptr,
    .decrypt = nullptr,
    .derive = nullptr,
    .paramgen = pkey_dsa_paramgen,
    .ctrl = pkey_dsa_ctrl,
    .ctrl_str = pkey_dsa_ctrl_str,
    .keygen_deterministic = nullptr,
    .encapsulate_deterministic = nullptr,
    .encapsulate = nullptr,
    .decapsulate = nullptr,
};

// The operation argument limits the control to contexts set up for parameter generation. The
// comparison with 1 reduces the control's -2 to 0, so callers see only success or failure.
int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX* ctx, int nbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, nbits, nullptr) == 1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX* ctx, int qbits) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN,
                           EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS, qbits, nullptr) == 1;
}

int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  // The cast is needed because p2 is a plain void pointer; the control only stores the digest and
  // does not modify it.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DSA_PARAMGEN_MD,
                           0, const_cast<EVP_MD*>(md)) == 1;
}

TESSIL_END_NAMESPACE
