// Encoded keys into key objects: SubjectPublicKeyInfo and PKCS#8 (PrivateKeyInfo and
// OneAsymmetricKey), with the key type recognised from the algorithm identifier.

#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/obj/obj.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

constexpr CBS_ASN1_TAG kSkippedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;    // [0], primitive
constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONTEXT_SPECIFIC | 1;  // [1], primitive

void put_decode_error() { TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR); }
void put_unsupported() { TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM); }

// Reads the identifier at the start of an algorithm SEQUENCE's contents into *oid (what is left
// in *algorithm are the parameters) and returns the encoding method it names, or null.
const EVP_PKEY_ASN1_METHOD* parse_key_type(CBS* algorithm, CBS* oid) {
  if (!CBS_get_asn1(algorithm, oid, CBS_ASN1_OBJECT)) {
    return nullptr;
  }
  size_t count = 0;
  const EVP_PKEY_ASN1_METHOD* const* methods = evp_pkey_asn1_method_list(&count);
  for (size_t i = 0; i < count; ++i) {
    // A method without an identifier has oid_len 0 and so matches only an empty identifier.
    if (methods[i]->oid_len == CBS_len(oid) &&
        std::memcmp(methods[i]->oid, CBS_data(oid), CBS_len(oid)) == 0) {
      return methods[i];
    }
  }
  // Then by the registry's number: RSA's short identifier, the post-quantum signature sets,
  // then the KEM sets, each one arc below its method's own identifier.
  const int nid = OBJ_cbs2nid(oid);
  if (nid == NID_rsa) {
    return &rsa_asn1_meth;
  }
  if (const EVP_PKEY_ASN1_METHOD* method = PQDSA_find_asn1_by_nid(nid)) {
    return method;
  }
  if (const EVP_PKEY_ASN1_METHOD* method = KEM_find_asn1_by_nid(nid)) {
    return method;
  }
  if (evp_pkey_asn1_find_by_oid_for_testing != nullptr) {
    return evp_pkey_asn1_find_by_oid_for_testing(CBS_data(oid), CBS_len(oid));
  }
  return nullptr;
}

// A key object of the method's type, or null.
EVP_PKEY* new_key_of(const EVP_PKEY_ASN1_METHOD* method) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey != nullptr) {
    evp_pkey_set_method(pkey, method);
  }
  return pkey;
}

}  // namespace

EVP_PKEY* EVP_parse_public_key(CBS* cbs) {
  CBS spki, algorithm, key;
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    put_decode_error();
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    put_unsupported();
    return nullptr;
  }
  // Keys are whole bytes: the count of unused bits must be there and be zero.
  uint8_t unused_bits;
  if (!CBS_get_u8(&key, &unused_bits) || unused_bits != 0) {
    put_decode_error();
    return nullptr;
  }
  EVP_PKEY* pkey = new_key_of(method);
  if (pkey == nullptr) {
    return nullptr;
  }
  if (method->pub_decode == nullptr) {
    put_unsupported();
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!method->pub_decode(pkey, &oid, &algorithm, &key)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

EVP_PKEY* EVP_parse_private_key(CBS* cbs) {
  CBS pkcs8, algorithm, key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &pkcs8, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&pkcs8, &version) ||
      version > 1 || !CBS_get_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) {
    put_decode_error();
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    put_unsupported();
    return nullptr;
  }
  if (CBS_peek_asn1_tag(&pkcs8, kSkippedTag)) {
    CBS skipped;
    if (!CBS_get_asn1(&pkcs8, &skipped, kSkippedTag)) {
      put_decode_error();
      return nullptr;
    }
  }
  // The public key of a version-1 OneAsymmetricKey; the decoder gets it with its unused-bits
  // byte. What follows (a constructed [0] of attributes, say) is not examined.
  CBS public_key;
  bool has_public_key = false;
  if (CBS_peek_asn1_tag(&pkcs8, kPublicKeyTag)) {
    if (version == 0 || !CBS_get_asn1(&pkcs8, &public_key, kPublicKeyTag)) {
      put_decode_error();
      return nullptr;
    }
    has_public_key = true;
  }
  EVP_PKEY* pkey = new_key_of(method);
  if (pkey == nullptr) {
    return nullptr;
  }
  if (method->priv_decode == nullptr) {
    put_unsupported();
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!method->priv_decode(pkey, &oid, &algorithm, &key, has_public_key ? &public_key : nullptr)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

TESSIL_END_NAMESPACE
