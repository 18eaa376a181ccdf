// The PKCS#1 DER structures of RSA keys: RSAPublicKey and RSAPrivateKey (two-prime only), read
// strictly and checked, and written back.

#include <cstdint>
#include <initializer_list>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// PKCS#1 uses version 1 for keys with more than two primes; those are refused.
constexpr uint64_t kVersionTwoPrime = 0;

// A new non-negative, minimally encoded INTEGER into *out.
int parse_integer(CBS* cbs, BIGNUM** out) {
  *out = BN_new();
  // *out is set before parsing, so after a failure the number already belongs to the RSA object
  // and RSA_free releases it.
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

// An absent component is "missing" (4, 144); both it and any other failure end in (4, 121).
int marshal_integer(CBB* cbb, const BIGNUM* bn) {
  if (bn == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

// A key whose e, p, q, dmp1, dmq1 and iqmp are all encoded as zero holds only n and d: those
// six are dropped and the key marked as lacking e.
void detect_stripped_private_key(RSA* rsa) {
  // Parsing has succeeded by now, so all eight numbers are non-null. A zero n or d is no stripped
  // key; it is left for RSA_check_key to judge.
  if (BN_is_zero(rsa->d) || BN_is_zero(rsa->n)) {
    return;
  }
  // One nonzero value among the six keeps the key as it was read: with just p zero, it goes on to
  // the check as a full key.
  for (const BIGNUM* bn : {rsa->e, rsa->iqmp, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1}) {
    if (!BN_is_zero(bn)) {
      return;
    }
  }
  // The null pointers matter: they keep RSA_free from freeing the numbers again and make
  // marshal_integer report a missing value instead of writing a zero.
  for (BIGNUM** bn : {&rsa->e, &rsa->iqmp, &rsa->p, &rsa->q, &rsa->dmp1, &rsa->dmq1}) {
    BN_free(*bn);
    *bn = nullptr;
  }
  rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
}

}  // namespace

// Reads one SEQUENCE and leaves what follows it in `cbs` for the caller, who owns the returned
// key.
RSA* RSA_parse_public_key(CBS* cbs) {
  RSA* rsa = RSA_new();
  if (rsa == nullptr) {
    return nullptr;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &rsa->n) ||
      !parse_integer(&child, &rsa->e) || CBS_len(&child) != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(rsa);
    return nullptr;
  }
  if (!RSA_check_key(rsa)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}

// Unlike RSA_parse_public_key, demands that the SEQUENCE fill the whole input.
RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA* rsa = RSA_parse_public_key(&cbs);
  if (rsa != nullptr && CBS_len(&cbs) != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_marshal_public_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  // The flush closes `child` and fills in the SEQUENCE's length, which is known only once its
  // contents are written.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, rsa->n) ||
      !marshal_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// On success the caller owns *out_bytes. A missing n or e leaves three errors: the missing value
// and one encode error from each of the two layers.
int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !RSA_marshal_public_key(&cbb, rsa) ||
      !CBB_finish(&cbb, out_bytes, out_len)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

RSA* RSA_parse_private_key(CBS* cbs) {
  RSA* rsa = RSA_new();
  if (rsa == nullptr) {
    return nullptr;
  }
  CBS child;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  if (version != kVersionTwoPrime) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_VERSION);
    goto err;
  }
  // The order is that of the DER structure. A failure here adds no RSA error, so the queue holds
  // just what the integer parser raised.
  for (BIGNUM** bn : {&rsa->n, &rsa->e, &rsa->d, &rsa->p, &rsa->q, &rsa->dmp1, &rsa->dmq1,
                      &rsa->iqmp}) {
    if (!parse_integer(&child, bn)) {
      goto err;
    }
  }
  if (CBS_len(&child) != 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Has to come before the check, so that RSA_check_key sees absent values and the flag instead of
  // zeros.
  detect_stripped_private_key(rsa);
  if (!RSA_check_key(rsa)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto err;
  }
  return rsa;

err:
  RSA_free(rsa);
  return nullptr;
}

// A stripped key fails here at its null e. By then part of the SEQUENCE may already be in `cbb`,
// so a caller has to discard it after a failure.
int RSA_marshal_private_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&child, kVersionTwoPrime)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  for (const BIGNUM* bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1,
                           rsa->iqmp}) {
    if (!marshal_integer(&child, bn)) {
      TESSIL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
