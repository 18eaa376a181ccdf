// DER encodings of EC keys and curve parameters: ECPrivateKey, the curve identifier, and
// explicit prime-field parameters, which are accepted only when they describe one of the
// built-in curves exactly.
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/ec_extra/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Reads and writes EC private keys and curve parameters as DER, moving CBS cursors over the input
// and building output in nested CBBs. Private-key parsing hands its [0] element to the parameter
// parser, which peeks at the tag: a SEQUENCE is unpacked and compared with the built-in groups,
// and anything else is read as an object identifier. Both routes yield the very group pointer that
// a getter in kBuiltinGroups returns, never a newly built group. Writing knows only the identifier
// form, so a key read with explicit parameters is written back named.
TESSIL_BEGIN_NAMESPACE

namespace {

constexpr CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;

// The built-in groups in the order the parsers search them.
const EC_GROUP* (*const kBuiltinGroups[])() = {
    EC_group_p224,
    EC_group_p256,
    EC_group_p384,
    EC_group_p521,
    EC_group_secp256k1,
};

// 1.2.840.10045.1.1, the prime-field type.
const uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// These are views into the caller's input, so they last only as long as those bytes do. Leading
// zeros may still be present, which is why the values are compared through integers_equal and not
// byte for byte.
struct explicit_prime_curve {
  CBS prime, a, b, base_x, base_y, order;
};

// A non-negative DER INTEGER's contents.
int get_unsigned_integer(CBS* cbs, CBS* out) {
  // Negative and non-minimal contents fail here. A value whose top bit is set keeps its 0x00 sign
  // byte in out.
  return CBS_get_asn1(cbs, out, CBS_ASN1_INTEGER) && CBS_is_unsigned_asn1_integer(out);
}

// The SpecifiedECDomain structure, with its own errors.
int parse_explicit_prime_curve(CBS* in, explicit_prime_curve* out) {
  CBS params, field_id, field_type, curve, seed, base, cofactor;
  uint64_t version;
  int has_cofactor = 0;
  // The reads run in the order the fields are encoded, and each length check proves that a nested
  // element held nothing more. The whole chain queues a single EC_R_DECODE_ERROR, whichever step
  // stopped it.
  if (!CBS_get_asn1(in, &params, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&params, &version) || version != 1 ||
      !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeField, sizeof(kPrimeField)) ||
      !get_unsigned_integer(&field_id, &out->prime) || CBS_len(&field_id) != 0 ||
      !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&curve, &out->a, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&curve, &out->b, CBS_ASN1_OCTETSTRING) ||
      // The seed is read and ignored.
      !CBS_get_optional_asn1(&curve, &seed, nullptr, CBS_ASN1_BITSTRING) ||
      CBS_len(&curve) != 0 || !CBS_get_asn1(&params, &base, CBS_ASN1_OCTETSTRING) ||
      !get_unsigned_integer(&params, &out->order) ||
      !CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) ||
      CBS_len(&params) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  // An absent cofactor is accepted. The length test means 1 must be the single byte 01; contents
  // 00 01 are refused too, with the unknown-group error.
  if (has_cofactor) {
    // Only curves of prime order are supported.
    if (CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1) {
      TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
      return 0;
    }
  }
  // The base point must be uncompressed.
  uint8_t form;
  // An empty base string also ends here, since there is no form byte to read.
  if (!CBS_get_u8(&base, &form) || form != POINT_CONVERSION_UNCOMPRESSED) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_FORM);
    return 0;
  }
  if (CBS_len(&base) % 2 != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  // For P-256 the base is 65 bytes: one form byte, then 64, so half is 32. The width is not
  // compared with the field's; the coordinates are checked later by value.
  const size_t half = CBS_len(&base) / 2;
  CBS_init(&out->base_x, CBS_data(&base), half);
  CBS_init(&out->base_y, CBS_data(&base) + half, half);
  return 1;
}

