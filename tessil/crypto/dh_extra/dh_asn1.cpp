// The PKCS #3 DHParameter structure: SEQUENCE { INTEGER p, INTEGER g, INTEGER
// privateValueLength OPTIONAL }.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/err/err.hpp"

// Reads and writes Diffie-Hellman parameters as DER through the CBS and CBB helpers. Parsing fills
// a fresh DH that the caller owns on success and that is freed on any failure. A priv_length of 0
// stands for an absent optional field in both directions.
TESSIL_BEGIN_NAMESPACE

namespace {

// One non-negative INTEGER into a new number at *out.
int parse_integer(CBS* cbs, BIGNUM** out) {
  *out = BN_new();
  // On failure the number stays at *out, inside the DH, so DH_free releases it.
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

}  // namespace

DH* DH_parse_parameters(CBS* cbs) {
  DH* dh = DH_new();
  if (dh == nullptr) {
    return nullptr;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &dh->p) ||
      !parse_integer(&child, &dh->g)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    uint64_t priv_length;
    // The field is stored in 32 bits, so 0xffffffff is the largest length accepted.
    if (!CBS_get_asn1_uint64(&child, &priv_length) || priv_length > 0xffffffff) {
      goto err;
    }
    dh->priv_length = static_cast<uint32_t>(priv_length);
  }
  // Anything left after the optional third integer fails the parse.
  if (CBS_len(&child) != 0 || !dh_check_params_fast(dh)) {
    goto err;
  }
  return dh;

err:
  TESSIL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
  DH_free(dh);
  return nullptr;
}

int DH_marshal_parameters(CBB* cbb, const DH* dh) {
  if (dh->p == nullptr || dh->g == nullptr) {
    TESSIL_PUT_ERROR(DH, ERR_R_PASSED_NULL_PARAMETER);
  } else {
    CBB child;
    if (CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) && BN_marshal_asn1(&child, dh->p) &&
        BN_marshal_asn1(&child, dh->g) &&
        (dh->priv_length == 0 || CBB_add_asn1_uint64(&child, dh->priv_length)) &&
        CBB_flush(cbb)) {
      return 1;
    }
  }
  TESSIL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
  return 0;
}

TESSIL_END_NAMESPACE
