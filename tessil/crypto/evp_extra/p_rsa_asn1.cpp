// The key-encoding tables of RSA keys: type 6 (rsaEncryption) with SubjectPublicKeyInfo and
// PKCS#8 both ways, and type 912 (id-RSASSA-PSS), whose keys and parameters are read but never
// written.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/key_asn1_internal.hpp"

// Turns encoded RSA keys into RSA objects held by an EVP_PKEY and back again, through two method
// tables that callers reach by key type. Each decoder takes already separated parameters and key
// bytes, hands the key bytes to the RSA parser, and attaches the result to the output key once
// nothing is left unread. The plain RSA decoders differ in how strictly they treat parameters,
// while both PSS decoders share one routine that also stores the parameters in the key. Failures
// queue an EVP error after whatever the RSA code queued, and return 0.
TESSIL_BEGIN_NAMESPACE

namespace {

void put_decode_error() { TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR); }
void put_encode_error() { TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR); }

// The parameters of rsaEncryption: NULL (flushed here, while its child builder still exists).
int add_null(CBB* algorithm) {
  CBB null;
  return CBB_add_asn1(algorithm, &null, CBS_ASN1_NULL) && CBB_flush(algorithm);
}

int rsa_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  // The lambda captures the pkey pointer, not a copy, so the key must stay alive until
  // write_public returns.
  if (!key_asn1::write_public(out, &rsa_asn1_meth, add_null, [pkey](CBB* key) {
        return RSA_marshal_public_key(key, pkey->pkey.rsa);
      })) {
    put_encode_error();
    return 0;
  }
  return 1;
}

int rsa_pub_decode(EVP_PKEY* out, CBS*, CBS*, CBS* key) {
  // The parameters are not examined.
  RSA* rsa = RSA_parse_public_key(key);
  // The parser advances key past the structure it read, so a single extra byte after RSAPublicKey
  // leaves length 1 and the key is refused. The object parsed by then is still owned here and has
  // to be freed.
  if (rsa == nullptr || CBS_len(key) != 0) {
    put_decode_error();
    RSA_free(rsa);
    return 0;
  }
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

// An RSA-PSS key: the parameters, then the key through `parse`; the key keeps the parameters.
int pss_decode(EVP_PKEY* out, CBS* params, CBS* key, RSA* (*parse)(CBS*)) {
  // Stays null when the algorithm carries no parameters, which is how a PSS key without
  // restrictions is told apart later.
  RSASSA_PSS_PARAMS* pss = nullptr;
  if (!RSASSA_PSS_parse_params(params, &pss)) {
    put_decode_error();
    return 0;
  }
  RSA* rsa = parse(key);
  if (rsa == nullptr) {
    put_decode_error();
    // No RSA object exists yet to own the parameters, so they are freed directly.
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  // From here the parameters belong to rsa. The failure path below therefore frees rsa alone;
  // freeing pss as well would release it twice.
  rsa->pss = pss;
  if (CBS_len(key) != 0 || !EVP_PKEY_assign(out, EVP_PKEY_RSA_PSS, rsa)) {
    put_decode_error();
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

int rsa_pss_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  return pss_decode(out, params, key, RSA_parse_public_key);
}

int rsa_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS* pubkey) {
  if (pubkey != nullptr) {
    put_decode_error();
    return 0;
  }
  // The parameters are exactly one empty NULL.
  CBS null;
  // Bytes 05 00 pass. 05 01 00 fails on the NULL's content, 05 00 05 00 on the two bytes left in
  // params, and absent parameters on the first read.
  if (!CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 ||
      CBS_len(params) != 0) {
    put_decode_error();
    return 0;
  }
  RSA* rsa = RSA_parse_private_key(key);
  if (rsa == nullptr || CBS_len(key) != 0) {
    put_decode_error();
    RSA_free(rsa);
    return 0;
  }
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

int rsa_pss_priv_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key, CBS*) {
  // An attached public key is not examined.
  return pss_decode(out, params, key, RSA_parse_private_key);
}

int rsa_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  if (!key_asn1::write_private(out, &rsa_asn1_meth, add_null, [pkey](CBB* key) {
        return RSA_marshal_private_key(key, pkey->pkey.rsa);
      })) {
    put_encode_error();
    return 0;
  }
  return 1;
}

// Returns 1 for equal and 0 for different keys. Just the modulus and public exponent count, so a
// private key matches its public half, and PSS parameters play no part.
int rsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const RSA* ka = a->pkey.rsa;
  const RSA* kb = b->pkey.rsa;
  return BN_cmp(ka->n, kb->n) == 0 && BN_cmp(ka->e, kb->e) == 0;
}

int rsa_opaque(const EVP_PKEY* pkey) { return RSA_is_opaque(pkey->pkey.rsa); }
// Size is in bytes and rsa_bits in bits: a 3072-bit modulus gives 384 and 3072.
int int_rsa_size(const EVP_PKEY* pkey) { return static_cast<int>(RSA_size(pkey->pkey.rsa)); }
int rsa_bits(const EVP_PKEY* pkey) { return static_cast<int>(RSA_bits(pkey->pkey.rsa)); }

void int_rsa_free(EVP_PKEY* pkey) {
  RSA_free(pkey->pkey.rsa);
  // Clearing the pointer keeps the EVP_PKEY from holding on to a freed key.
  pkey->pkey.rsa = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .pem_str = "RSA",
    .info = "Tessil RSA method",
    .pub_decode = rsa_pub_decode,
    .pub_encode = rsa_pub_encode,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_priv_decode,
    .priv_encode = rsa_priv_encode,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = nullptr,
    .get_pub_raw = nullptr,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = int_rsa_free,
};

// Shares the compare, size, bits and free functions with the table above because both key types
// live in pkey.rsa. oid_len must match the number of identifier bytes listed.
const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = {
    .pkey_id = EVP_PKEY_RSA_PSS,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .pem_str = "RSA-PSS",
    .info = "Tessil RSA-PSS method",
    .pub_decode = rsa_pss_pub_decode,
    .pub_encode = nullptr,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_pss_priv_decode,
    .priv_encode = nullptr,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = nullptr,
    .get_pub_raw = nullptr,
    .pkey_opaque = rsa_opaque,
    .pkey_size = int_rsa_size,
    .pkey_bits = rsa_bits,
    .param_missing = nullptr,
    .param_copy = nullptr,
    .param_cmp = nullptr,
    .pkey_free = int_rsa_free,
};

TESSIL_END_NAMESPACE
