// Signature verification for certificates and handshakes: ECDSA, RSA (PKCS#1 v1.5 and PSS) and
// Ed25519, each checked through the wrapper's verification sets. The message is collected and
// verified whole at the end. Nothing here signs: client authentication is never configured.

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tls_crypto_provider/ossl_keys.hpp"

namespace tls_crypto_provider::ossl {

namespace {

using keys::Kind;

// RSA's padding numbers as the library passes them.
constexpr int kPkcs1Padding = 1;
constexpr int kPssPadding = 6;
// The salt lengths with a meaning of their own.
constexpr int kSaltDigest = -1;
// Verification takes both named lengths as the digest's length, since that is the only salt length
// pss_settings_supported lets through.
constexpr int kSaltAuto = -2;

// One verification in progress. verify_init fills it, parameters adjust it, verify_update adds to
// the message and check reads the result. The key bytes are held by value, so the context does not
// depend on the key object after init.
struct SignatureContext {
  const ProviderContext* prov = nullptr;
  std::optional<Kind> kind;
  std::vector<uint8_t> pub;
  std::optional<suite::Hash> hash;
  bool pss = false;
  // Empty means that no salt length was given, which pss_settings_supported accepts as the
  // default.
  std::optional<int> salt_len;
  std::optional<suite::Hash> mgf1;
  std::vector<uint8_t> message;
};

SignatureContext* ctx_of(void* vctx) { return static_cast<SignatureContext*>(vctx); }

void* new_ctx(void* provctx, const char*) {
  return guarded<void*>(provider_of(provctx), nullptr, [&]() -> void* {
    auto* ctx = new SignatureContext;
    ctx->prov = provider_of(provctx);
    return ctx;
  });
}

void free_ctx(void* vctx) { delete ctx_of(vctx); }

// The member-wise copy gives the duplicate its own key bytes and collected message, so either
// context can go on or finish without affecting the other. Only the provider pointer is shared.
void* dup_ctx(void* vctx) {
  const SignatureContext* ctx = ctx_of(vctx);
  return guarded<void*>(ctx->prov, nullptr, [&]() -> void* { return new SignatureContext(*ctx); });
}

// A null or empty name clears the digest and counts as success; an unknown name fails and leaves
// the earlier value in place. It serves both the message digest and the MGF1 digest.
bool set_digest(SignatureContext* ctx, const char* name, std::optional<suite::Hash>& out) {
  if (name == nullptr || *name == '\0') {
    out.reset();
    return true;
  }
  auto hash = hash_named(name);
  if (!hash) {
    raise(ctx->prov, suite::Reason::InvalidArgument, "digest not supported");
    return false;
  }
  out = hash;
  return true;
}

// An integer parameter, or one given by name ("pss", "digest", ...) or as a decimal text.
bool int_or_text(const OSSL_PARAM* p, int& out, std::initializer_list<std::pair<const char*, int>> names) {
  if (p->data_type == OSSL_PARAM_INTEGER || p->data_type == OSSL_PARAM_UNSIGNED_INTEGER) {
    return OSSL_PARAM_get_int(p, &out) == 1;
  }
  const char* text = nullptr;
  if (OSSL_PARAM_get_utf8_string_ptr(p, &text) != 1 || text == nullptr) return false;
  for (const auto& [name, value] : names) {
    if (OPENSSL_strcasecmp(text, name) == 0) {
      out = value;
      return true;
    }
  }
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // The whole text has to be a number: "32" gives 32, while "32x" and an empty text are refused.
  // The lower bound of -3 leaves room for the special salt lengths.
  if (end == text || *end != '\0' || v < -3 || v > 1024) return false;
  out = static_cast<int>(v);
  return true;
}

// Used by the engine directly and at the end of verify_init. Parameters take effect in order, so a
// failure can leave earlier ones set. Null parameters are a success.
int set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  SignatureContext* ctx = ctx_of(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  const OSSL_PARAM* p = nullptr;
  if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST)) != nullptr) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || !set_digest(ctx, name, ctx->hash)) return 0;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) != nullptr) {
    int mode = 0;
    if (!int_or_text(p, mode, {{"pkcs1", kPkcs1Padding}, {"pss", kPssPadding}})) return 0;
    if (mode != kPkcs1Padding && mode != kPssPadding) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "padding not supported");
      return 0;
    }
    ctx->pss = mode == kPssPadding;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) != nullptr) {
    int salt = 0;
    // "max" is understood here as -3, but it matches none of the lengths that
    // pss_settings_supported accepts, so a PSS verification with it fails later in check.
    if (!int_or_text(p, salt, {{"digest", kSaltDigest}, {"auto", kSaltAuto}, {"max", -3}})) return 0;
    ctx->salt_len = salt;
  }
  if ((p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST)) != nullptr) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || !set_digest(ctx, name, ctx->mgf1)) return 0;
  }
  return 1;
}

