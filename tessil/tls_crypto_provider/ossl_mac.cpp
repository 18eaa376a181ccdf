// HMAC as a MAC: the Finished values of TLS 1.3 and anything else the engine signs with HMAC.

#include <openssl/core_names.h>

#include <new>

#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

namespace {

// The state of one MAC operation, which moves through digest, then key, then data. hmac is engaged
// only after set_key has succeeded under the digest in hash, so update and final test it alone to
// know that both are in place.
struct MacCtx {
  const ProviderContext* prov;
  std::optional<suite::Hash> hash;
  std::optional<suite::HmacContext> hmac;
};

void* newctx(void* provctx) {
  // Counted before the allocation, so the log also counts an attempt that runs out of memory.
  // dupctx adds nothing to the count itself.
  note_context(Counted::Hmac);
  return new (std::nothrow) MacCtx{provider_of(provctx), std::nullopt, std::nullopt};
}

void freectx(void* vctx) { delete static_cast<MacCtx*>(vctx); }

void* dupctx(void* vctx) {
  auto* src = static_cast<MacCtx*>(vctx);
  return guarded<void*>(src->prov, nullptr, [&]() -> void* {
    // Held by a unique_ptr until release, so a failed clone frees the half-built copy. A source
    // with a digest but no key gives a copy that still needs its key.
    auto out = std::make_unique<MacCtx>(MacCtx{src->prov, src->hash, std::nullopt});
    if (src->hmac) {
      auto copy = src->hmac->clone();
      if (!copy) {
        raise(src->prov, copy.error());
        return nullptr;
      }
      out->hmac.emplace(std::move(*copy));
    }
    return out.release();
  });
}

// Starts a fresh HMAC under the digest already chosen; without one there is nothing to key, and
// the call fails.
int set_key(MacCtx* ctx, const void* key, size_t keylen) {
  if (!ctx->hash) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "no digest set");
    return 0;
  }
  // The old key goes first: if the start below fails, later updates report a missing key instead
  // of carrying on under the previous one.
  ctx->hmac.reset();
  auto started = suite::HmacContext::start(*ctx->hash, {static_cast<const uint8_t*>(key), keylen});
  if (!started) {
    raise(ctx->prov, started.error());
    return 0;
  }
  ctx->hmac.emplace(std::move(*started));
  return 1;
}

int set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  // No parameters counts as success; init passes its caller's pointer on unchecked and relies on
  // this.
  if (params == nullptr) return 1;
  return guarded(ctx->prov, 0, [&] {
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_MAC_PARAM_DIGEST)) {
      const char* name = nullptr;
      if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
      // hash_named knows SHA-256, SHA-384 and SHA-512 under their aliases; SHA1 is refused here.
      const auto hash = hash_named(name);
      if (!hash) {
        raise(ctx->prov, suite::Reason::InvalidArgument, "digest not offered by this provider");
        return 0;
      }
      // Naming the same digest again keeps the key. Going from SHA2-256 to SHA2-384 drops it, and
      // a key must follow.
      if (hash != ctx->hash) ctx->hmac.reset();  // a key belongs to its digest
      ctx->hash = hash;
    }
    // Read after the digest because set_key needs it. Parameters are located by name, so an array
    // listing the key before the digest works too.
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_MAC_PARAM_KEY)) {
      const void* key = nullptr;
      size_t len = 0;
      if (!octets_of(p, &key, &len)) return 0;
      if (set_key(ctx, key, len) != 1) return 0;
    }
    return 1;
  });
}

int init(void* vctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  // Parameters come first, so a digest passed in this same call is in place when the key argument
  // is set.
  if (set_ctx_params(vctx, params) != 1) return 0;
  return guarded(ctx->prov, 0, [&] {
    if (key != nullptr) return set_key(ctx, key, keylen);
    if (!ctx->hmac) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "no key set");
      return 0;
    }
    // A null key means another message under the present key, so the HMAC restarts without being
    // keyed again.
    if (auto ok = ctx->hmac->restart(); !ok) {
      raise(ctx->prov, ok.error());
      return 0;
    }
    return 1;
  });
}

int update(void* vctx, const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (!ctx->hmac) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "no key set");
    return 0;
  }
  if (auto ok = ctx->hmac->update({in, inl}); !ok) {
    raise(ctx->prov, ok.error());
    return 0;
  }
  return 1;
}

int final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (!ctx->hmac) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "no key set");
    return 0;
  }
  // The caller's buffer size bounds what finish may write, and the length is reported only on
  // success.
  auto done = ctx->hmac->finish({out, outsize});
  if (!done) {
    raise(ctx->prov, done.error());
    return 0;
  }
  *outl = *done;
  return 1;
}

int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_SIZE);
  // Before a digest is set both sizes read as 0. With SHA-256 they are 32 and 64 bytes.
  if (p != nullptr && OSSL_PARAM_set_size_t(p, ctx->hash ? suite::hash_len(*ctx->hash) : 0) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_BLOCK_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, ctx->hash ? suite::hash_block_len(*ctx->hash) : 0) != 1) return 0;
  return 1;
}

const OSSL_PARAM kGettableCtx[] = {
    OSSL_PARAM_size_t(OSSL_MAC_PARAM_SIZE, nullptr),
    OSSL_PARAM_size_t(OSSL_MAC_PARAM_BLOCK_SIZE, nullptr),
    OSSL_PARAM_END,
};
const OSSL_PARAM kSettableCtx[] = {
    OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_PROPERTIES, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_MAC_PARAM_KEY, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gettable_ctx_params(void*, void*) { return kGettableCtx; }
const OSSL_PARAM* settable_ctx_params(void*, void*) { return kSettableCtx; }

const OSSL_DISPATCH kFunctions[] = {
    entry(OSSL_FUNC_MAC_NEWCTX, newctx),
    entry(OSSL_FUNC_MAC_DUPCTX, dupctx),
    entry(OSSL_FUNC_MAC_FREECTX, freectx),
    entry(OSSL_FUNC_MAC_INIT, init),
    entry(OSSL_FUNC_MAC_UPDATE, update),
    entry(OSSL_FUNC_MAC_FINAL, final),
    entry(OSSL_FUNC_MAC_GET_CTX_PARAMS, get_ctx_params),
    entry(OSSL_FUNC_MAC_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_MAC_GETTABLE_CTX_PARAMS, gettable_ctx_params),
    entry(OSSL_FUNC_MAC_SETTABLE_CTX_PARAMS, settable_ctx_params),
    kEnd,
};

const OSSL_ALGORITHM kAlgorithms[] = {
    {"HMAC", kProperties, kFunctions, "HMAC on tessil"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* mac_algorithms() { return kAlgorithms; }

}  // namespace tls_crypto_provider::ossl
