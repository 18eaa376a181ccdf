// The KDFs: TLS13-KDF (the TLS 1.3 key schedule as the engine asks for it: extract with the
// "derived" salt, and HKDF-Expand-Label), HKDF itself, and TLS1-PRF (the TLS 1.2 PRF, the
// extended master secret's label included: the engine passes labels as the first seed).

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>
#include <new>

#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

namespace {

// Derives keys for HKDF, the TLS 1.3 key schedule and the TLS 1.2 PRF behind one context type,
// whose kind, fixed at newctx, picks the parameters read and the derivation run. set_ctx_params
// stores what a call brings and keeps the rest, so inputs can arrive over several calls. derive
// first takes its own parameters the same way, then needs a digest and runs derive_hkdf,
// derive_tls13 or the PRF. The inputs stay stored after a derive; reset clears them, so a context
// reused without it starts from the old values.
enum class Kind { Hkdf, Tls13, Prf };

// The most context or seed bytes one derivation takes.
constexpr size_t kMaxInfoLen = 1024;

// The derivations ask set() whether an input was given at all, which is a different question from
// whether it has any bytes.
struct KdfCtx {
  KdfCtx(const ProviderContext* p, Kind k) : prov(p), kind(k) {}
  const ProviderContext* prov;
  Kind kind;
  std::optional<suite::Hash> hash;
  // Serves HKDF when no mode is given. TLS13-KDF cannot run this mode, so it consults mode_set
  // first.
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  bool mode_set = false;
  SecretBytes key;     // HKDF and TLS13-KDF: the input key or the PRK; TLS1-PRF: the secret
  SecretBytes salt;
  // prefix, label and data are read for TLS13-KDF only: the first two name an expansion, the third
  // is its context.
  SecretBytes prefix;
  SecretBytes label;
  SecretBytes data;
  SecretBytes info;    // HKDF: info; TLS1-PRF: the seeds
};

template <Kind K, Counted C>
void* newctx(void* provctx) {
  note_context(C);
  return new (std::nothrow) KdfCtx(provider_of(provctx), K);
}

void freectx(void* vctx) { delete static_cast<KdfCtx*>(vctx); }

// Builds a fresh context and assigns it over the old one, keeping only the provider and the kind;
// digest, mode and inputs are gone afterwards.
void reset(void* vctx) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  *ctx = KdfCtx(ctx->prov, ctx->kind);
}

// Replaces the stored value with the parameter's bytes; a parameter that is no octet string leaves
// it untouched.
bool take(const KdfCtx* ctx, const OSSL_PARAM* p, SecretBytes& into) {
  const void* data = nullptr;
  size_t len = 0;
  if (!octets_of(p, &data, &len)) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "octet string expected");
    return false;
  }
  into.assign(data, len);
  return true;
}

// Every parameter of that name in the array, concatenated, replacing what was there.
bool take_all(const KdfCtx* ctx, const OSSL_PARAM params[], const char* name, SecretBytes& into) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, name);
  // An absent parameter is no error and keeps the earlier value, so a later call without seeds
  // reuses those already stored.
  if (p == nullptr) return true;
  SecretBytes joined;
  joined.assign(nullptr, 0);
  // The search resumes at p + 1, so pieces are joined in array order; for the PRF that order
  // matters, as the label has to come before the other seeds.
  for (; p != nullptr; p = OSSL_PARAM_locate_const(p + 1, name)) {
    const void* data = nullptr;
    size_t len = 0;
    if (!octets_of(p, &data, &len)) return false;
    // The cap is on the total and not on each piece: 1000 bytes and then 24 pass, 1000 and then 25
    // do not. The result is copied out only after the loop, so a refusal keeps the earlier value.
    if (joined.size() + len > kMaxInfoLen) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "context data over 1024 bytes");
      return false;
    }
    joined.append(data, len);
  }
  into = joined;
  return true;
}

// The mode comes as a name, in either letter case, or as an integer. It starts at -1, so an
// unknown name leaves a value that the check of known modes refuses.
bool take_mode(KdfCtx* ctx, const OSSL_PARAM* p) {
  int mode = -1;
  if (p->data_type == OSSL_PARAM_UTF8_STRING) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return false;
    if (OPENSSL_strcasecmp(name, "EXTRACT_AND_EXPAND") == 0) mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    if (OPENSSL_strcasecmp(name, "EXTRACT_ONLY") == 0) mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    if (OPENSSL_strcasecmp(name, "EXPAND_ONLY") == 0) mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  } else if (OSSL_PARAM_get_int(p, &mode) != 1) {
    return false;
  }
  // Extracting and expanding in one step exists for HKDF only; TLS13-KDF has to be told which half
  // to run.
  const bool known = mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY || mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY ||
                     (ctx->kind == Kind::Hkdf && mode == EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND);
  if (!known) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "invalid mode");
    return false;
  }
  ctx->mode = mode;
  ctx->mode_set = true;
  return true;
}

