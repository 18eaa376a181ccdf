#pragma once
// The framing the key encodings share: the algorithm identifier SEQUENCE { OID, params }, the
// SubjectPublicKeyInfo SEQUENCE { algorithm, BIT STRING { 0, key } } and the version-0 PKCS#8
// SEQUENCE { 0, algorithm, OCTET STRING { key } }, with the key type's OID from its encoding
// table. `params` writes the parameters into the algorithm identifier (or nothing) and `key`
// the key itself into its string; each returns 1 or 0.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace key_asn1 {

template <class Params>
int add_algorithm(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, method->oid, method->oid_len) && params(&algorithm) &&
         CBB_flush(out);
}

template <class Params, class Key>
int write_public(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params, Key&& key) {
  CBB spki, bits;
  return CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) && add_algorithm(&spki, method, params) &&
         CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) &&
         CBB_add_u8(&bits, 0 /* no unused bits */) && key(&bits) && CBB_flush(out);
}

template <class Params, class Key>
int write_private(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params, Key&& key) {
  CBB pkcs8, private_key;
  return CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1_uint64(&pkcs8, 0 /* version */) && add_algorithm(&pkcs8, method, params) &&
         CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) && key(&private_key) &&
         CBB_flush(out);
}

}  // namespace key_asn1
TESSIL_END_NAMESPACE
