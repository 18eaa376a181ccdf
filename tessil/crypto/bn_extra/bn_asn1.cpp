// Non-negative numbers as DER INTEGERs.
#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int BN_parse_asn1_unsigned(CBS* cbs, BIGNUM* ret) {
  CBS child;
  int is_negative = 0;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&child, &is_negative)) {
    TESSIL_PUT_ERROR(BN, BN_R_BAD_ENCODING);
    return 0;
  }
  if (is_negative) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return BN_bin2bn(CBS_data(&child), CBS_len(&child), ret) != nullptr;
}

int BN_marshal_asn1(CBB* cbb, const BIGNUM* bn) {
  if (BN_is_negative(bn)) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  CBB child;
  // A leading 0x00 keeps a value whose top bit would be the sign bit (and zero) non-negative.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER) ||
      (BN_num_bits(bn) % 8 == 0 && !CBB_add_u8(&child, 0x00)) ||
      !BN_bn2cbb_padded(&child, BN_num_bytes(bn), bn) || !CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(BN, BN_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
