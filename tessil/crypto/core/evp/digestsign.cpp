// Digest signing and verification: a digest context whose key context signs or verifies. Keys
// whose method signs digests take the pre-hash path (the message is hashed here); keys that
// sign whole messages take the one-shot path; HMAC keys compute their MAC in the key context.

#include "tessil/crypto/core/digest/internal.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/method_table.hpp"

// Attaches a key context to a digest context and signs or verifies through it. Init creates the
// key context, prepares it for one operation and starts the hash only where a digest or MAC will
// be computed. From then on uses_prehash and the HMAC flag decide the route in each call: updates
// and finals serve pre-hash and HMAC contexts, while the one-shot calls also reach keys that take
// the whole message. Init has to come first, since without a key context the other calls fail with
// an error.
TESSIL_BEGIN_NAMESPACE

namespace {

enum evp_sign_verify_t {
  evp_sign = 0,
  evp_verify = 1,
};

// Whether the key context's method signs (or verifies) a digest: the pre-hash path.
bool uses_prehash(const EVP_MD_CTX* ctx, evp_sign_verify_t op) {
  // A context that was never initialised for signing answers false, so updates and finals report
  // an unsupported operation instead of dereferencing null.
  if (ctx->pctx == nullptr || ctx->pctx->pmeth == nullptr) {
    return false;
  }
  // ML-DSA signs whole messages, although its method also signs a representative mu.
  const EVP_PKEY* pkey = ctx->pctx->pkey;
  // The union member is read only after the type check, and the key pointers are tested because a
  // typed object can still hold no key.
  if (pkey != nullptr && pkey->type == EVP_PKEY_PQDSA && pkey->pkey.pqdsa_key != nullptr &&
      pkey->pkey.pqdsa_key->pqdsa != nullptr) {
    const int nid = pkey->pkey.pqdsa_key->pqdsa->nid;
    if (nid == NID_MLDSA44 || nid == NID_MLDSA65 || nid == NID_MLDSA87) {
      return false;
    }
  }
  return op == evp_sign ? ctx->pctx->pmeth->sign != nullptr : ctx->pctx->pmeth->verify != nullptr;
}

// Shared body of both inits. A failure after the key context is attached leaves it in ctx, where
// EVP_MD_CTX_cleanup releases it.
int do_sigver_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                   EVP_PKEY* pkey, evp_sign_verify_t op) {
  // A key context that is already attached is kept, and pkey is then not used to make one.
  if (ctx->pctx == nullptr) {
    ctx->pctx = EVP_PKEY_CTX_new(pkey, e);
    if (ctx->pctx == nullptr) {
      return 0;
    }
  }
  // Stored before the steps below can fail, so a half-initialised context can still free its key
  // context.
  ctx->pctx_ops = EVP_MD_pctx_ops();

  // Verification is tested first, so an HMAC key goes to EVP_PKEY_verify_init like other keys and
  // never gets the HMAC flag.
  if (op == evp_verify) {
    if (!EVP_PKEY_verify_init(ctx->pctx)) {
      return 0;
    }
  } else if (pkey != nullptr && pkey->type == EVP_PKEY_HMAC) {
    // The MAC runs in the key context; its signing operation needs no method hook.
    ctx->pctx->operation = EVP_PKEY_OP_SIGN;
    // The flag has to be set before EVP_DigestInit_ex below, which starts a keyed MAC instead of a
    // plain hash because of it.
    ctx->flags |= EVP_MD_CTX_HMAC;
    ctx->update = hmac_update;
  } else if (!EVP_PKEY_sign_init(ctx->pctx)) {
    return 0;
  }

  if (type != nullptr && !EVP_PKEY_CTX_set_signature_md(ctx->pctx, type)) {
    return 0;
  }
  // Other keys skip the digest init, so for them a null type is accepted and ctx holds no hash
  // state.
  if (uses_prehash(ctx, op) || used_for_hmac(ctx)) {
    if (type == nullptr) {
      TESSIL_PUT_ERROR(EVP, EVP_R_NO_DEFAULT_DIGEST);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, type, e)) {
      return 0;
    }
  }
  // The caller gets a borrowed pointer; ctx still owns the key context.
  if (pctx != nullptr) {
    *pctx = ctx->pctx;
  }
  return 1;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(evp_md_pctx_ops, EVP_MD_pctx_ops) {
  out->free = EVP_PKEY_CTX_free;
  out->dup = EVP_PKEY_CTX_dup;
  out->hmac_init = evp_md_ctx_hmac_init;
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                       EVP_PKEY* pkey) {
  return do_sigver_init(ctx, pctx, type, e, pkey, evp_sign);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                         EVP_PKEY* pkey) {
  return do_sigver_init(ctx, pctx, type, e, pkey, evp_verify);
}

