// The DER forms of DSA signatures, SEQUENCE { INTEGER r, INTEGER s }, and parameters,
// SEQUENCE { INTEGER p, INTEGER q, INTEGER g }.

#include <initializer_list>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Non-negative INTEGERs into new numbers, in order.
bool parse_integers(CBS* cbs, std::initializer_list<BIGNUM**> out) {
  for (BIGNUM** bn : out) {
    *bn = BN_new();
    if (*bn == nullptr || !BN_parse_asn1_unsigned(cbs, *bn)) {
      return false;
    }
  }
  return true;
}

// A SEQUENCE of the numbers; a missing one gives (10, 67); any failure ends with (10, 106).
int marshal_integers(CBB* cbb, std::initializer_list<const BIGNUM*> numbers) {
  for (const BIGNUM* bn : numbers) {
    if (bn == nullptr) {
      TESSIL_PUT_ERROR(DSA, ERR_R_PASSED_NULL_PARAMETER);
      TESSIL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
      return 0;
    }
  }
  CBB child;
  bool ok = CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE);
  for (const BIGNUM* bn : numbers) {
    ok = ok && BN_marshal_asn1(&child, bn);
  }
  if (!ok || !CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace

DSA_SIG* DSA_SIG_parse(CBS* cbs) {
  DSA_SIG* sig = DSA_SIG_new();
  CBS child;
  if (sig == nullptr || !CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) ||
      !parse_integers(&child, {&sig->r, &sig->s}) || CBS_len(&child) != 0) {
    TESSIL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

int DSA_SIG_marshal(CBB* cbb, const DSA_SIG* sig) { return marshal_integers(cbb, {sig->r, sig->s}); }

DSA* DSA_parse_parameters(CBS* cbs) {
  DSA* dsa = DSA_new();
  CBS child;
  if (dsa == nullptr || !CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) ||
      !parse_integers(&child, {&dsa->p, &dsa->q, &dsa->g}) || CBS_len(&child) != 0) {
    TESSIL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(dsa);
    return nullptr;
  }
  if (!dsa_check_key(dsa)) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

int DSA_marshal_parameters(CBB* cbb, const DSA* dsa) {
  return marshal_integers(cbb, {dsa->p, dsa->q, dsa->g});
}

TESSIL_END_NAMESPACE
