// The scratch-number pool (a stack of frames over numbers kept until the pool is freed), the
// pooled fixed-width numbers and the progress callbacks.
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

constexpr size_t kFirstFrames = 32;

void BN_STACK_init(BN_STACK* st) {
  st->indexes = nullptr;
  st->depth = 0;
  st->size = 0;
}

void BN_STACK_cleanup(BN_STACK* st) { TESSIL_free(st->indexes); }

// Pushes `idx`; 0 (nothing queued here) when the stack cannot grow.
int BN_STACK_push(BN_STACK* st, size_t idx) {
  if (st->depth == st->size) {
    // 32 entries first, then half as many again; the byte count must not overflow.
    if (st->size >= (size_t{1} << 62) / 3) {
      return 0;
    }
    const size_t new_size = st->size == 0 ? kFirstFrames : st->size * 3 / 2;
    if (new_size <= st->size) {
      return 0;
    }
    auto* grown = static_cast<size_t*>(TESSIL_realloc(st->indexes, new_size * sizeof(size_t)));
    if (grown == nullptr) {
      return 0;
    }
    st->indexes = grown;
    st->size = new_size;
  }
  st->indexes[st->depth++] = idx;
  return 1;
}

size_t BN_STACK_pop(BN_STACK* st) {
  TESSIL_CHECK(st->depth > 0);
  return st->indexes[--st->depth];
}

void free_pooled(OPENSSL_sk_free_func, void* bn) { BN_free(static_cast<BIGNUM*>(bn)); }

}  // namespace

BN_CTX* BN_CTX_new() {
  auto* ctx = static_cast<BN_CTX*>(TESSIL_zalloc(sizeof(BN_CTX)));
  if (ctx == nullptr) {
    return nullptr;
  }
  BN_STACK_init(&ctx->stack);
  return ctx;
}

void BN_CTX_free(BN_CTX* ctx) {
  if (ctx == nullptr) {
    return;
  }
  // Numbers still handed out may only be left behind by a pool that has failed.
  TESSIL_CHECK(ctx->used == 0 || ctx->error);
  TESSIL_sk_pop_free_ex(ctx->bignums, free_pooled, nullptr);
  BN_STACK_cleanup(&ctx->stack);
  TESSIL_free(ctx);
}

void BN_CTX_start(BN_CTX* ctx) {
  if (ctx->error) {
    return;
  }
  if (!BN_STACK_push(&ctx->stack, ctx->used)) {
    // Reported by the next BN_CTX_get, which every caller checks.
    ctx->error = 1;
    ctx->defer_error = 1;
  }
}

BIGNUM* BN_CTX_get(BN_CTX* ctx) {
  if (ctx->error) {
    if (ctx->defer_error) {
      TESSIL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      ctx->defer_error = 0;
    }
    return nullptr;
  }
  if (ctx->bignums == nullptr) {
    ctx->bignums = TESSIL_sk_new_null();
    if (ctx->bignums == nullptr) {
      ctx->error = 1;
      return nullptr;
    }
  }
  if (ctx->used == TESSIL_sk_num(ctx->bignums)) {
    BIGNUM* bn = BN_new();
    if (bn == nullptr || !TESSIL_sk_push(ctx->bignums, bn)) {
      TESSIL_PUT_ERROR(BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
      BN_free(bn);
      ctx->error = 1;
      return nullptr;
    }
  }
  auto* ret = static_cast<BIGNUM*>(TESSIL_sk_value(ctx->bignums, ctx->used));
  // Only the width and sign: the words stay allocated (and are not cleared) for reuse.
  BN_zero(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX* ctx) {
  if (ctx->error) {
    return;
  }
  ctx->used = BN_STACK_pop(&ctx->stack);
}

BIGNUM* bn_scratch_space_from_ctx(size_t width, BN_CTX* ctx) {
  BIGNUM* ret = BN_CTX_get(ctx);
  if (ret == nullptr || !bn_wexpand(ret, width)) {
    return nullptr;
  }
  ret->neg = 0;
  ret->width = static_cast<int>(width);
  return ret;
}

const BIGNUM* bn_resized_from_ctx(const BIGNUM* bn, size_t width, BN_CTX* ctx) {
  if (static_cast<size_t>(bn->width) >= width) {
    TESSIL_CHECK(bn_fits_in_words(bn, width));
    return bn;
  }
  BIGNUM* ret = bn_scratch_space_from_ctx(width, ctx);
  if (ret == nullptr || BN_copy(ret, bn) == nullptr || !bn_resize_words(ret, width)) {
    return nullptr;
  }
  return ret;
}

// ---- progress callbacks ----

BN_GENCB* BN_GENCB_new() { return static_cast<BN_GENCB*>(TESSIL_zalloc(sizeof(BN_GENCB))); }

void BN_GENCB_free(BN_GENCB* callback) { TESSIL_free(callback); }

void BN_GENCB_set(BN_GENCB* callback, int (*f)(int event, int n, BN_GENCB* cb), void* arg) {
  callback->type = 1;
  callback->callback = f;
  callback->arg = arg;
}

void* BN_GENCB_get_arg(const BN_GENCB* callback) { return callback->arg; }

int BN_GENCB_call(BN_GENCB* callback, int event, int n) {
  if (callback == nullptr) {
    return 1;
  }
  if (callback->type == 1) {
    return callback->callback(event, n, callback);
  }
  return 0;
}

TESSIL_END_NAMESPACE
