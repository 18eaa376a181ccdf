// The key-encoding table of key-encapsulation keys (type 970): SubjectPublicKeyInfo without
// parameters, PKCS#8 written in the expanded form and read in the expanded and the seed forms,
// raw access and comparison.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/obj/obj.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

constexpr CBS_ASN1_TAG kSeedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;

const KEM_KEY* key_of(const EVP_PKEY* pkey) { return pkey->pkey.kem_key; }

// Whether `kem` carries an identifier that can be written as DER: content octets whose last
// byte ends a subidentifier and no subidentifier with a leading 0x80. The round-3 sets carry a
// placeholder of four 0xFF bytes instead, which is no identifier at all.
bool has_identifier(const KEM* kem) {
  if (kem->oid == nullptr || kem->oid_len == 0 || (kem->oid[kem->oid_len - 1] & 0x80) != 0) {
    return false;
  }
  bool starts = true;
  for (size_t i = 0; i < kem->oid_len; ++i) {
    if (starts && kem->oid[i] == 0x80) {
      return false;
    }
    starts = (kem->oid[i] & 0x80) == 0;
  }
  return true;
}

// Writes SEQUENCE { OBJECT IDENTIFIER } for the key's set (no parameters).
int add_algorithm(CBB* out, const KEM* kem) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kem->oid, kem->oid_len) && CBB_flush(out);
}

// The common start of both decoders: no parameters, and a set named by the identifier.
int set_params_from(EVP_PKEY* out, CBS* oid, CBS* params) {
  if (CBS_len(params) != 0 || !EVP_PKEY_kem_set_params(out, OBJ_cbs2nid(oid))) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

int kem_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  if (!set_params_from(out, oid, params)) {
    return 0;
  }
  KEM_KEY* kem_key = out->pkey.kem_key;
  if (CBS_len(key) != kem_key->kem->public_key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  return KEM_KEY_set_raw_public_key(kem_key, CBS_data(key));
}

int kem_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const KEM_KEY* key = key_of(pkey);
  if (key == nullptr || key->kem == nullptr || key->public_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);  // no public key
    return 0;
  }
  CBB spki, bits;
  if (!has_identifier(key->kem) || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_algorithm(&spki, key->kem) || !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&bits, 0) || !CBB_add_bytes(&bits, key->public_key, key->kem->public_key_len) ||
      !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// -2 without comparable keys (no key, no set, or either public key absent); 0 for different
// sets or keys; 1 when the public keys are equal.
int kem_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const KEM_KEY* ka = key_of(a);
  const KEM_KEY* kb = key_of(b);
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr) {
    return -2;
  }
  if (ka->kem->nid != kb->kem->nid) {
    return 0;
  }
  if (ka->public_key == nullptr || kb->public_key == nullptr) {
    return -2;
  }
  return std::memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0 ? 1 : 0;
}

int kem_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const KEM_KEY* ka = key_of(a);
  const KEM_KEY* kb = key_of(b);
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr) {
    return -2;
  }
  return ka->kem->nid == kb->kem->nid ? 1 : 0;
}

// The private key is the seed form [0] (64 bytes, both halves derived) or the expanded form
// OCTET STRING (the secret key alone). What follows the element is not examined.
int kem_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* /*pubkey*/) {
  if (!set_params_from(out, oid, params)) {
    return 0;
  }
  KEM_KEY* kem_key = out->pkey.kem_key;
  const KEM* kem = kem_key->kem;
  if (CBS_peek_asn1_tag(key, kSeedTag)) {
    CBS seed;
    if (!CBS_get_asn1(key, &seed, kSeedTag)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&seed) != kem->keygen_seed_len) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_keypair_from_seed(kem_key, &seed);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    CBS expanded;
    if (!CBS_get_asn1(key, &expanded, CBS_ASN1_OCTETSTRING)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&expanded) != kem->secret_key_len) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_secret_key(kem_key, CBS_data(&expanded));
  }
  TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

// Always the expanded form: OCTET STRING { OCTET STRING (secret key) }.
int kem_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const KEM_KEY* key = key_of(pkey);
  if (key == nullptr || key->kem == nullptr || key->secret_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pkcs8, private_key, expanded;
  if (!has_identifier(key->kem) || !CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, 0) || !add_algorithm(&pkcs8, key->kem) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &expanded, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&expanded, key->secret_key, key->kem->secret_key_len) || !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Copies one half out: (6, 124) without a set, the size for a null buffer, (6, 100) for a
// small capacity, (6, 120) when the half is absent.
int get_raw(const EVP_PKEY* pkey, bool secret, uint8_t* out, size_t* out_len) {
  const KEM_KEY* key = key_of(pkey);
  if (key == nullptr || key->kem == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (out_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const size_t len = secret ? key->kem->secret_key_len : key->kem->public_key_len;
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const uint8_t* data = secret ? key->secret_key : key->public_key;
  if (data == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  std::memcpy(out, data, len);
  *out_len = len;
  return 1;
}

int kem_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, false, out, out_len);
}

int kem_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, true, out, out_len);
}

void kem_free(EVP_PKEY* pkey) {
  KEM_KEY_free(pkey->pkey.kem_key);
  pkey->pkey.kem_key = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD kem_asn1_meth = {
    .pkey_id = EVP_PKEY_KEM,
    // 2.16.840.1.101.3.4.4: the arc of the sets; a set's own identifier is one arc longer.
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04},
    .oid_len = 8,
    .pem_str = "KEM",
    .info = "TES-SIL KEM method",
    .pub_decode = kem_pub_decode,
    .pub_encode = kem_pub_encode,
    .pub_cmp = kem_pub_cmp,
    .priv_decode = kem_priv_decode,
    .priv_encode = kem_priv_encode,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = kem_get_priv_raw,
    .get_pub_raw = kem_get_pub_raw,
    .pkey_opaque = nullptr,
    .pkey_size = nullptr,
    .pkey_bits = nullptr,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = kem_cmp_parameters,
    .pkey_free = kem_free,
};

TESSIL_END_NAMESPACE