// The built-in group the explicit parameters describe; only the first group of the same order
// is considered.
EC_GROUP* match_builtin_group(const explicit_prime_curve* curve) {
  BIGNUM* p = BN_new();
  BIGNUM* a = BN_new();
  BIGNUM* b = BN_new();
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  EC_GROUP* ret = nullptr;
  // Checked after all five allocations, so the shared exit can free every pointer, null or not.
  if (p == nullptr || a == nullptr || b == nullptr || x == nullptr || y == nullptr) {
    goto done;
  }
  for (const auto get : kBuiltinGroups) {
    const EC_GROUP* group = get();
    // The order picks the candidate. Once it matches, the loop is left on every path, so a wrong
    // prime or generator is an error and not a reason to try the next group.
    if (!integers_equal(&curve->order, EC_GROUP_get0_order(group))) {
      continue;
    }
    if (!EC_GROUP_get_curve_GFp(group, p, a, b, nullptr) ||
        !EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x, y,
                                             nullptr)) {
      goto done;
    }
    if (integers_equal(&curve->prime, p) && integers_equal(&curve->a, a) &&
        integers_equal(&curve->b, b) && integers_equal(&curve->base_x, x) &&
        integers_equal(&curve->base_y, y)) {
      // The cast only suits the return type; the caller receives the shared built-in object, not a
      // copy.
      ret = const_cast<EC_GROUP*>(group);
    } else {
      TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    }
    goto done;
  }
  // Reached only when no order matched. A candidate that differs elsewhere queues its error inside
  // the loop and jumps past this one, so a refusal never reports it twice.
  TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);

done:
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  return ret;
}

}  // namespace

// Compares by value: 00 00 12 34 equals the number 0x1234, and an empty string equals zero.
int integers_equal(const CBS* bytes, const BIGNUM* bn) {
  CBS copy = *bytes;
  while (CBS_len(&copy) > 0 && CBS_data(&copy)[0] == 0) {
    CBS_skip(&copy, 1);
  }
  // Keeps the write below within buf. It must follow the stripping, or a small value with many
  // leading zeros would be refused.
  if (CBS_len(&copy) > EC_MAX_BYTES) {
    return 0;
  }
  uint8_t buf[EC_MAX_BYTES];
  // A number that does not fit in as many bytes differs (nothing is queued for it).
  if (!BN_bn2bin_padded(buf, CBS_len(&copy), bn)) {
    return 0;
  }
  // With no bytes left, the padded write has succeeded only for zero, so the values are equal and
  // memcmp is not called on a possibly null pointer.
  return CBS_len(&copy) == 0 || std::memcmp(buf, CBS_data(&copy), CBS_len(&copy)) == 0;
}

EC_GROUP* EC_KEY_parse_curve_name(CBS* cbs) {
  CBS named_curve;
  if (!CBS_get_asn1(cbs, &named_curve, CBS_ASN1_OBJECT)) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  for (const auto get : kBuiltinGroups) {
    const EC_GROUP* group = get();
    // Length and contents must both match, so an identifier with one byte added or missing names
    // no group.
    if (CBS_mem_equal(&named_curve, group->oid, group->oid_len)) {
      return const_cast<EC_GROUP*>(group);
    }
  }
  TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

int EC_KEY_marshal_curve_name(CBB* cbb, const EC_GROUP* group) {
  if (group->oid_len == 0) {
    TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return 0;
  }
  CBB child;
  // The flush fixes the child's length while child is still in scope.
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&child, group->oid, group->oid_len) && CBB_flush(cbb);
}

