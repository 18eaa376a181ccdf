// The key-encoding table of DSA keys (type 116, 1.2.840.10040.4.1): SubjectPublicKeyInfo (with
// the parameters when p, q and g are all present), PKCS#8 version 0, comparisons, parameter
// copying, size and bits.

#include <utility>

#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/integer_key_asn1_internal.hpp"

// Translates DSA keys to and from their standard encodings and answers the generic layer's
// questions about them through the table dsa_asn1_meth. Decoders build a new DSA object and hand
// it to the key only when all parts have been read, freeing it on failure. Encoders pass the table
// itself to the shared integer-key writers, along with a function that writes the parameters. A
// public key may lack parameters, so comparing and copying them are separate from comparing public
// values.
TESSIL_BEGIN_NAMESPACE

namespace {

const DSA* dsa_of(const EVP_PKEY* pkey) { return pkey->pkey.dsa; }

bool has_params(const DSA* dsa) {
  return dsa != nullptr && dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
}

// Parameters that fill the whole of `params`, or null with (6, 102).
DSA* parse_whole_parameters(CBS* params) {
  DSA* dsa = DSA_parse_parameters(params);
  // Either failure gives the same error. With bytes left over dsa is not null, so it has to be
  // freed here.
  if (dsa == nullptr || CBS_len(params) != 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

int dsa_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  // Empty parameters give a key without them. y is not compared with p here.
  DSA* dsa = CBS_len(params) == 0 ? DSA_new() : parse_whole_parameters(params);
  if (dsa == nullptr) {
    return 0;
  }
  dsa->pub_key = integer_key_asn1::parse_lone_integer(key);
  if (dsa->pub_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DSA_free(dsa);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

// When p, q or g is missing, the function passed in writes nothing and still reports success. The
// result has no parameters, a form that dsa_pub_decode reads back.
int dsa_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  if (dsa == nullptr || dsa->pub_key == nullptr ||
      !integer_key_asn1::write_public(
          out, &dsa_asn1_meth,
          [dsa](CBB* params) { return !has_params(dsa) || DSA_marshal_parameters(params, dsa); },
          dsa->pub_key)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Only y is compared. Two keys with the same y and different parameters count as equal here, so
// parameters need dsa_cmp_parameters.
int dsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DSA* da = dsa_of(a);
  const DSA* db = dsa_of(b);
  return da != nullptr && db != nullptr && da->pub_key != nullptr && db->pub_key != nullptr &&
         BN_cmp(da->pub_key, db->pub_key) == 0;
}

int dsa_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* pubkey) {
  // A public key beside the private one is refused.
  if (pubkey != nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DSA* dsa = parse_whole_parameters(params);
  if (dsa == nullptr) {
    return 0;
  }
  BN_CTX* ctx = nullptr;
  dsa->priv_key = integer_key_asn1::parse_lone_integer(key);
  // The check comes before the exponentiation, so y is computed only from numbers that have passed
  // it.
  if (dsa->priv_key == nullptr || !dsa_check_key(dsa)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DSA_free(dsa);
    return 0;
  }
  // y = g^x mod p, computed again.
  ctx = BN_CTX_new();
  dsa->pub_key = BN_new();
  // The exponent is the private key, hence the constant-time exponentiation.
  if (ctx == nullptr || dsa->pub_key == nullptr ||
      !BN_mod_exp_mont_consttime(dsa->pub_key, dsa->g, dsa->priv_key, dsa->p, ctx, nullptr)) {
    BN_CTX_free(ctx);
    DSA_free(dsa);
    return 0;
  }
  BN_CTX_free(ctx);
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

// Unlike in the public encoding, the parameters are written without asking whether they are
// present.
int dsa_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (!integer_key_asn1::write_private(
          out, &dsa_asn1_meth, [dsa](CBB* params) { return DSA_marshal_parameters(params, dsa); },
          dsa->priv_key)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int int_dsa_size(const EVP_PKEY* pkey) { return DSA_size(dsa_of(pkey)); }
// The size of a key is the bit length of p, so the key must have its parameters.
int dsa_bits(const EVP_PKEY* pkey) { return static_cast<int>(BN_num_bits(dsa_of(pkey)->p)); }

int dsa_missing_parameters(const EVP_PKEY* pkey) { return !has_params(dsa_of(pkey)); }

int dsa_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DSA* da = dsa_of(a);
  const DSA* db = dsa_of(b);
  return has_params(da) && has_params(db) && BN_cmp(da->p, db->p) == 0 &&
         BN_cmp(da->q, db->q) == 0 && BN_cmp(da->g, db->g) == 0;
}

// `to` must already hold a DSA object, which is why key generation attaches an empty one first.
// Each number is duplicated before the old one is freed, so a failed copy does not leave a
// dangling pointer.
int dsa_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  DSA* dst = to->pkey.dsa;
  const DSA* src = dsa_of(from);
  for (auto [out, in] : {std::pair{&dst->p, src->p}, std::pair{&dst->q, src->q},
                         std::pair{&dst->g, src->g}}) {
    BIGNUM* copy = BN_dup(in);
    if (copy == nullptr) {
      return 0;
    }
    BN_free(*out);
    *out = copy;
  }
  return 1;
}

void int_dsa_free(EVP_PKEY* pkey) {
  DSA_free(pkey->pkey.dsa);
  // Cleared so that the key does not go on pointing at the freed object.
  pkey->pkey.dsa = nullptr;
}

}  // namespace

// The identifier is stored without its DER tag and length, so oid_len counts just the 7 content
// bytes. Null entries mark forms not provided for DSA, such as raw keys.
const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {
    .pkey_id = EVP_PKEY_DSA,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    .oid_len = 7,
    .pem_str = "DSA",
    .info = "Tessil DSA method",
    .pub_decode = dsa_pub_decode,
    .pub_encode = dsa_pub_encode,
    .pub_cmp = dsa_pub_cmp,
    .priv_decode = dsa_priv_decode,
    .priv_encode = dsa_priv_encode,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = nullptr,
    .get_pub_raw = nullptr,
    .pkey_opaque = nullptr,
    .pkey_size = int_dsa_size,
    .pkey_bits = dsa_bits,
    .param_missing = dsa_missing_parameters,
    .param_copy = dsa_copy_parameters,
    .param_cmp = dsa_cmp_parameters,
    .pkey_free = int_dsa_free,
};

TESSIL_END_NAMESPACE
