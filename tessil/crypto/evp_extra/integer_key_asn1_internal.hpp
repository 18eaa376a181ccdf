#pragma once
// What the DH and DSA key encodings share: keys that are one INTEGER behind an algorithm
// identifier with the key type's parameters, in the framing of key_asn1_internal.hpp.

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/evp_extra/key_asn1_internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace integer_key_asn1 {

template <class Params>
int write_public(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params,
                 const BIGNUM* value) {
  return key_asn1::write_public(out, method, params,
                                [value](CBB* key) { return BN_marshal_asn1(key, value); });
}

template <class Params>
int write_private(CBB* out, const EVP_PKEY_ASN1_METHOD* method, Params&& params,
                  const BIGNUM* value) {
  return key_asn1::write_private(out, method, params,
                                 [value](CBB* key) { return BN_marshal_asn1(key, value); });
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
