#pragma once
// What the X25519 and Ed25519 key types share: the key of an Ed25519 key context, and the
// encodings, where only the algorithm identifier differs. Public
// keys: SEQUENCE { SEQUENCE { OID }, BIT STRING { 0, 32 bytes } }. Private keys: version 0
// (SEQUENCE { 0, SEQUENCE { OID }, OCTET STRING { OCTET STRING { 32 bytes } } }) and version 1,
// which adds [1] { 0, 32-byte public key }.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

// The Ed25519 key of a key context (types 949 and 997), or null with (6, 120) when it has none.
inline const ED25519_KEY* ed25519_key_of(const EVP_PKEY_CTX* ctx) {
  if (ctx->pkey == nullptr || ctx->pkey->pkey.ed25519_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return ctx->pkey->pkey.ed25519_key;
}

namespace curve25519_asn1 {

inline constexpr size_t kKeyLen = 32;
inline constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONTEXT_SPECIFIC | 1;

inline int add_algorithm(CBB* out, const EVP_PKEY_ASN1_METHOD* method) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, method->oid, method->oid_len) && CBB_flush(out);
}

inline int pub_encode(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t pub[32]) {
  CBB spki, bits;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, method) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, pub, kKeyLen) || !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Version 0 without a public key, version 1 with one.
inline int priv_encode(CBB* out, const EVP_PKEY_ASN1_METHOD* method, const uint8_t priv[32],
                       const uint8_t* pub) {
  CBB pkcs8, outer, inner, public_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, pub == nullptr ? 0 : 1) || !add_algorithm(&pkcs8, method) ||
      !CBB_add_asn1(&pkcs8, &outer, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&outer, &inner, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&inner, priv, kKeyLen) ||
      (pub != nullptr && (!CBB_add_asn1(&pkcs8, &public_key, kPublicKeyTag) ||
                          !CBB_add_u8(&public_key, 0) ||
                          !CBB_add_bytes(&public_key, pub, kKeyLen))) ||
      !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// The checks of a public key's parts: no parameters and exactly 32 bytes; else (6, 102).
inline int pub_decode_ok(const CBS* params, const CBS* key) {
  if (CBS_len(params) != 0 || CBS_len(key) != kKeyLen) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

// Splits a private key's parts: no parameters, exactly one OCTET STRING in `key` (its contents
// to *priv), and an optional public key whose unused-bits byte is 0 (the rest to *pub, left
// empty when there is none). (6, 102) otherwise.
inline int priv_decode_parts(const CBS* params, CBS* key, CBS* pubkey, CBS* priv, CBS* pub) {
  CBS_init(pub, nullptr, 0);
  uint8_t unused_bits;
  if (CBS_len(params) != 0 || !CBS_get_asn1(key, priv, CBS_ASN1_OCTETSTRING) ||
      CBS_len(key) != 0 ||
      (pubkey != nullptr && (!CBS_get_u8(pubkey, &unused_bits) || unused_bits != 0))) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  if (pubkey != nullptr) {
    *pub = *pubkey;
  }
  return 1;
}

// Copies the 32 bytes out, or reports the length when out is null; (6, 100) for less room and
// (6, 67) without a length pointer.
inline int get_raw(const uint8_t data[32], uint8_t* out, size_t* out_len) {
  if (out_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (out == nullptr) {
    *out_len = kKeyLen;
    return 1;
  }
  if (*out_len < kKeyLen) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  std::memcpy(out, data, kKeyLen);
  *out_len = kKeyLen;
  return 1;
}

// The lengths set raw accepts: a 32-byte private key and a public key that is absent or 32.
inline int raw_lengths_ok(size_t priv_len, const uint8_t* pub, size_t pub_len) {
  if (priv_len != kKeyLen || (pub != nullptr && pub_len != kKeyLen)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace curve25519_asn1

TESSIL_END_NAMESPACE
