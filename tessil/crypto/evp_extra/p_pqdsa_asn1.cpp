// The key-encoding table of post-quantum signature keys (type 993): SubjectPublicKeyInfo without
// parameters, PKCS#8 read in the seed, expanded and combined forms and written in the seed form,
// raw access, comparison, size and bits.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/obj.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Primitive, so its DER byte is 0x80. A 32-byte seed is written as 80 20 followed by the seed.
constexpr CBS_ASN1_TAG kSeedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;

// Null when no set has been chosen for the key yet, so callers other than the decoders test the
// result. pkey itself must not be null.
const PQDSA_KEY* key_of(const EVP_PKEY* pkey) { return pkey->pkey.pqdsa_key; }

// Writes SEQUENCE { OBJECT IDENTIFIER } for the key's set.
int add_algorithm(CBB* out, const PQDSA* set) {
  // The flush writes the lengths of both nested elements while their CBBs are still in scope. A
  // nine-byte identifier gives 30 0B 06 09 and then the identifier, 13 bytes in all.
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, set->oid, set->oid_len) && CBB_flush(out);
}

// The common start of both decoders: no parameters, and a set named by the identifier.
int set_params_from(EVP_PKEY* out, CBS* oid, CBS* params) {
  // Parameters are tested first, so out is left untouched when any are present. On success out
  // holds a key object with its set, which both decoders then use without a null check. An unknown
  // identifier leaves the decode error as the newest one, on top of what EVP_PKEY_pqdsa_set_params
  // reported.
  if (CBS_len(params) != 0 || !EVP_PKEY_pqdsa_set_params(out, OBJ_cbs2nid(oid))) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

// The length check is left to PQDSA_KEY_set_raw_public_key. key must hold the bare key bytes,
// without the unused-bits octet that pqdsa_pub_encode writes.
int pqdsa_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  if (!set_params_from(out, oid, params)) {
    return 0;
  }
  return PQDSA_KEY_set_raw_public_key(out->pkey.pqdsa_key, key);
}

int pqdsa_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->public_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);  // no public key
    return 0;
  }
  CBB spki, bits;
  // The zero byte says that the BIT STRING has no unused bits, so a 1952-byte key gives 1953
  // contents bytes. On failure out may already hold part of the encoding and must be discarded.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, key->pqdsa) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, key->public_key, key->pqdsa->public_key_len) || !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// -2 when either key (or its public key) is missing, 0 for different sets or keys, 1 when equal.
int pqdsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const PQDSA_KEY* ka = key_of(a);
  const PQDSA_KEY* kb = key_of(b);
  if (ka == nullptr || kb == nullptr || ka->public_key == nullptr || kb->public_key == nullptr) {
    return -2;
  }
  // Has to come before the memcmp, whose length is taken from ka: a 2592-byte key compared with a
  // 1312-byte one would read past the shorter.
  if (ka->pqdsa != kb->pqdsa) {
    return 0;
  }
  return std::memcmp(ka->public_key, kb->public_key, ka->pqdsa->public_key_len) == 0 ? 1 : 0;
}

