// The key-encoding tables of Ed25519 keys: type 949 (1.3.101.112) with SubjectPublicKeyInfo,
// PKCS#8 in both versions, raw keys, comparison, size and bits; and type 997 (Ed25519 keys that
// sign a SHA-512 digest), which has the raw keys and housekeeping only.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/curve25519_internal.hpp"
#include "tessil/crypto/mem.hpp"

// Builds the two method tables through which the key framework reaches Ed25519 keys. Both decoders
// unwrap their encoding and end in the raw setters, which allocate a new ED25519_KEY, fill it and
// pass it to install only once it is complete, so a refused import leaves the object's key as it
// was. The key buffer holds the seed followed by the public key, and has_private says whether the
// seed part means anything. Private output tests that flag first.
TESSIL_BEGIN_NAMESPACE

namespace {

using namespace curve25519_asn1;

const ED25519_KEY* key_of(const EVP_PKEY* pkey) { return pkey->pkey.ed25519_key; }
// The public key starts at byte 32, right after the seed. The pointer is not checked here, so
// callers test for a null key first.
const uint8_t* public_half(const ED25519_KEY* key) { return key->key + ED25519_SEED_LEN; }

// Installs `key` in place of the object's key, keeping the object's type (949 or 997).
void install(EVP_PKEY* pkey, ED25519_KEY* key) {
  // Passing the object's own method back keeps its type, so ameth must already be set. The new
  // pointer is stored only after this call, and from then on the object owns the key until
  // ed25519_free.
  evp_pkey_set_method(pkey, pkey->ameth);
  pkey->pkey.ed25519_key = key;
}

// The stored pair is derived from the seed alone. A supplied public key is only compared with the
// result, never stored.
int ed25519_set_priv_raw(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len,
                         const uint8_t* pub, size_t pub_len) {
  if (!raw_lengths_ok(priv_len, pub, pub_len)) {
    return 0;
  }
  auto* key = static_cast<ED25519_KEY*>(TESSIL_malloc(sizeof(ED25519_KEY)));
  if (key == nullptr) {
    return 0;
  }
  uint8_t computed[ED25519_PUBLIC_KEY_LEN];
  ED25519_keypair_from_seed(computed, key->key, priv);
  key->has_private = 1;
  // A seed with a public key that differs even in its last bit is refused here. The new key is
  // freed and pkey has not been touched yet.
  if (pub != nullptr && std::memcmp(pub, computed, kKeyLen) != 0) {
    TESSIL_free(key);
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  install(pkey, key);
  return 1;
}

int ed25519_set_pub_raw(EVP_PKEY* pkey, const uint8_t* in, size_t len) {
  if (len != kKeyLen) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Zeroed memory matters because only the upper half is written below, and the seed half would
  // otherwise hold stray heap bytes.
  auto* key = static_cast<ED25519_KEY*>(TESSIL_zalloc(sizeof(ED25519_KEY)));
  if (key == nullptr) {
    return 0;
  }
  std::memcpy(key->key + ED25519_SEED_LEN, in, kKeyLen);
  key->has_private = 0;
  install(pkey, key);
  return 1;
}

int ed25519_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const ED25519_KEY* key = key_of(pkey);
  // In a public-only key the seed half is just zeros, and without the flag test those zeros would
  // be returned as a private key.
  if (key == nullptr || !key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return get_raw(key->key, out, out_len);
}

int ed25519_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const ED25519_KEY* key = key_of(pkey);
  if (key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return get_raw(public_half(key), out, out_len);
}

int ed25519_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  // The setter checks the key length, so 33 key bytes fail there with a decode error.
  return pub_decode_ok(params, key) && ed25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int ed25519_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  if (key_of(pkey) == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return pub_encode(out, &ed25519_asn1_meth, public_half(key_of(pkey)));
}

// Returns 1 for equal public halves and 0 otherwise, also when either key is missing. The seed is
// ignored, so a private key matches its own public-only copy.
int ed25519_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const ED25519_KEY* ka = key_of(a);
  const ED25519_KEY* kb = key_of(b);
  return ka != nullptr && kb != nullptr &&
         std::memcmp(public_half(ka), public_half(kb), kKeyLen) == 0;
}

int ed25519_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* pubkey) {
  CBS priv, pub;
  if (!priv_decode_parts(params, key, pubkey, &priv, &pub)) {
    return 0;
  }
  // A null pubkey means the encoding carried no public key, and passing nullptr on makes the
  // setter skip its comparison.
  return ed25519_set_priv_raw(out, CBS_data(&priv), CBS_len(&priv),
                              pubkey != nullptr ? CBS_data(&pub) : nullptr, CBS_len(&pub));
}