const OSSL_PARAM* settable_ctx_params(void*, void*) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PROPERTIES, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_PROPERTIES, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kSettable;
}

int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  SignatureContext* ctx = ctx_of(vctx);
  if (ctx == nullptr) return 0;
  // Indexed by the value of suite::Hash, so the order here must follow that enumeration; a new
  // hash needs its name added at the matching place.
  static constexpr const char* kNames[] = {"SHA2-256", "SHA2-384", "SHA2-512"};
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST);
  // With no digest set, the parameter is left as the caller passed it and the call still succeeds.
  if (p != nullptr && ctx->hash && !OSSL_PARAM_set_utf8_string(p, kNames[static_cast<size_t>(*ctx->hash)])) return 0;
  return 1;
}

const OSSL_PARAM* gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM kGettable[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kGettable;
}

int verify_init(void* vctx, const char* mdname, void* vkey, const OSSL_PARAM params[]) {
  SignatureContext* ctx = ctx_of(vctx);
  const auto* key = static_cast<const KeyData*>(vkey);
  if (ctx == nullptr) return 0;
  return guarded<int>(ctx->prov, 0, [&] {
    // A null key restarts with the key from an earlier init. Without an earlier one, kind is still
    // empty and the check below fails.
    if (key != nullptr) {
      if (!key->kind || key->pub.empty()) {
        raise(ctx->prov, suite::Reason::InvalidArgument, "no public key");
        return 0;
      }
      ctx->kind = key->kind;
      ctx->pub = key->pub;
      // An RSA-PSS key signs with PSS alone.
      ctx->pss = *key->kind == Kind::RsaPss;
    }
    if (!ctx->kind) return 0;
    // What an earlier verification left behind is dropped before the new parameters are applied,
    // so a salt length or MGF1 digest from the last signature cannot carry over.
    ctx->salt_len.reset();
    ctx->mgf1.reset();
    ctx->message.clear();
    // "UNDEF" is how the library names no digest.
    if (mdname != nullptr && std::strcmp(mdname, "UNDEF") == 0) mdname = nullptr;
    if (!set_digest(ctx, mdname, ctx->hash)) return 0;
    if (*ctx->kind == Kind::Ed25519 && ctx->hash) {
      raise(ctx->prov, suite::Reason::InvalidArgument, "Ed25519 takes no digest");
      return 0;
    }
    // Must stay last: the parameters of this call override the defaults set above, such as the
    // padding taken from the key's kind.
    return set_ctx_params(ctx, params);
  });
}

// Only collects; no hashing happens until verify_final, so memory use grows with the message.
int verify_update(void* vctx, const unsigned char* data, size_t len) {
  SignatureContext* ctx = ctx_of(vctx);
  return guarded<int>(ctx->prov, 0, [&] {
    // An empty update may come with a null pointer, and is skipped before any pointer arithmetic.
    if (len > 0) ctx->message.insert(ctx->message.end(), data, data + len);
    return 1;
  });
}

