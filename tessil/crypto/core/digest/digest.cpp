/*
 * Runs a hash through the function pointers of its digest record: init allocates the state block
 * and stores the update pointer in the context, update feeds bytes through that pointer, and a
 * finish call writes the result. Fixed-length digests and XOFs have separate finish calls, and
 * each refuses the other kind. HMAC contexts are started through the key layer's hooks instead.
 * Except as the target of EVP_MD_CTX_copy, a context must be zeroed before its first use, because
 * init, copy and clean-up read its old pointers.
 */
#include "tessil/crypto/core/digest/digest.hpp"

#include <cstring>

#include "tessil/crypto/core/digest/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

int EVP_MD_type(const EVP_MD* md) { return md->type; }
uint32_t EVP_MD_flags(const EVP_MD* md) { return md->flags; }
size_t EVP_MD_size(const EVP_MD* md) { return md->md_size; }
size_t EVP_MD_block_size(const EVP_MD* md) { return md->block_size; }

namespace {

bool is_xof(const EVP_MD* md) { return (md->flags & EVP_MD_FLAG_XOF) != 0; }

}  // namespace

void EVP_MD_CTX_init(EVP_MD_CTX* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

int EVP_MD_CTX_cleanup(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) {
    return 1;
  }
  TESSIL_free(ctx->md_data);
  if (ctx->pctx != nullptr) {
    TESSIL_CHECK(ctx->pctx_ops != nullptr);
    ctx->pctx_ops->free(ctx->pctx);
  }
  // Zeroing drops the released pointers, so a second clean-up finds nothing to free; EVP_Digest
  // relies on this after a finish that has already cleaned up.
  EVP_MD_CTX_init(ctx);
  return 1;
}

void EVP_MD_CTX_cleanse(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) {
    return;
  }
  TESSIL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

const EVP_MD* EVP_MD_CTX_md(const EVP_MD_CTX* ctx) {
  return ctx == nullptr ? nullptr : ctx->digest;
}

size_t EVP_MD_CTX_size(const EVP_MD_CTX* ctx) { return EVP_MD_size(EVP_MD_CTX_md(ctx)); }

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE*) {
  if (ctx->digest != type) {
    if (!used_for_hmac(ctx)) {
      TESSIL_CHECK(type->ctx_size != 0);
      // The new block is obtained before the old one is released, so a failed allocation leaves
      // the context with its former digest and state.
      void* md_data = TESSIL_malloc(type->ctx_size);
      if (md_data == nullptr) {
        return 0;
      }
      TESSIL_free(ctx->md_data);
      ctx->md_data = md_data;
      ctx->update = type->update;
    }
    // An HMAC signing context keeps its running state in the key context.
    ctx->digest = type;
  }
  if (used_for_hmac(ctx)) {
    TESSIL_CHECK(ctx->pctx_ops != nullptr);
    return ctx->pctx_ops->hmac_init(ctx);
  }
  // Runs for an unchanged digest too, which is what makes a repeated init a restart.
  ctx->digest->init(ctx);
  return 1;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  if (ctx->update == nullptr) {
    return 0;
  }
  return ctx->update(ctx, data, len);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* md_out, unsigned* size) {
  if (ctx->digest == nullptr) {
    return 0;
  }
  // Must come before the call below, since an XOF record has a null final pointer.
  if (is_xof(ctx->digest)) {
    TESSIL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  TESSIL_CHECK(ctx->digest->md_size <= EVP_MAX_MD_SIZE);
  ctx->digest->final(ctx, md_out);
  if (size != nullptr) {
    *size = ctx->digest->md_size;
  }
  // The buffer survives for a restart but its contents do not, so another init is needed before
  // more data goes in.
  TESSIL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

int EVP_DigestFinal(EVP_MD_CTX* ctx, uint8_t* md_out, unsigned* size) {
  const int ok = EVP_DigestFinal_ex(ctx, md_out, size);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

int EVP_DigestFinalXOF(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
  if (ctx->digest == nullptr) {
    return 0;
  }
  if (!is_xof(ctx->digest)) {
    TESSIL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  const int ok = ctx->digest->finalXOF(ctx, out, len);
  EVP_MD_CTX_cleanse(ctx);
  return ok;
}

int EVP_Digest(const void* data, size_t count, uint8_t* out_md, unsigned* out_size,
               const EVP_MD* type, ENGINE* impl) {
  const bool xof = is_xof(type);
  if (xof && out_size == nullptr) {
    TESSIL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ok = EVP_DigestInit_ex(&ctx, type, impl) && EVP_DigestUpdate(&ctx, data, count);
  if (ok) {
    ok = xof ? EVP_DigestFinalXOF(&ctx, out_md, *out_size)
             : EVP_DigestFinal(&ctx, out_md, out_size);
  }
  // Releases the state when init or update failed; after a successful finish the context is
  // already empty.
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  if (in == nullptr) {
    TESSIL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  EVP_PKEY_CTX* pctx = nullptr;
  if (in->pctx != nullptr) {
    TESSIL_CHECK(in->pctx_ops != nullptr);
    // Both the key context and the state block are secured before `out` is cleaned up, so running
    // out of memory leaves `out` as it was.
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == nullptr) {
      return 0;
    }
  } else if (in->digest == nullptr) {
    TESSIL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }

  void* md_data = nullptr;
  if (in->digest != nullptr) {
    if (out->digest == in->digest) {
      // Reuse the destination's buffer; detached so that the clean-up below keeps it.
      md_data = out->md_data;
      out->md_data = nullptr;
    } else {
      md_data = TESSIL_malloc(in->digest->ctx_size);
      if (md_data == nullptr) {
        if (pctx != nullptr) {
          in->pctx_ops->free(pctx);
        }
        return 0;
      }
    }
  }

  EVP_MD_CTX_cleanup(out);
  out->digest = in->digest;
  out->md_data = md_data;
  // A source without a state block has nothing to copy.
  if (in->md_data != nullptr && md_data != nullptr) {
    std::memcpy(md_data, in->md_data, in->digest->ctx_size);
  }
  out->update = in->update;
  out->flags = in->flags;
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  return 1;
}

int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  // Without this, copy_ex would compare and release whatever pointers the raw memory happened to
  // hold.
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

TESSIL_END_NAMESPACE
