// The DER form of ECDSA signatures, its size bound, and signing and verification over it;
// verification accepts only the canonical encoding.
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Converts ECDSA signatures between an r and s pair and a DER SEQUENCE of two INTEGERs, and signs
// and verifies on those bytes. Signing gets the pair from ECDSA_do_sign and marshals it into the
// caller's buffer, bounded by ECDSA_size. Verification parses the bytes, encodes the pair again,
// and goes on to ECDSA_do_verify only when both encodings match.
TESSIL_BEGIN_NAMESPACE

namespace {

// The bytes of a DER length header for a value of len bytes, or 0 on overflow.
size_t der_len_len(size_t len) {
  if (len < 0x80) {
    return 1;
  }
  size_t ret = 1;
  // From 0x80 up, a DER length takes one count byte plus its base-256 digits: 200 gives 2, 256
  // gives 3.
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

}  // namespace

// Advances cbs past the signature and leaves what follows for the caller to judge; the returned
// object is the caller's to free.
ECDSA_SIG* ECDSA_SIG_parse(CBS* cbs) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) {
    return nullptr;
  }
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, sig->r) ||
      !BN_parse_asn1_unsigned(&child, sig->s) || CBS_len(&child) != 0) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  ECDSA_SIG* sig = ECDSA_SIG_parse(&cbs);
  if (sig == nullptr) {
    return nullptr;
  }
  // ECDSA_SIG_parse tolerates trailing data, so a whole-buffer parse has to reject it here.
  if (CBS_len(&cbs) != 0) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

int ECDSA_SIG_marshal(CBB* cbb, const ECDSA_SIG* sig) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t** out_bytes, size_t* out_len, const ECDSA_SIG* sig) {
  CBB cbb;
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0)) {
    return 0;
  }
  if (!ECDSA_SIG_marshal(&cbb, sig)) {
    CBB_cleanup(&cbb);
    return 0;
  }
  if (!CBB_finish(&cbb, out_bytes, out_len)) {
    TESSIL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

// For a 32-byte order each INTEGER takes 1 + 1 + 1 + 32 = 35 bytes, the pair 70, and the result is
// 72. For 66 bytes the pair is 138, which needs a two-byte length header, giving 141. Zero reports
// a sum that wrapped.
size_t ECDSA_SIG_max_len(size_t order_len) {
  // One INTEGER holds up to order_len + 1 bytes (a zero byte in front of a set top bit).
  size_t integer_len = 1 /* tag */ + der_len_len(order_len + 1) + 1 + order_len;
  if (integer_len < order_len) {
    return 0;
  }
  const size_t value_len = 2 * integer_len;
  if (value_len < integer_len) {
    return 0;
  }
  const size_t ret = 1 /* tag */ + der_len_len(value_len) + value_len;
  if (ret < value_len) {
    return 0;
  }
  return ret;
}

size_t ECDSA_size(const EC_KEY* key) {
  if (key == nullptr) {
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) {
    return 0;
  }
  return ECDSA_SIG_max_len(BN_num_bytes(&group->order.N));
}

int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig,
               unsigned int* sig_len, const EC_KEY* key) {
  // A key with its own sign hook bypasses the code below, so filling sig and sig_len is left to
  // that hook.
  if (key->eckey_method != nullptr && key->eckey_method->sign != nullptr) {
    return key->eckey_method->sign(type, digest, digest_len, sig, sig_len, nullptr, nullptr,
                                   const_cast<EC_KEY*>(key));
  }
  ECDSA_SIG* s = ECDSA_do_sign(digest, digest_len, key);
  if (s == nullptr) {
    *sig_len = 0;
    return 0;
  }
  CBB cbb;
  size_t len;
  int ret = 0;
  // The capacity is ECDSA_size(key), so sig must have at least that much room; the real length
  // varies with r and s.
  CBB_init_fixed(&cbb, sig, ECDSA_size(key));
  if (!ECDSA_SIG_marshal(&cbb, s) || !CBB_finish(&cbb, nullptr, &len)) {
    *sig_len = 0;
  } else {
    *sig_len = static_cast<unsigned int>(len);
    ret = 1;
  }
  ECDSA_SIG_free(s);
  return ret;
}

int ECDSA_verify(int type, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
                 size_t sig_len, const EC_KEY* key) {
  (void)type;
  ECDSA_SIG* s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == nullptr) {
    return 0;
  }
  // Only the canonical encoding is accepted: BER forms, padding and extra bytes all differ
  // from it.
  uint8_t* der = nullptr;
  size_t der_len;
  int ret = 0;
  // The lengths are compared first, so memcmp never reads past the end of der.
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len ||
      std::memcmp(sig, der, sig_len) != 0) {
    TESSIL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
  } else {
    ret = ECDSA_do_verify(digest, digest_len, s, key);
  }
  TESSIL_free(der);
  ECDSA_SIG_free(s);
  return ret;
}

TESSIL_END_NAMESPACE
