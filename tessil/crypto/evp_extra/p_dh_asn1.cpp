// The key-encoding table of DH keys (type 28, 1.2.840.113549.1.3.1): the public key in a
// SubjectPublicKeyInfo with the PKCS #3 parameters, comparisons, parameter copying, size and
// bits. DH private keys have no encoding.

#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/evp_extra/integer_key_asn1_internal.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

const DH* dh_of(const EVP_PKEY* pkey) { return pkey->pkey.dh; }

// Builds the key completely before handing it to `out`, so a failure leaves `out` as it was. Empty
// parameters or an empty key are refused first.
int dh_pub_decode(EVP_PKEY* out, CBS*, CBS* params, CBS* key) {
  if (CBS_len(params) == 0 || CBS_len(key) == 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Bytes after the parameters' SEQUENCE are not examined.
  DH* dh = DH_parse_parameters(params);
  // Starts as null because the shared failure path frees it even when the parameters did not
  // parse.
  BIGNUM* pub_key = nullptr;
  int flags = 0;
  // The check has two results: its return value says whether it ran, `flags` what it found wrong.
  // Both must be good.
  if (dh == nullptr || (pub_key = integer_key_asn1::parse_lone_integer(key)) == nullptr ||
      !DH_check_pub_key(dh, pub_key, &flags) || flags != 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    BN_free(pub_key);
    DH_free(dh);
    return 0;
  }
  // From here dh owns the number, and after the next call `out` owns dh.
  dh->pub_key = pub_key;
  EVP_PKEY_assign_DH(out, dh);
  return 1;
}

// The parameters are written by a callback, called at the point where the algorithm identifier is
// open; a failure at any step ends in the one ENCODE_ERROR.
int dh_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const DH* dh = dh_of(pkey);
  if (dh == nullptr || dh->pub_key == nullptr ||
      !integer_key_asn1::write_public(
          out, &dh_asn1_meth, [dh](CBB* params) { return DH_marshal_parameters(params, dh); },
          dh->pub_key)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// p and g make a usable group here; q is optional.
bool has_params(const DH* dh) { return dh != nullptr && dh->p != nullptr && dh->g != nullptr; }

int dh_param_missing(const EVP_PKEY* pkey) { return !has_params(dh_of(pkey)); }

// Returns 1 for equal, 0 for different and -2 when either side lacks parameters, so callers must
// not treat the result as a plain truth value.
int dh_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DH* da = dh_of(a);
  const DH* db = dh_of(b);
  if (!has_params(da) || !has_params(db)) {
    return -2;
  }
  // q is not compared.
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->g, db->g) == 0;
}

int dh_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  // Compared with 1 because -2 would count as true; missing parameters thus make the keys unequal.
  if (dh_param_cmp(a, b) != 1) {
    return 0;
  }
  const BIGNUM* pa = dh_of(a)->pub_key;
  const BIGNUM* pb = dh_of(b)->pub_key;
  return pa != nullptr && pb != nullptr && BN_cmp(pa, pb) == 0;
}

// `to` must already hold a DH, as it does in pkey_dh_keygen, which assigns an empty one first.
int dh_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  const DH* src = dh_of(from);
  if (!has_params(src)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  BIGNUM* p = BN_dup(src->p);
  BIGNUM* g = BN_dup(src->g);
  BIGNUM* q = src->q != nullptr ? BN_dup(src->q) : nullptr;
  // All copies must exist before DH_set0_pqg, which takes them over on success. If it fails they
  // are still ours, so the three are freed here. A null q is an error only when the source has
  // one.
  if (p == nullptr || g == nullptr || (src->q != nullptr && q == nullptr) ||
      !DH_set0_pqg(to->pkey.dh, p, q, g)) {
    BN_free(p);
    BN_free(g);
    BN_free(q);
    return 0;
  }
  return 1;
}

int dh_size(const EVP_PKEY* pkey) { return DH_size(dh_of(pkey)); }
int dh_bits(const EVP_PKEY* pkey) { return static_cast<int>(DH_bits(dh_of(pkey))); }

void dh_free(EVP_PKEY* pkey) {
  DH_free(pkey->pkey.dh);
  // Cleared so that the key does not keep a pointer to the freed DH.
  pkey->pkey.dh = nullptr;
}

}  // namespace

// The null private-key entries match the lack of a private encoding, and the 9 in oid_len counts
// the identifier bytes above it.
const EVP_PKEY_ASN1_METHOD dh_asn1_meth = {
    .pkey_id = EVP_PKEY_DH,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    .oid_len = 9,
    .pem_str = "DH",
    .info = "Tessil PKCS#3 DH method",
    .pub_decode = dh_pub_decode,
    .pub_encode = dh_pub_encode,
    .pub_cmp = dh_pub_cmp,
    .priv_decode = nullptr,
    .priv_encode = nullptr,
    .priv_encode_v2 = nullptr,
    .set_priv_raw = nullptr,
    .set_pub_raw = nullptr,
    .get_priv_raw = nullptr,
    .get_pub_raw = nullptr,
    .pkey_opaque = nullptr,
    .pkey_size = dh_size,
    .pkey_bits = dh_bits,
    .param_missing = dh_param_missing,
    .param_copy = dh_param_copy,
    .param_cmp = dh_param_cmp,
    .pkey_free = dh_free,
};

// Takes ownership of `key` on success. A null key returns 0, though pkey has the DH method by
// then.
int EVP_PKEY_assign_DH(EVP_PKEY* pkey, DH* key) {
  evp_pkey_set_method(pkey, &dh_asn1_meth);
  pkey->pkey.dh = key;
  return key != nullptr;
}

TESSIL_END_NAMESPACE