// Reads the parameters of the context's kind and stops at the first bad one; those taken before it
// stay stored.
int set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  // derive sends its own parameters through here, and null means that it brought none.
  if (params == nullptr) return 1;
  return guarded(ctx->prov, 0, [&] {
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_DIGEST)) {
      const char* name = nullptr;
      if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1) return 0;
      // An unknown name also clears the digest set before, so a later derive reports a missing
      // digest and does not run on the old one.
      ctx->hash = hash_named(name);
      if (!ctx->hash) {
        raise(ctx->prov, suite::Reason::InvalidArgument, "digest not offered by this provider");
        return 0;
      }
    }
    // The PRF takes a secret and seeds and leaves here; a mode or salt passed to it is not read.
    if (ctx->kind == Kind::Prf) {
      if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_SECRET); p && !take(ctx, p, ctx->key)) {
        return 0;
      }
      return take_all(ctx, params, OSSL_KDF_PARAM_SEED, ctx->info) ? 1 : 0;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_MODE); p && !take_mode(ctx, p)) return 0;
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_KEY); p && !take(ctx, p, ctx->key)) return 0;
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_SALT); p && !take(ctx, p, ctx->salt)) {
      return 0;
    }
    // HKDF is complete with its info; the parameters below belong to TLS13-KDF.
    if (ctx->kind == Kind::Hkdf) return take_all(ctx, params, OSSL_KDF_PARAM_INFO, ctx->info) ? 1 : 0;
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_PREFIX); p && !take(ctx, p, ctx->prefix)) {
      return 0;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_LABEL); p && !take(ctx, p, ctx->label)) {
      return 0;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_DATA); p && !take(ctx, p, ctx->data)) {
      return 0;
    }
    return 1;
  });
}

// Lets extract tell a salt or key that was never given from one that was given empty.
std::optional<suite::Bytes> optional(const SecretBytes& b) {
  if (!b.set()) return std::nullopt;
  return b.bytes();
}

suite::Result<void> derive_hkdf(const KdfCtx& ctx, std::span<uint8_t> out) {
  if (!ctx.key.set()) return suite::fault(suite::Reason::InvalidArgument, "missing key");
  // expand takes the info as a list of pieces; take_all has already joined them, so the list has
  // one entry.
  const std::array<suite::Bytes, 1> info{ctx.info.bytes()};
  // Extract-only does not use the info. Expand-only takes the key as the PRK and does not use the
  // salt. take_mode lets in no further value, so the default is the combined mode.
  switch (ctx.mode) {
    case EVP_KDF_HKDF_MODE_EXTRACT_ONLY:
      return suite::extract(*ctx.hash, optional(ctx.salt), ctx.key.bytes(), out);
    case EVP_KDF_HKDF_MODE_EXPAND_ONLY:
      return suite::expand(*ctx.hash, ctx.key.bytes(), info, out);
    default:
      return suite::extract_and_expand(*ctx.hash, optional(ctx.salt), ctx.key.bytes(), info, out);
  }
}

// Runs one step of the key schedule per call: an expansion from a PRK, or an extract with the
// previous secret as the salt. The caller builds the chain by feeding one call's output into the
// next.
suite::Result<void> derive_tls13(const KdfCtx& ctx, std::span<uint8_t> out) {
  if (!ctx.mode_set) return suite::fault(suite::Reason::InvalidArgument, "invalid mode");
  if (ctx.mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    if (!ctx.key.set()) return suite::fault(suite::Reason::InvalidArgument, "missing key");
    return suite::expand_label(*ctx.hash, ctx.key.bytes(), ctx.prefix.bytes(), ctx.label.bytes(), ctx.data.bytes(),
                               out);
  }
  // Extract: a previous secret given as the salt is first derived with the label ("derived")
  // over the hash of nothing, as RFC 8446 section 7.1 draws the chain.
  const size_t len = suite::hash_len(*ctx.hash);
  // The first extract of the chain has no previous secret. The key may be missing as well, as in a
  // handshake without a pre-shared key, so its absence is passed on and not refused.
  if (!ctx.salt.set()) return suite::extract(*ctx.hash, std::nullopt, optional(ctx.key), out);
  // The arrays have room for the longest hash, but only the first len bytes count: 32 for SHA-256,
  // 48 for SHA-384.
  std::array<uint8_t, suite::kMaxHashLen> empty_hash{};
  if (auto h = suite::hash(*ctx.hash, {}, empty_hash); !h) return std::unexpected(h.error());
  std::array<uint8_t, suite::kMaxHashLen> salt{};
  auto derived = suite::expand_label(*ctx.hash, ctx.salt.bytes(), ctx.prefix.bytes(), ctx.label.bytes(),
                                     {empty_hash.data(), len}, {salt.data(), len});
  if (!derived) return derived;
  auto r = suite::extract(*ctx.hash, suite::Bytes(salt.data(), len), optional(ctx.key), out);
  // The derived salt is key material. A plain memset here could be dropped by the compiler as a
  // dead store.
  OPENSSL_cleanse(salt.data(), salt.size());
  return r;
}

