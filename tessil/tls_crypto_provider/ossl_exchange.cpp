// Key exchange (X25519, ECDH) and the X25519MLKEM768 KEM: the TLS engine's derive from its
// ephemeral key and the server's share, the client's decapsulation of the server's hybrid
// share, and the server's encapsulation (for the test peers that load the provider).

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "tls_crypto_provider/ossl_keys.hpp"

namespace tls_crypto_provider::ossl {

namespace {

// Turns a private exchange key and a peer's share into a shared secret, for OpenSSL's key-exchange
// and KEM interfaces alike, which use one context type. init binds the key; then derive uses the
// share stored by set_peer, while decapsulate gets it as an argument, and both end in complete.
// encapsulate works from the bound key's public half alone and makes both a share and a secret.
// Output calls with a null buffer only report lengths and leave the key unused.
struct ExchangeContext {
  const ProviderContext* prov = nullptr;
  KeyData* key = nullptr;  // the engine's key, alive while the operation's context is
  std::vector<uint8_t> peer;
  // Unset means that no peer was given yet; derive tests this and not the bytes.
  std::optional<keys::Kind> peer_kind;
};

ExchangeContext* ctx_of(void* vctx) { return static_cast<ExchangeContext*>(vctx); }

void* new_ctx(void* provctx) {
  // guarded stands between the throwing new and the C caller, who gets null on failure.
  return guarded<void*>(provider_of(provctx), nullptr, [&]() -> void* {
    auto* ctx = new ExchangeContext;
    ctx->prov = provider_of(provctx);
    return ctx;
  });
}

void* new_kem_ctx(void* provctx) { return new_ctx(provctx); }

// The bound key is borrowed, so it is not deleted here.
void free_ctx(void* vctx) { delete ctx_of(vctx); }

// A context holds the private half of one exchange, which is never copied.
void* dup_ctx(void*) { return nullptr; }

// Also the init of both KEM directions. A reused context loses its former peer here, so a share
// accepted for the old key is not paired with the new one.
int init(void* vctx, void* vkey, const OSSL_PARAM[]) {
  ExchangeContext* ctx = ctx_of(vctx);
  auto* key = static_cast<KeyData*>(vkey);
  // A key without a kind, such as an EC key whose curve is not set yet, is refused.
  if (ctx == nullptr || key == nullptr || !key->kind) return 0;
  ctx->key = key;
  ctx->peer.clear();
  ctx->peer_kind.reset();
  return 1;
}

int set_peer(void* vctx, void* vpeer) {
  ExchangeContext* ctx = ctx_of(vctx);
  const auto* peer = static_cast<const KeyData*>(vpeer);
  if (ctx == nullptr || peer == nullptr || peer->pub.empty()) return 0;
  return guarded<int>(ctx->prov, 0, [&] {
    // The key has to be bound first, because the share is held against its kind: a P-384 share for
    // a P-256 key is refused.
    if (ctx->key == nullptr || peer->kind != ctx->key->kind) {
      raise(ctx->prov, suite::Reason::InvalidKeyShare, "the peer's key is of another group");
      return 0;
    }
    // A copy, so derive does not depend on the peer's key object still being there.
    ctx->peer = peer->pub;
    ctx->peer_kind = peer->kind;
    return 1;
  });
}

// The secret of the engine's key and the peer's share; the key's exchange is used up.
int complete(ExchangeContext* ctx, keys::Bytes peer_share, unsigned char* out, size_t* outlen, size_t outsize) {
  KeyData* key = ctx->key;
  // Stops a key that holds only a public half before its exchange is dereferenced below.
  if (!key->has_private()) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "no private key");
    return 0;
  }
  auto secret = key->exchange->complete(peer_share);
  // Dropped before the result is looked at, so a key gives at most one secret: a failed exchange
  // or too small a buffer uses it up as well.
  key->exchange.reset();
  if (!secret) {
    raise(ctx->prov, secret.error());
    return 0;
  }
  if (outsize < secret->size()) {
    raise(ctx->prov, suite::Reason::OutputLength, "");
    return 0;
  }
  std::memcpy(out, secret->bytes().data(), secret->size());
  *outlen = secret->size();
  return 1;
}

int derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  ExchangeContext* ctx = ctx_of(vctx);
  if (ctx == nullptr || ctx->key == nullptr || !ctx->key->kind) return 0;
  return guarded<int>(ctx->prov, 0, [&] {
    // The length query must not reach complete, which would spend the key before the call that
    // wants the secret.
    if (secret == nullptr) {
      *secretlen = keys::secret_len(*ctx->key->kind);
      return 1;
    }
    if (!ctx->peer_kind) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "no peer key");
      return 0;
    }
    return complete(ctx, ctx->peer, secret, secretlen, outlen);
  });
}

// Nothing is settable: the call succeeds without effect, and settable_ctx_params returns an empty
// list to match.
int set_ctx_params(void*, const OSSL_PARAM[]) { return 1; }

