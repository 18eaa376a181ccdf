// The key-encoding table of X25519 keys (type 948, 1.3.101.110): SubjectPublicKeyInfo, PKCS#8
// in both versions, raw keys, comparison, size and bits.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/curve25519_internal.hpp"
#include "tessil/crypto/mem.hpp"

// Fills the method table through which the key framework reaches X25519 keys. Each way in, whether
// raw bytes, SubjectPublicKeyInfo or PKCS#8, ends in one of the two raw setters, which finish a
// new key object before attaching it, so a refused import leaves the target's present key alone.
// The getters and encoders read that object back, and has_private decides whether the private half
// may be used.
TESSIL_BEGIN_NAMESPACE

namespace {

using namespace curve25519_asn1;

const X25519_KEY* key_of(const EVP_PKEY* pkey) { return pkey->pkey.x25519_key; }

// Installs `key` in place of the object's key (released through the object's method).
void install(EVP_PKEY* pkey, X25519_KEY* key) {
  // This must come before the store: x25519_free releases whatever pointer the object holds, so
  // storing first would free the new key and lose the old one.
  evp_pkey_set_method(pkey, pkey->ameth);
  pkey->pkey.x25519_key = key;
}

int x25519_set_priv_raw(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len, const uint8_t* pub,
                        size_t pub_len) {
  // Checked first because the copy and the comparison below read kKeyLen bytes whatever lengths
  // were passed.
  if (!raw_lengths_ok(priv_len, pub, pub_len)) {
    return 0;
  }
  auto* key = static_cast<X25519_KEY*>(TESSIL_malloc(sizeof(X25519_KEY)));
  if (key == nullptr) {
    return 0;
  }
  std::memcpy(key->priv, priv, kKeyLen);
  // The public half is computed here and never taken from the caller, which is why `pub` may be
  // null.
  X25519_public_from_private(key->pub, key->priv);
  key->has_private = 1;
  // A public key given beside the private one must be the private key's.
  if (pub != nullptr && std::memcmp(pub, key->pub, kKeyLen) != 0) {
    // Not installed yet, so the key is still this function's to free.
    TESSIL_free(key);
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  install(pkey, key);
  return 1;
}

int x25519_set_pub_raw(EVP_PKEY* pkey, const uint8_t* in, size_t len) {
  if (len != kKeyLen) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Zeroed memory, so the unused private half holds zeros and not old heap contents.
  auto* key = static_cast<X25519_KEY*>(TESSIL_zalloc(sizeof(X25519_KEY)));
  if (key == nullptr) {
    return 0;
  }
  std::memcpy(key->pub, in, kKeyLen);
  key->has_private = 0;
  install(pkey, key);
  return 1;
}

int x25519_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const X25519_KEY* key = key_of(pkey);
  if (key == nullptr || !key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return get_raw(key->priv, out, out_len);
}

int x25519_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const X25519_KEY* key = key_of(pkey);
  if (key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return get_raw(key->pub, out, out_len);
}

int x25519_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  return pub_decode_ok(params, key) && x25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int x25519_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  if (key_of(pkey) == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return pub_encode(out, &x25519_asn1_meth, key_of(pkey)->pub);
}

// Gives 1 for equal public halves and 0 for different ones or a missing key; a private key
// therefore equals its own public-only copy.
int x25519_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const X25519_KEY* ka = key_of(a);
  const X25519_KEY* kb = key_of(b);
  return ka != nullptr && kb != nullptr && std::memcmp(ka->pub, kb->pub, kKeyLen) == 0;
}

int x25519_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* pubkey) {
  CBS priv, pub;
  if (!priv_decode_parts(params, key, pubkey, &priv, &pub)) {
    return 0;
  }
  // A null pointer skips the comparison in the setter; a public key carried by the encoding goes
  // through it, so a mismatched one is refused.
  return x25519_set_priv_raw(out, CBS_data(&priv), CBS_len(&priv),
                             pubkey != nullptr ? CBS_data(&pub) : nullptr, CBS_len(&pub));
}

int encode_private(CBB* out, const EVP_PKEY* pkey, bool with_public) {
  const X25519_KEY* key = key_of(pkey);
  if (key == nullptr || !key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return priv_encode(out, &x25519_asn1_meth, key->priv, with_public ? key->pub : nullptr);
}
int x25519_priv_encode(CBB* out, const EVP_PKEY* pkey) { return encode_private(out, pkey, false); }
int x25519_priv_encode_v2(CBB* out, const EVP_PKEY* pkey) {
  return encode_private(out, pkey, true);
}

int x25519_size(const EVP_PKEY*) { return 32; }
int x25519_bits(const EVP_PKEY*) { return 253; }

void x25519_free(EVP_PKEY* pkey) {
  TESSIL_free(pkey->pkey.x25519_key);
  pkey->pkey.x25519_key = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD x25519_asn1_meth = {
    .pkey_id = EVP_PKEY_X25519,
    .oid = {0x2b, 0x65, 0x6e},
    .oid_len = 3,
    .pem_str = "X25519",
    .info = "Tessil X25519 algorithm",
    .pub_decode = x25519_pub_decode,
    .pub_encode = x25519_pub_encode,
    .pub_cmp = x25519_pub_cmp,
    .priv_decode = x25519_priv_decode,
    .priv_encode = x25519_priv_encode,
    .priv_encode_v2 = x25519_priv_encode_v2,
    .set_priv_raw = x25519_set_priv_raw,
    .set_pub_raw = x25519_set_pub_raw,
    .get_priv_raw = x25519_get_priv_raw,
    .get_pub_raw = x25519_get_pub_raw,
    .pkey_opaque = nullptr,
    .pkey_size = x25519_size,
    .pkey_bits = x25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = x25519_free,
};

TESSIL_END_NAMESPACE
