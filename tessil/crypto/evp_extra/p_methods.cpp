// The lists of key-type methods the library has, for callers that enumerate them.

#include "tessil/crypto/core/evp/internal.hpp"

TESSIL_BEGIN_NAMESPACE

const EVP_PKEY_ASN1_METHOD* const* TESSIL_non_fips_pkey_evp_asn1_methods(size_t* out_len) {
  return evp_pkey_asn1_method_list(out_len);
}

const EVP_PKEY_METHOD* const* TESSIL_non_fips_pkey_evp_methods(size_t* out_len) {
  return evp_pkey_constant_method_list(out_len);
}

TESSIL_END_NAMESPACE