const OSSL_PARAM* settable_ctx_params(void*, void*) {
  static const OSSL_PARAM kNone[] = {OSSL_PARAM_END};
  return kNone;
}

const OSSL_DISPATCH kKeyExchange[] = {
    entry(OSSL_FUNC_KEYEXCH_NEWCTX, new_ctx),
    entry(OSSL_FUNC_KEYEXCH_INIT, init),
    entry(OSSL_FUNC_KEYEXCH_SET_PEER, set_peer),
    entry(OSSL_FUNC_KEYEXCH_DERIVE, derive),
    entry(OSSL_FUNC_KEYEXCH_FREECTX, free_ctx),
    entry(OSSL_FUNC_KEYEXCH_DUPCTX, dup_ctx),
    entry(OSSL_FUNC_KEYEXCH_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, settable_ctx_params),
    kEnd,
};

// ---- KEM ----

constexpr size_t kHybridServerShareLen = 1120;

int kem_init(void* vctx, void* vkey, const OSSL_PARAM params[]) { return init(vctx, vkey, params); }

// On entry *outlen and *secretlen hold the room in the two buffers, on success the bytes written.
int encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret, size_t* secretlen) {
  ExchangeContext* ctx = ctx_of(vctx);
  if (ctx == nullptr || ctx->key == nullptr || !ctx->key->kind) return 0;
  return guarded<int>(ctx->prov, 0, [&] {
    const size_t secret_size = keys::secret_len(*ctx->key->kind);
    if (out == nullptr) {
      if (outlen != nullptr) *outlen = kHybridServerShareLen;
      if (secretlen != nullptr) *secretlen = secret_size;
      return 1;
    }
    // Both rooms are checked before any work. The share needs 1120 bytes: an ML-KEM-768 ciphertext
    // of 1088 and an X25519 share of 32.
    if (outlen == nullptr || secret == nullptr || secretlen == nullptr || *outlen < kHybridServerShareLen ||
        *secretlen < secret_size) {
      raise(ctx->prov, suite::Reason::OutputLength, "");
      return 0;
    }
    auto sealed = keys::encapsulate(*ctx->key->kind, ctx->key->pub);
    if (!sealed) {
      raise(ctx->prov, sealed.error());
      return 0;
    }
    std::memcpy(out, sealed->share.data(), sealed->share.size());
    *outlen = sealed->share.size();
    std::memcpy(secret, sealed->secret.bytes().data(), sealed->secret.size());
    *secretlen = sealed->secret.size();
    return 1;
  });
}

int decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen) {
  ExchangeContext* ctx = ctx_of(vctx);
  if (ctx == nullptr || ctx->key == nullptr || !ctx->key->kind || outlen == nullptr) return 0;
  return guarded<int>(ctx->prov, 0, [&] {
    if (out == nullptr) {
      *outlen = keys::secret_len(*ctx->key->kind);
      return 1;
    }
    // *outlen goes in twice: by value as the room in out, and by pointer to receive the secret's
    // length.
    return complete(ctx, {in, inlen}, out, outlen, *outlen);
  });
}

// Both directions use kem_init, so whether the key has the half it needs shows only when
// encapsulate or decapsulate runs.
const OSSL_DISPATCH kKem[] = {
    entry(OSSL_FUNC_KEM_NEWCTX, new_kem_ctx),
    entry(OSSL_FUNC_KEM_FREECTX, free_ctx),
    entry(OSSL_FUNC_KEM_DUPCTX, dup_ctx),
    entry(OSSL_FUNC_KEM_ENCAPSULATE_INIT, kem_init),
    entry(OSSL_FUNC_KEM_ENCAPSULATE, encapsulate),
    entry(OSSL_FUNC_KEM_DECAPSULATE_INIT, kem_init),
    entry(OSSL_FUNC_KEM_DECAPSULATE, decapsulate),
    entry(OSSL_FUNC_KEM_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_KEM_SETTABLE_CTX_PARAMS, settable_ctx_params),
    kEnd,
};

}  // namespace

// X25519 and ECDH use the same functions, since the group comes from the bound key's kind and not
// from the algorithm's name.
const OSSL_ALGORITHM* keyexch_algorithms() {
  static const OSSL_ALGORITHM kAlgorithms[] = {
      {"X25519:1.3.101.110", kProperties, kKeyExchange, "X25519 on tessil"},
      {"ECDH", kProperties, kKeyExchange, "ECDH on tessil"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return kAlgorithms;
}

const OSSL_ALGORITHM* kem_algorithms() {
  static const OSSL_ALGORITHM kAlgorithms[] = {
      {"X25519MLKEM768", kProperties, kKem, "X25519MLKEM768 on tessil"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return kAlgorithms;
}

}  // namespace tls_crypto_provider::ossl