// Parameters passed here are stored as set_ctx_params stores them, and so also hold for the next
// derive. keylen is the length the derivation is asked to fill.
int derive(void* vctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  if (set_ctx_params(vctx, params) != 1) return 0;
  return guarded(ctx->prov, 0, [&] {
    if (!ctx->hash) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "missing digest");
      return 0;
    }
    const std::span<uint8_t> out(key, keylen);
    suite::Result<void> done;
    switch (ctx->kind) {
      case Kind::Hkdf: done = derive_hkdf(*ctx, out); break;
      case Kind::Tls13: done = derive_tls13(*ctx, out); break;
      // The label travels inside info as the first seed, so none is passed separately.
      case Kind::Prf: done = suite::tls12_prf(*ctx->hash, ctx->key.bytes(), {}, ctx->info.bytes(), out); break;
    }
    if (!done) {
      raise(ctx->prov, done.error());
      return 0;
    }
    return 1;
  });
}

// Only an extract has a fixed output, one hash long: 32 bytes for SHA-256, which is why it needs
// the digest first. In the other cases SIZE_MAX tells the caller that the size sets no limit.
int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_KDF_PARAM_SIZE)) {
    size_t size = SIZE_MAX;
    if (ctx->kind != Kind::Prf && ctx->mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
      if (!ctx->hash) return 0;
      size = suite::hash_len(*ctx->hash);
    }
    return OSSL_PARAM_set_size_t(p, size);
  }
  return 1;
}

const OSSL_PARAM kGettableCtx[] = {OSSL_PARAM_size_t(OSSL_KDF_PARAM_SIZE, nullptr), OSSL_PARAM_END};
// The mode is listed twice because take_mode accepts a name or an integer. The properties string
// may be passed, but set_ctx_params does not read it.
const OSSL_PARAM kSettableHkdf[] = {
    OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_MODE, nullptr, 0),   OSSL_PARAM_int(OSSL_KDF_PARAM_MODE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_PROPERTIES, nullptr, 0), OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, nullptr, 0),   OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_INFO, nullptr, 0),  OSSL_PARAM_END,
};
const OSSL_PARAM kSettableTls13[] = {
    OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_MODE, nullptr, 0),     OSSL_PARAM_int(OSSL_KDF_PARAM_MODE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_PROPERTIES, nullptr, 0), OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, nullptr, 0),     OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_PREFIX, nullptr, 0),  OSSL_PARAM_octet_string(OSSL_KDF_PARAM_LABEL, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_DATA, nullptr, 0),    OSSL_PARAM_END,
};
const OSSL_PARAM kSettablePrf[] = {
    OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_PROPERTIES, nullptr, 0), OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SECRET, nullptr, 0),    OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SEED, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gettable_ctx_params(void*, void*) { return kGettableCtx; }
// The list depends on the kind alone, which the template argument gives, so both context arguments
// go unused.
template <Kind K>
const OSSL_PARAM* settable_ctx_params(void*, void*) {
  return K == Kind::Hkdf ? kSettableHkdf : K == Kind::Tls13 ? kSettableTls13 : kSettablePrf;
}

template <Kind K, Counted C>
const OSSL_DISPATCH kFunctions[] = {
    entry(OSSL_FUNC_KDF_NEWCTX, newctx<K, C>),
    entry(OSSL_FUNC_KDF_FREECTX, freectx),
    entry(OSSL_FUNC_KDF_RESET, reset),
    entry(OSSL_FUNC_KDF_DERIVE, derive),
    entry(OSSL_FUNC_KDF_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_KDF_GET_CTX_PARAMS, get_ctx_params),
    entry(OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, settable_ctx_params<K>),
    entry(OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, gettable_ctx_params),
    kEnd,
};

// Each row pairs a kind with its own counter; the functions are otherwise the same and branch on
// the kind stored by newctx.
const OSSL_ALGORITHM kAlgorithms[] = {
    {"HKDF", kProperties, kFunctions<Kind::Hkdf, Counted::Hkdf>, "HKDF on tessil"},
    {"TLS13-KDF", kProperties, kFunctions<Kind::Tls13, Counted::Tls13Kdf>, "the TLS 1.3 key schedule on tessil"},
    {"TLS1-PRF", kProperties, kFunctions<Kind::Prf, Counted::Tls1Prf>, "the TLS 1.2 PRF on tessil"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* kdf_algorithms() { return kAlgorithms; }

}  // namespace tls_crypto_provider::ossl
