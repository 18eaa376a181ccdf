// The key-encoding table of EC keys (type 408, id-ecPublicKey 1.2.840.10045.2.1):
// SubjectPublicKeyInfo with a named curve and an uncompressed point, PKCS#8 around an
// ECPrivateKey, comparison, size, bits and the curve as the key's parameters.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/key_asn1_internal.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

const EC_KEY* key_of(const EVP_PKEY* pkey) { return pkey->pkey.ec; }

// The parameters of id-ecPublicKey: the curve identifier.
auto curve_name(const EC_GROUP* group) {
  return [group](CBB* algorithm) { return EC_KEY_marshal_curve_name(algorithm, group); };
}

// The group of the algorithm parameters, which must be used up.
const EC_GROUP* parse_parameters(CBS* params, ECParametersType* type) {
  const EC_GROUP* group = EC_KEY_parse_parameters_and_type(params, type);
  if (group == nullptr || *type == UNKNOWN_EC_PARAMETERS || CBS_len(params) != 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  return group;
}

int eckey_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  ECParametersType type;
  const EC_GROUP* group = parse_parameters(params, &type);
  if (group == nullptr) {
    return 0;
  }
  // Any point that decodes is taken, infinity included; users of the key check it.
  EC_KEY* eckey = EC_KEY_new();
  EC_POINT* point = nullptr;
  if (eckey == nullptr || !EC_KEY_set_group(eckey, group) ||
      (point = EC_POINT_new(group)) == nullptr ||
      !EC_POINT_oct2point(group, point, CBS_data(key), CBS_len(key), nullptr) ||
      !EC_KEY_set_public_key(eckey, point)) {
    EC_POINT_free(point);
    EC_KEY_free(eckey);
    return 0;
  }
  EC_POINT_free(point);
  eckey->group_decoded_from_explicit_params = type == SPECIFIED_CURVE_EC_PARAMETERS;
  EVP_PKEY_assign_EC_KEY(out, eckey);
  return 1;
}

int eckey_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const EC_KEY* key = key_of(pkey);
  // Always the uncompressed form, whatever the key's conversion form says.
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr ||
      !key_asn1::write_public(out, &ec_asn1_meth, curve_name(key->group), [key](CBB* bits) {
        return EC_POINT_point2cbb(bits, key->group, key->pub_key, POINT_CONVERSION_UNCOMPRESSED,
                                  nullptr);
      })) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int eckey_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_KEY* ka = key_of(a);
  const EC_KEY* kb = key_of(b);
  const int r = EC_POINT_cmp(EC_KEY_get0_group(kb), EC_KEY_get0_public_key(ka),
                             EC_KEY_get0_public_key(kb), nullptr);
  if (r == -1) {
    return -2;
  }
  return r == 0;
}

int eckey_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* pubkey) {
  // A public key beside the private one (version 2 of PKCS#8) is not supported.
  if (pubkey != nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  ECParametersType type;
  const EC_GROUP* group = parse_parameters(params, &type);
  if (group == nullptr) {
    return 0;
  }
  EC_KEY* eckey = EC_KEY_parse_private_key(key, group);
  if (eckey == nullptr || CBS_len(key) != 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(eckey);
    return 0;
  }
  eckey->group_decoded_from_explicit_params = type == SPECIFIED_CURVE_EC_PARAMETERS;
  EVP_PKEY_assign_EC_KEY(out, eckey);
  return 1;
}

int eckey_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const EC_KEY* key = key_of(pkey);
  // The curve is named once, in the algorithm identifier.
  if (key == nullptr || key->group == nullptr ||
      !key_asn1::write_private(out, &ec_asn1_meth, curve_name(key->group), [key](CBB* private_key) {
        return EC_KEY_marshal_private_key(private_key, key,
                                          EC_KEY_get_enc_flags(key) | EC_PKEY_NO_PARAMETERS);
      })) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int eckey_opaque(const EVP_PKEY* pkey) { return EC_KEY_is_opaque(key_of(pkey)); }

int int_ec_size(const EVP_PKEY* pkey) { return static_cast<int>(ECDSA_size(key_of(pkey))); }

int ec_bits(const EVP_PKEY* pkey) {
  // An object of this type may not hold a key yet.
  const EC_GROUP* group = key_of(pkey) == nullptr ? nullptr : EC_KEY_get0_group(key_of(pkey));
  if (group == nullptr) {
    // Nothing has been queued: the queue is left alone.
    return 0;
  }
  return EC_GROUP_order_bits(group);
}

int ec_missing_parameters(const EVP_PKEY* pkey) {
  return key_of(pkey) == nullptr || EC_KEY_get0_group(key_of(pkey)) == nullptr;
}

int ec_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (key_of(from) == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(key_of(from));
  if (group == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (to->pkey.ec == nullptr) {
    to->pkey.ec = EC_KEY_new();
    if (to->pkey.ec == nullptr) {
      return 0;
    }
  }
  return EC_KEY_set_group(to->pkey.ec, group);
}

int ec_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (key_of(a) == nullptr || key_of(b) == nullptr) {
    return -2;
  }
  const EC_GROUP* group_a = EC_KEY_get0_group(key_of(a));
  const EC_GROUP* group_b = EC_KEY_get0_group(key_of(b));
  if (group_a == nullptr || group_b == nullptr) {
    return -2;
  }
  return EC_GROUP_cmp(group_a, group_b, nullptr) == 0;
}

void int_ec_free(EVP_PKEY* pkey) {
  EC_KEY_free(pkey->pkey.ec);
  pkey->pkey.ec = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD ec_asn1_meth = {
    .pkey_id = EVP_PKEY_EC,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    .oid_len = 7,
    .pem_str = "EC",
    .info = "Tessil EC algorithm",
    .pub_decode = eckey_pub_decode,
    .pub_encode = eckey_pub_encode,
    .pub_cmp = eckey_pub_cmp,
    .priv_decode = eckey_priv_decode,
    .priv_encode = eckey_priv_encode,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = nullptr,
    .get_pub_raw = nullptr,
    .pkey_opaque = eckey_opaque,
    .pkey_size = int_ec_size,
    .pkey_bits = ec_bits,
    .param_missing = ec_missing_parameters,
    .param_copy = ec_copy_parameters,
    .param_cmp = ec_cmp_parameters,
    .pkey_free = int_ec_free,
};

TESSIL_END_NAMESPACE
