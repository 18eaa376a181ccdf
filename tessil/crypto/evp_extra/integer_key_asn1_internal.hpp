#pragma once
// What the DH and DSA key encodings share: keys that are one INTEGER behind an algorithm
// identifier with the key type's parameters. Public keys: SEQUENCE { SEQUENCE { OID, params },
// BIT STRING { 0, INTEGER } }; private keys: SEQUENCE { 0, SEQUENCE { OID, params }, OCTET
// STRING { INTEGER } }. `params` writes the parameters into the algorithm identifier (or
// nothing) and returns 1 or 0.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/evp/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace integer_key_asn1 {

template <class Params>
int add_algorithm(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, method->oid, method->oid_len) && params(&algorithm) &&
         CBB_flush(out);
}

template <class Params>
int write_public(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params,
                 const BIGNUM* value) {
  CBB spki, bits;
  return CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) && add_algorithm(&spki, method, params) &&
         CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) && CBB_add_u8(&bits, 0) &&
         BN_marshal_asn1(&bits, value) && CBB_flush(out);
}

template <class Params>
int write_private(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params,
                  const BIGNUM* value) {
  CBB pkcs8, key;
  return CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&pkcs8, 0) &&
         add_algorithm(&pkcs8, method, params) &&
         CBB_add_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING) && BN_marshal_asn1(&key, value) &&
         CBB_flush(out);
}

// Exactly one non-negative INTEGER in `key`, as a new number (null otherwise).
inline BIGNUM* parse_lone_integer(CBS* key) {
  BIGNUM* value = BN_new();
  if (value == nullptr || !BN_parse_asn1_unsigned(key, value) || CBS_len(key) != 0) {
    BN_free(value);
    return nullptr;
  }
  return value;
}

}  // namespace integer_key_asn1
TESSIL_END_NAMESPACE
