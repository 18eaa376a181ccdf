// Decoders from a SubjectPublicKeyInfo DER to the provider's keys (a server certificate's key,
// say), one per key type; the parsing is the wrapper's.

#include <openssl/core_names.h>
#include <openssl/core_object.h>
#include <openssl/params.h>

#include <memory>

#include "tls_crypto_provider/ossl_keys.hpp"

namespace tls_crypto_provider::ossl {

namespace {

// A SubjectPublicKeyInfo of a key this big is no certificate's.
constexpr size_t kMaxDer = 1 << 16;

struct DecoderContext {
  const ProviderContext* prov;
  Family family;
};

template <Family F>
void* new_ctx(void* provctx) {
  return guarded<void*>(provider_of(provctx), nullptr,
                        [&]() -> void* { return new DecoderContext{provider_of(provctx), F}; });
}

void free_ctx(void* vctx) { delete static_cast<DecoderContext*>(vctx); }

int does_selection(void*, int selection) {
  return selection == 0 || (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 ? 1 : 0;
}

const char* type_name(Family family) {
  switch (family) {
    case Family::X25519: return "X25519";
    case Family::Ec: return "EC";
    case Family::Rsa: return "RSA";
    case Family::RsaPss: return "RSA-PSS";
    case Family::Ed25519: return "ED25519";
    case Family::X25519MLKEM768: return "X25519MLKEM768";
  }
  return "";
}

// Reads everything; false when the input is larger than any key's encoding.
bool read_all(OSSL_CORE_BIO* in, std::vector<uint8_t>& out) {
  uint8_t chunk[4096];
  for (;;) {
    size_t got = 0;
    if (core_read(in, chunk, sizeof chunk, &got) != 1 || got == 0) return true;
    if (out.size() + got > kMaxDer) return false;
    out.insert(out.end(), chunk, chunk + got);
  }
}

// A decoder that does not recognise its input returns 1 without an object, so that the
// library tries the next one.
int decode(void* vctx, OSSL_CORE_BIO* in, int selection, OSSL_CALLBACK* data_cb, void* data_cbarg,
           OSSL_PASSPHRASE_CALLBACK*, void*) {
  auto* ctx = static_cast<DecoderContext*>(vctx);
  return guarded<int>(ctx->prov, 0, [&] {
    if (selection != 0 && (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
    std::vector<uint8_t> der;
    if (!read_all(in, der)) return 1;
    auto info = keys::decode_spki(der);
    if (!info || family_of(info->kind) != ctx->family) return 1;
    auto key = std::make_unique<KeyData>();
    key->prov = ctx->prov;
    key->family = ctx->family;
    key->kind = info->kind;
    if (!assign_public(*key, info->public_key.data(), info->public_key.size())) return 1;
    KeyData* raw = key.release();
    int object_type = OSSL_OBJECT_PKEY;
    OSSL_PARAM params[4];
    params[0] = OSSL_PARAM_construct_int(OSSL_OBJECT_PARAM_TYPE, &object_type);
    params[1] = OSSL_PARAM_construct_utf8_string(OSSL_OBJECT_PARAM_DATA_TYPE, const_cast<char*>(type_name(ctx->family)), 0);
    params[2] = OSSL_PARAM_construct_octet_string(OSSL_OBJECT_PARAM_REFERENCE, &raw, sizeof raw);
    params[3] = OSSL_PARAM_construct_end();
    const int ok = data_cb(params, data_cbarg);
    // The key management's load took the key, unless the library chose not to.
    delete raw;
    return ok;
  });
}

template <Family F>
const OSSL_DISPATCH* functions() {
  static const OSSL_DISPATCH kFunctions[] = {
      entry(OSSL_FUNC_DECODER_NEWCTX, new_ctx<F>),
      entry(OSSL_FUNC_DECODER_FREECTX, free_ctx),
      entry(OSSL_FUNC_DECODER_DOES_SELECTION, does_selection),
      entry(OSSL_FUNC_DECODER_DECODE, decode),
      kEnd,
  };
  return kFunctions;
}

constexpr const char* kSpkiProperties = "provider=tessil,input=der,structure=SubjectPublicKeyInfo";

}  // namespace

const OSSL_ALGORITHM* decoder_algorithms() {
  static const OSSL_ALGORITHM kAlgorithms[] = {
      {"X25519:1.3.101.110", kSpkiProperties, functions<Family::X25519>(), "X25519 from SubjectPublicKeyInfo"},
      {"EC:id-ecPublicKey:1.2.840.10045.2.1", kSpkiProperties, functions<Family::Ec>(), "EC from SubjectPublicKeyInfo"},
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kSpkiProperties, functions<Family::Rsa>(),
       "RSA from SubjectPublicKeyInfo"},
      {"RSA-PSS:RSASSA-PSS:1.2.840.113549.1.1.10", kSpkiProperties, functions<Family::RsaPss>(),
       "RSA-PSS from SubjectPublicKeyInfo"},
      {"ED25519:1.3.101.112", kSpkiProperties, functions<Family::Ed25519>(), "Ed25519 from SubjectPublicKeyInfo"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return kAlgorithms;
}

}  // namespace tls_crypto_provider::ossl