int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  if (!uses_prehash(ctx, evp_sign) && !used_for_hmac(ctx)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestVerifyUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  // An HMAC context is refused here although the signing update accepts it: a MAC is checked by
  // computing it again and comparing.
  if (!uses_prehash(ctx, evp_verify) || used_for_hmac(ctx)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_DigestUpdate(ctx, data, len);
}

int EVP_DigestSignFinal(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len) {
  const bool hmac = used_for_hmac(ctx);
  if (!uses_prehash(ctx, evp_sign) && !hmac) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // The size query leaves the hash untouched. For HMAC it is the digest size, 32 with SHA-256;
  // otherwise the key method answers from the digest length alone.
  if (out_sig == nullptr) {
    if (hmac) {
      *out_sig_len = EVP_MD_CTX_size(ctx);
      return 1;
    }
    return EVP_PKEY_sign(ctx->pctx, nullptr, out_sig_len, nullptr, EVP_MD_CTX_size(ctx));
  }

  // The caller's context is not finished: a later final signs everything absorbed by then.
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) {
    return 0;
  }
  int ok;
  if (hmac) {
    ok = HMAC_DigestFinal_ex(&tmp, out_sig, out_sig_len);
  } else {
    uint8_t md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    // The copy supplies the digest, but the original key context signs it. Comparing with 0 turns
    // a negative result into a plain 0.
    ok = EVP_DigestFinal_ex(&tmp, md, &md_len) &&
         EVP_PKEY_sign(ctx->pctx, out_sig, out_sig_len, md, md_len) > 0;
  }
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len) {
  if (!uses_prehash(ctx, evp_verify) || used_for_hmac(ctx)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) {
    return 0;
  }
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  // Only a result of exactly 1 counts as a valid signature; negative error codes become 0.
  const int ok = EVP_DigestFinal_ex(&tmp, md, &md_len) &&
                 EVP_PKEY_verify(ctx->pctx, sig, sig_len, md, md_len) == 1;
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len, const uint8_t* data,
                   size_t data_len) {
  // Checked first because the whole-message branch below reads pctx->pmeth.
  if (ctx->pctx == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (uses_prehash(ctx, evp_sign) || used_for_hmac(ctx)) {
    // A size query absorbs nothing.
    if (out_sig != nullptr && !EVP_DigestSignUpdate(ctx, data, data_len)) {
      return 0;
    }
    return EVP_DigestSignFinal(ctx, out_sig, out_sig_len);
  }
  if (ctx->pctx->pmeth->sign_message == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->pmeth->sign_message(ctx->pctx, out_sig, out_sig_len, data, data_len);
}

int EVP_DigestVerify(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                     size_t len) {
  if (ctx->pctx == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The data is absorbed into ctx itself, so a second call without a new init would verify the
  // message appended to itself.
  if (uses_prehash(ctx, evp_verify) && !used_for_hmac(ctx)) {
    return EVP_DigestVerifyUpdate(ctx, data, len) && EVP_DigestVerifyFinal(ctx, sig, sig_len);
  }
  if (ctx->pctx->pmeth->verify_message == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return ctx->pctx->pmeth->verify_message(ctx->pctx, sig, sig_len, data, len);
}

TESSIL_END_NAMESPACE