// PSS is held to what the wrapper's sets check: MGF1 over the message digest and a salt as
// long as the digest.
bool pss_settings_supported(const SignatureContext& ctx) {
  // Examples with a 32-byte digest: a salt length of 32, "digest", "auto" or none at all passes,
  // while 20 or "max" does not. Other signature kinds skip these checks.
  if (!ctx.pss) return true;
  if (!ctx.hash) return false;
  if (ctx.mgf1 && *ctx.mgf1 != *ctx.hash) return false;
  if (!ctx.salt_len) return true;
  const int salt = *ctx.salt_len;
  return salt == kSaltDigest || salt == kSaltAuto || salt == static_cast<int>(suite::hash_len(*ctx.hash));
}

// The single way to a verdict for both verify_final and verify_oneshot. Unsupported settings give
// the same 0 as a wrong signature, so a setting that cannot be honoured never passes as verified.
int check(const SignatureContext& ctx, keys::Bytes message, const unsigned char* sig, size_t siglen) {
  if (!ctx.kind || !pss_settings_supported(ctx)) return 0;
  return keys::verify(*ctx.kind, ctx.pub, ctx.hash, ctx.pss, message, {sig, siglen}) ? 1 : 0;
}

int verify_final(void* vctx, const unsigned char* sig, size_t siglen) {
  SignatureContext* ctx = ctx_of(vctx);
  return guarded<int>(ctx->prov, 0, [&] {
    const int ok = check(*ctx, ctx->message, sig, siglen);
    // The key and settings stay, but the message goes, so that further updates start a new message
    // instead of extending the one just checked.
    ctx->message.clear();
    return ok;
  });
}

// Verifies the caller's bytes in place, without copying them into the context, and neither reads
// nor changes the collected message.
int verify_oneshot(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen) {
  SignatureContext* ctx = ctx_of(vctx);
  return guarded<int>(ctx->prov, 0, [&] { return check(*ctx, {tbs, tbslen}, sig, siglen); });
}

// ECDSA and RSA hash as they go; Ed25519 takes the message in one piece.
const OSSL_DISPATCH kStreaming[] = {
    entry(OSSL_FUNC_SIGNATURE_NEWCTX, new_ctx),
    entry(OSSL_FUNC_SIGNATURE_FREECTX, free_ctx),
    entry(OSSL_FUNC_SIGNATURE_DUPCTX, dup_ctx),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, verify_init),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, verify_update),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, verify_final),
    entry(OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, settable_ctx_params),
    entry(OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, get_ctx_params),
    entry(OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, gettable_ctx_params),
    kEnd,
};

// There is no update or final entry, so the engine has to deliver the whole message through
// verify_oneshot. The parameter functions are absent too, leaving verify_init as the only place
// where parameters come in.
const OSSL_DISPATCH kOneShot[] = {
    entry(OSSL_FUNC_SIGNATURE_NEWCTX, new_ctx),
    entry(OSSL_FUNC_SIGNATURE_FREECTX, free_ctx),
    entry(OSSL_FUNC_SIGNATURE_DUPCTX, dup_ctx),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, verify_init),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY, verify_oneshot),
    kEnd,
};

}  // namespace

// Colons separate the names under which one implementation is found, including the dotted object
// identifiers. RSA-PSS has no row of its own: verify_init recognises such a key by its kind and
// switches to PSS. The table is static, so the returned pointer stays valid.
const OSSL_ALGORITHM* signature_algorithms() {
  static const OSSL_ALGORITHM kAlgorithms[] = {
      {"ECDSA", kProperties, kStreaming, "ECDSA verification on tessil"},
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, kStreaming, "RSA verification on tessil"},
      {"ED25519:1.3.101.112", kProperties, kOneShot, "Ed25519 verification on tessil"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return kAlgorithms;
}

}  // namespace tls_crypto_provider::ossl
