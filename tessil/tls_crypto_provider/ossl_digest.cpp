// The digests SHA2-256, SHA2-384 and SHA2-512: the TLS transcript hash (the engine's context
// copy is the transcript's fork). SHA-1 only for the certificate layer's fingerprints: no
// signature or MAC of the provider takes it.

#include <openssl/core_names.h>

#include <new>

#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

namespace {

// Serves the SHA-2 digests and SHA-1 to OpenSSL through one set of dispatch functions, with the
// hash fixed by template arguments in newctx and get_params. A context starts without a running
// hash: init starts one, update feeds it, and final finishes and drops it, so each message needs
// its own init. dupctx forks the running hash, so a copy can be finished while the original goes
// on.
struct DigestCtx {
  const ProviderContext* prov;
  suite::Hash hash;
  // Set by init or copied by dupctx, and emptied by final; update and final refuse to run without
  // it.
  std::optional<suite::TranscriptHash> state;
};

template <suite::Hash H, Counted C>
void* newctx(void* provctx) {
  note_context(C);
  // A null return reports lack of memory, since no exception may reach the C library that calls
  // this.
  return new (std::nothrow) DigestCtx{provider_of(provctx), H, std::nullopt};
}

void freectx(void* vctx) { delete static_cast<DigestCtx*>(vctx); }

void* dupctx(void* vctx) {
  auto* src = static_cast<DigestCtx*>(vctx);
  return guarded<void*>(src->prov, nullptr, [&]() -> void* {
    // The unique_ptr frees the half-made copy if the fork fails or something throws; release()
    // below hands it to the library, which ends it with freectx.
    auto out = std::make_unique<DigestCtx>(DigestCtx{src->prov, src->hash, std::nullopt});
    // A source that was never initialised, or is already finished, gives a copy in the same state.
    if (src->state) {
      auto fork = src->state->fork();
      if (!fork) {
        raise(src->prov, fork.error());
        return nullptr;
      }
      out->state.emplace(std::move(*fork));
    }
    return out.release();
  });
}

int init(void* vctx, const OSSL_PARAM[]) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    auto started = suite::TranscriptHash::start(ctx->hash);
    if (!started) {
      raise(ctx->prov, started.error());
      return 0;
    }
    // Replaces an unfinished hash, so init on a used context begins a new message; when start
    // fails, the old state stays.
    ctx->state.emplace(std::move(*started));
    return 1;
  });
}

int update(void* vctx, const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  if (!ctx->state) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "digest not initialised");
    return 0;
  }
  if (auto ok = ctx->state->update({in, inl}); !ok) {
    raise(ctx->prov, ok.error());
    return 0;
  }
  return 1;
}

int final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  if (!ctx->state) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "digest not initialised");
    return 0;
  }
  auto done = std::move(*ctx->state).finish({out, outsz});
  // finish has consumed the state, so it goes on failure too, and a second final without init is
  // refused.
  ctx->state.reset();
  if (!done) {
    raise(ctx->prov, done.error());
    return 0;
  }
  *outl = *done;
  return 1;
}

// The library asks for these without a context, so the hash comes from the template argument: for
// SHA-384 a block of 128 bytes and a size of 48.
template <suite::Hash H>
int get_params(OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::hash_block_len(H)) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::hash_len(H)) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_XOF);
  if (p != nullptr && OSSL_PARAM_set_int(p, 0) != 1) return 0;
  // Signature algorithm identifiers over SHA-2 carry no parameters.
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_ALGID_ABSENT);
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  return 1;
}

// Lists just what get_params answers; a parameter added to one belongs in the other.
const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_BLOCK_SIZE, nullptr),
    OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_SIZE, nullptr),
    OSSL_PARAM_int(OSSL_DIGEST_PARAM_XOF, nullptr),
    OSSL_PARAM_int(OSSL_DIGEST_PARAM_ALGID_ABSENT, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gettable_params(void*) { return kGettable; }

template <suite::Hash H, Counted C>
const OSSL_DISPATCH kFunctions[] = {
    entry(OSSL_FUNC_DIGEST_NEWCTX, newctx<H, C>),
    entry(OSSL_FUNC_DIGEST_FREECTX, freectx),
    entry(OSSL_FUNC_DIGEST_DUPCTX, dupctx),
    entry(OSSL_FUNC_DIGEST_INIT, init),
    entry(OSSL_FUNC_DIGEST_UPDATE, update),
    entry(OSSL_FUNC_DIGEST_FINAL, final),
    entry(OSSL_FUNC_DIGEST_GET_PARAMS, get_params<H>),
    entry(OSSL_FUNC_DIGEST_GETTABLE_PARAMS, gettable_params),
    kEnd,
};

// The names between colons are aliases of one algorithm, the dotted OID among them, so a lookup by
// OID finds the same functions. The null row ends the table.
const OSSL_ALGORITHM kAlgorithms[] = {
    {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", kProperties, kFunctions<suite::Hash::Sha256, Counted::Sha256>,
     "SHA-256 on tessil"},
    {"SHA2-384:SHA-384:SHA384:2.16.840.1.101.3.4.2.2", kProperties, kFunctions<suite::Hash::Sha384, Counted::Sha384>,
     "SHA-384 on tessil"},
    {"SHA2-512:SHA-512:SHA512:2.16.840.1.101.3.4.2.3", kProperties, kFunctions<suite::Hash::Sha512, Counted::Sha512>,
     "SHA-512 on tessil"},
    {"SHA1:SHA-1:SSL3-SHA1:1.3.14.3.2.26", kProperties, kFunctions<suite::Hash::Sha1, Counted::Sha1>,
     "SHA-1 on tessil, for certificate fingerprints"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* digest_algorithms() { return kAlgorithms; }

}  // namespace tls_crypto_provider::ossl