// The first tag picks one of three forms: [0] for the seed, OCTET STRING for the expanded key,
// SEQUENCE for both. The set must be in place first because it supplies the expected lengths. The
// separate public key argument is ignored.
int pqdsa_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* /*pubkey*/) {
  if (!set_params_from(out, oid, params)) {
    return 0;
  }
  PQDSA_KEY* pqdsa_key = out->pkey.pqdsa_key;
  const PQDSA* set = pqdsa_key->pqdsa;
  if (CBS_peek_asn1_tag(key, kSeedTag)) {
    CBS seed;
    // The peek looked only at the tag, so an element cut short still fails here.
    if (!CBS_get_asn1(key, &seed, kSeedTag)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&seed) != set->keygen_seed_len) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair_from_seed(pqdsa_key, &seed);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    CBS expanded;
    if (!CBS_get_asn1(key, &expanded, CBS_ASN1_OCTETSTRING)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&expanded) != set->private_key_len) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    // The public key is recomputed from the expanded key, but the seed cannot be recovered and
    // stays null. Such a key signs, yet pqdsa_priv_encode refuses it.
    return PQDSA_KEY_set_raw_private_key(pqdsa_key, &expanded);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_SEQUENCE)) {
    CBS both, seed, expanded;
    if (!CBS_get_asn1(key, &both, CBS_ASN1_SEQUENCE) ||
        !CBS_get_asn1(&both, &seed, CBS_ASN1_OCTETSTRING) ||
        !CBS_get_asn1(&both, &expanded, CBS_ASN1_OCTETSTRING)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    // Lengths are not tested here as in the other two branches; the callee checks them and also
    // that the seed yields this expanded key.
    return PQDSA_KEY_set_raw_keypair_from_both(pqdsa_key, &seed, &expanded);
  }
  // Reached for any other tag, such as an INTEGER, and for empty input.
  TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

// Always the seed form: OCTET STRING { [0] seed }.
int pqdsa_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->seed == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pkcs8, private_key, seed;
  // With a 32-byte seed the whole is 54 bytes: a 2-byte header, 3 for version 0, 13 for the
  // algorithm and 36 for the OCTET STRING around the 34-byte [0] element.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_algorithm(&pkcs8, key->pqdsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &seed, kSeedTag) ||
      !CBB_add_bytes(&seed, key->seed, key->pqdsa->keygen_seed_len) || !CBB_flush(out)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Copies `len` bytes of `data` out, or reports the length when out is null.
int get_raw(const uint8_t* data, size_t len, uint8_t* out, size_t* out_len) {
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  // On entry *out_len is the capacity, on success the length written. When the buffer is too small
  // it is left unchanged.
  if (*out_len < len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  std::memcpy(out, data, len);
  *out_len = len;
  return 1;
}

int pqdsa_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // Tested before get_raw, so a key without its public half does not answer a size query either.
  if (key->public_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);  // no public key
    return 0;
  }
  return get_raw(key->public_key, key->pqdsa->public_key_len, out, out_len);
}

int pqdsa_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // Tested before the set, so a key object lacking both is reported as not private. The bytes
  // returned are the expanded key, never the seed.
  if (key->private_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->pqdsa == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return get_raw(key->private_key, key->pqdsa->private_key_len, out, out_len);
}

int pqdsa_size(const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(key->pqdsa->signature_len);
}

int pqdsa_bits(const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // Counts the bits of the encoded public key, not a security level: 8 * 1312 = 10496 for the
  // smallest set.
  return static_cast<int>(8 * key->pqdsa->public_key_len);
}

void pqdsa_free(EVP_PKEY* pkey) {
  PQDSA_KEY_free(pkey->pkey.pqdsa_key);
  // Clearing the pointer makes key_of return null afterwards, which the functions above handle,
  // instead of a freed object.
  pkey->pkey.pqdsa_key = nullptr;
}

}  // namespace

// The functions above have internal linkage, so other sources reach them through this table.
// param_cmp is null, which leaves comparing sets to pqdsa_pub_cmp. Designated initialisers must
// keep the order in which the members are declared.
const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth = {
    .pkey_id = EVP_PKEY_PQDSA,
    // 2.16.840.1.101.3.4.3: the arc of the sets; a set's own identifier is one arc longer.
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    .oid_len = 8,
    .pem_str = "PQ DSA",
    .info = "TES-SIL PQ DSA method",
    .pub_decode = pqdsa_pub_decode,
    .pub_encode = pqdsa_pub_encode,
    .pub_cmp = pqdsa_pub_cmp,
    .priv_decode = pqdsa_priv_decode,
    .priv_encode = pqdsa_priv_encode,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = pqdsa_get_priv_raw,
    .get_pub_raw = pqdsa_get_pub_raw,
    .pkey_opaque = nullptr,
    .pkey_size = pqdsa_size,
    .pkey_bits = pqdsa_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = pqdsa_free,
};

TESSIL_END_NAMESPACE
