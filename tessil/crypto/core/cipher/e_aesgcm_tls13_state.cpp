// The TLS 1.3 AES-GCM AEADs' nonce state as DER: SEQUENCE { INTEGER 1, INTEGER min_next_nonce,
// INTEGER mask, BOOLEAN first }.
#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/cipher/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX* ctx, CBB* cbb) {
  const auto* s = aead_state<aead_aes_gcm_tls13_ctx>(ctx);
  CBB seq;
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&seq, 1) ||
      !CBB_add_asn1_uint64(&seq, s->min_next_nonce) || !CBB_add_asn1_uint64(&seq, s->mask) ||
      !CBB_add_asn1_bool(&seq, s->first ? 1 : 0)) {
    TESSIL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return CBB_flush(cbb);
}

// Fields are written as they are read, so a failure part-way leaves the earlier ones replaced.
int aead_aes_gcm_tls13_deserialize_state(const EVP_AEAD_CTX* ctx, CBS* cbs) {
  auto* s = aead_state<aead_aes_gcm_tls13_ctx>(ctx);
  CBS seq;
  uint64_t version;
  int first;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&seq, &version) ||
      version != 1 || !CBS_get_asn1_uint64(&seq, &s->min_next_nonce) ||
      !CBS_get_asn1_uint64(&seq, &s->mask) || !CBS_get_asn1_bool(&seq, &first)) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  s->first = first ? 1 : 0;
  return 1;
}

TESSIL_END_NAMESPACE
