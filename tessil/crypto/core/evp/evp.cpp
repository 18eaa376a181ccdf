// Key objects and the list of key-type encoding methods.

#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Manages reference-counted key objects, each a typed handle whose key is reached through the
// encoding method of its type. Setting a type looks the method up in a fixed list, releases the
// key held before and installs the new method; the assign functions then store the key pointer.
// Sizes, parameters and raw public keys are answered by the method's hooks, with a fallback or an
// error where a hook is absent. The method must match the stored key at all times, because it is
// also what frees that key.
TESSIL_BEGIN_NAMESPACE

namespace {

// The encoding methods in search order.
const EVP_PKEY_ASN1_METHOD* const kAsn1Methods[] = {
    &rsa_asn1_meth,
    &rsa_pss_asn1_meth,
    &ec_asn1_meth,
    &dsa_asn1_meth,
    &ed25519_asn1_meth,
    &x25519_asn1_meth,
    &pqdsa_asn1_meth,
    &kem_asn1_meth,
    &hmac_asn1_meth,
    &dh_asn1_meth,
    &ed25519ph_asn1_meth,
};

// Releases the key held through the method and leaves the object without a key.
void free_key(EVP_PKEY* pkey) {
  // Runs through the method still installed, so it has to be called before ameth changes. With no
  // key held it does nothing, and clearing the pointer afterwards prevents a second release.
  if (pkey->pkey.ptr != nullptr && pkey->ameth != nullptr && pkey->ameth->pkey_free != nullptr) {
    pkey->ameth->pkey_free(pkey);
  }
  pkey->pkey.ptr = nullptr;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD* const* evp_pkey_asn1_method_list(size_t* out_len) {
  *out_len = sizeof(kAsn1Methods) / sizeof(kAsn1Methods[0]);
  return kAsn1Methods;
}

const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find(int type) {
  for (const EVP_PKEY_ASN1_METHOD* method : kAsn1Methods) {
    if (method->pkey_id == type) {
      return method;
    }
  }
  // Asked only when the list has no match, so it can add types but not replace a built-in one.
  if (evp_pkey_asn1_find_for_testing != nullptr) {
    return evp_pkey_asn1_find_for_testing(type);
  }
  return nullptr;
}

EVP_PKEY* EVP_PKEY_new() {
  // The zeroed memory leaves the key and method pointers null, which free_key and the accessors
  // take as nothing held.
  auto* pkey = static_cast<EVP_PKEY*>(TESSIL_zalloc(sizeof(EVP_PKEY)));
  if (pkey == nullptr) {
    return nullptr;
  }
  pkey->type = EVP_PKEY_NONE;
  pkey->references = 1;
  return pkey;
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
  // Only the call that brings the count to zero goes on to release the key and the object.
  if (pkey == nullptr || !CRYPTO_refcount_dec_and_test_zero(&pkey->references)) {
    return;
  }
  free_key(pkey);
  TESSIL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY* pkey) {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

int EVP_PKEY_id(const EVP_PKEY* pkey) { return pkey->type; }

int EVP_PKEY_size(const EVP_PKEY* pkey) {
  if (pkey != nullptr && pkey->ameth != nullptr && pkey->ameth->pkey_size != nullptr) {
    return pkey->ameth->pkey_size(pkey);
  }
  return 0;
}

int EVP_PKEY_bits(const EVP_PKEY* pkey) {
  if (pkey != nullptr && pkey->ameth != nullptr && pkey->ameth->pkey_bits != nullptr) {
    return pkey->ameth->pkey_bits(pkey);
  }
  return 0;
}

int EVP_PKEY_missing_parameters(const EVP_PKEY* pkey) {
  // A type without this hook counts as having its parameters complete.
  if (pkey->ameth != nullptr && pkey->ameth->param_missing != nullptr) {
    return pkey->ameth->param_missing(pkey);
  }
  return 0;
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->type != b->type) {
    return -1;
  }
  if (a->ameth != nullptr && a->ameth->param_cmp != nullptr) {
    return a->ameth->param_cmp(a, b);
  }
  return -2;
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  // An untyped target first takes the source's type; a typed one must already match.
  if (to->type == EVP_PKEY_NONE) {
    if (from->ameth != nullptr) {
      evp_pkey_set_method(to, from->ameth);
    }
  } else if (to->type != from->type) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(from)) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Parameters, once set, never change.
  if (!EVP_PKEY_missing_parameters(to)) {
    // Equal parameters count as success. A type that can't compare them returns -2, which is not
    // 1, and so ends in the error below.
    if (EVP_PKEY_cmp_parameters(to, from) == 1) {
      return 1;
    }
    TESSIL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  if (from->ameth != nullptr && from->ameth->param_copy != nullptr) {
    return from->ameth->param_copy(to, from);
  }
  return 0;
}

void evp_pkey_set_method(EVP_PKEY* pkey, const EVP_PKEY_ASN1_METHOD* method) {
  // The order matters: the old key must be released by the old method before that is replaced.
  free_key(pkey);
  pkey->ameth = method;
  pkey->type = method->pkey_id;
}

int EVP_PKEY_set_type(EVP_PKEY* pkey, int type) {
  // The old key goes before the lookup, so an unknown type still costs the object its key and
  // leaves it with type EVP_PKEY_NONE.
  if (pkey != nullptr && pkey->pkey.ptr != nullptr) {
    free_key(pkey);
    pkey->type = EVP_PKEY_NONE;
  }
  const EVP_PKEY_ASN1_METHOD* method = evp_pkey_asn1_find(type);
  if (method == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", type);
    return 0;
  }
  if (pkey != nullptr) {
    evp_pkey_set_method(pkey, method);
  }
  return 1;
}

int EVP_PKEY_assign(EVP_PKEY* pkey, int type, void* key) {
  // RSA and EC keys go through their own functions, which store the pointer in the typed union
  // member.
  if (type == EVP_PKEY_RSA) {
    return EVP_PKEY_assign_RSA(pkey, static_cast<RSA*>(key));
  }
  if (type == EVP_PKEY_EC) {
    return EVP_PKEY_assign_EC_KEY(pkey, static_cast<EC_KEY*>(key));
  }
  if (!EVP_PKEY_set_type(pkey, type)) {
    return 0;
  }
  pkey->pkey.ptr = key;
  // A null key reports failure, but the object has already lost its old key and taken the new
  // type.
  return key != nullptr;
}

int EVP_PKEY_assign_RSA(EVP_PKEY* pkey, RSA* key) {
  evp_pkey_set_method(pkey, &rsa_asn1_meth);
  pkey->pkey.rsa = key;
  return key != nullptr;
}

int EVP_PKEY_set1_RSA(EVP_PKEY* pkey, RSA* key) {
  // Fails for a null key before the reference count is touched. The reference is added only after
  // the key is stored, so a failure leaves the caller's count unchanged.
  if (!EVP_PKEY_assign_RSA(pkey, key)) {
    return 0;
  }
  RSA_up_ref(key);
  return 1;
}

int EVP_PKEY_assign_DSA(EVP_PKEY* pkey, DSA* key) {
  evp_pkey_set_method(pkey, &dsa_asn1_meth);
  pkey->pkey.dsa = key;
  return key != nullptr;
}

RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pkey) {
  // RSA-PSS objects hold the same kind of key, so both types are accepted.
  if (pkey->type != EVP_PKEY_RSA && pkey->type != EVP_PKEY_RSA_PSS) {
    TESSIL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return nullptr;
  }
  return pkey->pkey.rsa;
}

EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pkey) {
  if (pkey->type != EVP_PKEY_EC) {
    TESSIL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY);
    return nullptr;
  }
  return pkey->pkey.ec;
}

int EVP_PKEY_assign_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) {
  if (!EVP_PKEY_set_type(pkey, EVP_PKEY_EC)) {
    return 0;
  }
  pkey->pkey.ec = key;
  return key != nullptr;
}

int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) {
  // As in EVP_PKEY_set1_RSA, the extra reference is taken only once the key is stored.
  if (!EVP_PKEY_assign_EC_KEY(pkey, key)) {
    return 0;
  }
  EC_KEY_up_ref(key);
  return 1;
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE*, const uint8_t* in, size_t len) {
  // Other types are turned away before anything is allocated.
  if (type != EVP_PKEY_ED25519 && type != EVP_PKEY_ED25519PH && type != EVP_PKEY_X25519) {
    TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr || !EVP_PKEY_set_type(pkey, type)) {
    // Also reached when the allocation failed, which is fine because freeing null does nothing.
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (pkey->ameth->set_pub_raw == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  // The method judges the bytes and their length; if it refuses them, the new object is freed and
  // the caller gets null.
  if (!pkey->ameth->set_pub_raw(pkey, in, len)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey->ameth == nullptr || pkey->ameth->get_pub_raw == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->ameth->get_pub_raw(pkey, out, out_len);
}

TESSIL_END_NAMESPACE