// Consumes one element and leaves whatever follows it in cbs for the caller to judge. The type
// stays UNKNOWN_EC_PARAMETERS on every failure after the null check.
EC_GROUP* EC_KEY_parse_parameters_and_type(CBS* cbs, ECParametersType* out_type) {
  if (out_type == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  *out_type = UNKNOWN_EC_PARAMETERS;
  // Peeking consumes nothing. Empty input takes this branch as well and gets its decode error from
  // the identifier parser.
  if (!CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) {
    EC_GROUP* group = EC_KEY_parse_curve_name(cbs);
    if (group != nullptr) {
      *out_type = NAMED_CURVE_EC_PARAMETERS;
    }
    return group;
  }
  explicit_prime_curve curve;
  if (!parse_explicit_prime_curve(cbs, &curve)) {
    return nullptr;
  }
  EC_GROUP* group = match_builtin_group(&curve);
  if (group != nullptr) {
    *out_type = SPECIFIED_CURVE_EC_PARAMETERS;
  }
  return group;
}

EC_GROUP* EC_KEY_parse_parameters(CBS* cbs) {
  ECParametersType type;
  return EC_KEY_parse_parameters_and_type(cbs, &type);
}

// group may be null if the input names its curve. On success the caller owns the returned key;
// bytes after the outer SEQUENCE stay in cbs.
EC_KEY* EC_KEY_parse_private_key(CBS* cbs, const EC_GROUP* group) {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&ec_private_key, &version) || version != 1 ||
      !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }

  // The curve, given here or by the caller, or both in agreement.
  ECParametersType type = UNKNOWN_EC_PARAMETERS;
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
    const EC_GROUP* inner = EC_KEY_parse_parameters_and_type(&child, &type);
    // The parameter parser has already queued the reason, so none is added.
    if (inner == nullptr) {
      return nullptr;
    }
    if (group == nullptr) {
      group = inner;
    } else if (EC_GROUP_cmp(group, inner, nullptr) != 0) {
      TESSIL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return nullptr;
    }
    if (CBS_len(&child) != 0) {
      TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
  }
  if (group == nullptr) {
    TESSIL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return nullptr;
  }

  // key and priv are both set before the first jump to err, which frees them whatever they hold by
  // then.
  EC_KEY* key = EC_KEY_new();
  BIGNUM* priv = nullptr;
  if (key == nullptr || !EC_KEY_set_group(key, group)) {
    goto err;
  }
  key->group_decoded_from_explicit_params = type == SPECIFIED_CURVE_EC_PARAMETERS;

  // The scalar at any length, leading zeros allowed.
  priv = BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), nullptr);
  key->pub_key = EC_POINT_new(group);
  // The private key has to be set before the public part, because the branch without [1]
  // multiplies by key->priv_key->scalar.
  if (priv == nullptr || key->pub_key == nullptr || !EC_KEY_set_private_key(key, priv)) {
    goto err;
  }

  if (CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    uint8_t padding;
    // The unused-bits byte is taken off first, so public_key then begins at the point's form byte.
    // The non-empty check also covers the read of that byte below, where 02 and 03 both become 02.
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) ||
        // A BIT STRING of whole bytes, with at least one after the unused-bits byte.
        !CBS_get_u8(&public_key, &padding) || padding != 0 || CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, key->pub_key, CBS_data(&public_key), CBS_len(&public_key),
                            nullptr) ||
        CBS_len(&child) != 0) {
      TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      goto err;
    }
    // The form the key was given in: the first byte without its parity bit.
    key->conv_form = static_cast<point_conversion_form_t>(CBS_data(&public_key)[0] & ~1);
  } else {
    // Compute the public key, and leave it out of a later encoding as the input did.
    if (!ec_point_mul_scalar_base(group, &key->pub_key->raw, &key->priv_key->scalar)) {
      goto err;
    }
    // The marshaller does not look at this flag itself; a caller has to pass it on in enc_flags.
    key->enc_flag |= EC_PKEY_NO_PUBKEY;
  }

  // Also catches elements out of order: with the caller's group given, a [0] placed after [1] is
  // never read and remains here.
  if (CBS_len(&ec_private_key) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    goto err;
  }
  // Refuses a public point that is valid on the curve but does not belong to the scalar.
  if (!EC_KEY_check_key(key)) {
    goto err;
  }
  BN_free(priv);
  return key;

err:
  EC_KEY_free(key);
  BN_free(priv);
  return nullptr;
}

// What is left out depends on enc_flags alone, not on flags stored in the key. After a failure cbb
// may hold partial output, which the caller must discard.
int EC_KEY_marshal_private_key(CBB* cbb, const EC_KEY* key, unsigned enc_flags) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB ec_private_key, private_key;
  // The scalar is padded to the byte length of the order, so its size does not reveal leading
  // zeros: a 31-byte P-256 scalar is written as 32 bytes.
  if (!CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&ec_private_key, 1 /* version */) ||
      !CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_bn2cbb_padded(&private_key, BN_num_bytes(EC_GROUP_get0_order(key->group)),
                        EC_KEY_get0_private_key(key))) {
    TESSIL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  if (!(enc_flags & EC_PKEY_NO_PARAMETERS)) {
    CBB child;
    // A group without an identifier fails here with two errors, the unknown group and then the
    // encode error.
    if (!CBB_add_asn1(&ec_private_key, &child, kParametersTag) ||
        !EC_KEY_marshal_curve_name(&child, key->group) || !CBB_flush(&ec_private_key)) {
      TESSIL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  // A key without a public point is written without [1], and no error is raised.
  if (!(enc_flags & EC_PKEY_NO_PUBKEY) && key->pub_key != nullptr) {
    CBB child, public_key;
    if (!CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) ||
        // No unused bits.
        !CBB_add_u8(&public_key, 0) ||
        !EC_POINT_point2cbb(&public_key, key->group, key->pub_key, key->conv_form, nullptr) ||
        !CBB_flush(&ec_private_key)) {
      TESSIL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    TESSIL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