// Serves both PKCS#8 versions: the public half is passed for version 2, and a null pointer for
// version 1.
int encode_private(CBB* out, const EVP_PKEY* pkey, bool with_public) {
  const ED25519_KEY* key = key_of(pkey);
  if (key == nullptr || !key->has_private) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return priv_encode(out, &ed25519_asn1_meth, key->key, with_public ? public_half(key) : nullptr);
}
int ed25519_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  return encode_private(out, pkey, false);
}
int ed25519_priv_encode_v2(CBB* out, const EVP_PKEY* pkey) {
  return encode_private(out, pkey, true);
}

int ed25519_size(const EVP_PKEY*) { return ED25519_SIGNATURE_LEN; }
int ed25519_bits(const EVP_PKEY*) { return 253; }

void ed25519_free(EVP_PKEY* pkey) {
  TESSIL_free(pkey->pkey.ed25519_key);
  // The null pointer is what the getters and encoders recognise as an object without a key.
  pkey->pkey.ed25519_key = nullptr;
}

}  // namespace

// The identifier bytes are DER content: 1.3 packs into 40 * 1 + 3 = 43 = 0x2b, then 101 = 0x65 and
// 112 = 0x70.
const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth = {
    .pkey_id = EVP_PKEY_ED25519,
    .oid = {0x2b, 0x65, 0x70},
    .oid_len = 3,
    .pem_str = "ED25519",
    .info = "Tessil ED25519 algorithm",
    .pub_decode = ed25519_pub_decode,
    .pub_encode = ed25519_pub_encode,
    .pub_cmp = ed25519_pub_cmp,
    .priv_decode = ed25519_priv_decode,
    .priv_encode = ed25519_priv_encode,
    .priv_encode_v2 = ed25519_priv_encode_v2,
    .set_priv_raw = ed25519_set_priv_raw,
    .set_pub_raw = ed25519_set_pub_raw,
    .get_priv_raw = ed25519_get_priv_raw,
    .get_pub_raw = ed25519_get_pub_raw,
    .pkey_opaque = nullptr,
    .pkey_size = ed25519_size,
    .pkey_bits = ed25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = ed25519_free,
};

// Shares the raw functions with the table above. They work for both types because install reuses
// the object's own method, so a 997 key stays 997.
const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth = {
    .pkey_id = EVP_PKEY_ED25519PH,
    .oid = {},
    .oid_len = 0,
    .pem_str = "ED25519ph",
    .info = "Tessil ED25519ph algorithm",
    .pub_decode = nullptr,
    .pub_encode = nullptr,
    .pub_cmp = nullptr,
    .priv_decode = nullptr,
    .priv_encode = nullptr,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = ed25519_set_priv_raw,
    .set_pub_raw = ed25519_set_pub_raw,
    .get_priv_raw = ed25519_get_priv_raw,
    .get_pub_raw = ed25519_get_pub_raw,
    .pkey_opaque = nullptr,
    .pkey_size = ed25519_size,
    .pkey_bits = ed25519_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = ed25519_free,
};

TESSIL_END_NAMESPACE
