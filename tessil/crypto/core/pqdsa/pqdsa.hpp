#pragma once
// Post-quantum signature keys (key type 993): one PQDSA record per parameter set (ML-DSA-44,
// -65, -87) with its sizes and its table of primitives, and the key record behind an EVP_PKEY of
// that type with its three private forms (seed, expanded key, both).

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/evp.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int NID_MLDSA44 = 994;
inline constexpr int NID_MLDSA65 = 995;
inline constexpr int NID_MLDSA87 = 996;

// The primitives of one parameter set; each returns 1 on success and 0 on failure.
struct pqdsa_method_st {
  int (*pqdsa_keygen)(uint8_t* public_key, uint8_t* private_key, uint8_t* seed);
  int (*pqdsa_keygen_internal)(uint8_t* public_key, uint8_t* private_key, const uint8_t* seed);
  int (*pqdsa_sign_message)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len,
                            const uint8_t* message, size_t message_len, const uint8_t* ctx_string,
                            size_t ctx_string_len);
  int (*pqdsa_sign)(const uint8_t* private_key, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                    size_t mu_len);
  int (*pqdsa_verify_message)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,
                              const uint8_t* message, size_t message_len,
                              const uint8_t* ctx_string, size_t ctx_string_len);
  int (*pqdsa_verify)(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,
                      const uint8_t* mu, size_t mu_len);
  int (*pqdsa_pack_pk_from_sk)(uint8_t* public_key, const uint8_t* private_key);
};
using PQDSA_METHOD = pqdsa_method_st;

struct pqdsa_st {
  int nid;
  const uint8_t* oid;
  uint8_t oid_len;
  const char* comment;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  const PQDSA_METHOD* method;
};
using PQDSA = pqdsa_st;

// A key: the parameter set (not owned) and owned, wiped-on-release buffers, each possibly null.
struct pqdsa_key_st {
  const PQDSA* pqdsa;
  uint8_t* public_key;
  uint8_t* private_key;  // the expanded key
  uint8_t* seed;
};
using PQDSA_KEY = pqdsa_key_st;

// The data of a key context of type 993: the chosen set, or null (then the key's set is used).
struct pqdsa_pkey_ctx_st {
  const PQDSA* pqdsa;
};
using PQDSA_PKEY_CTX = pqdsa_pkey_ctx_st;

// The record of 994, 995 or 996, filled on first use; null for any other identifier.
const PQDSA* PQDSA_find_dsa_by_nid(int nid);
// pqdsa_asn1_meth for 994 to 996, else null.
const EVP_PKEY_ASN1_METHOD* PQDSA_find_asn1_by_nid(int nid);

PQDSA_KEY* PQDSA_KEY_new();
int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa);
void PQDSA_KEY_free(PQDSA_KEY* key);
const PQDSA* PQDSA_KEY_get0_dsa(const PQDSA_KEY* key);
int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in);
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* seed);
int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* expanded);
int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY* key, CBS* seed, CBS* expanded);

// Gives the object type 993 with an empty key of the set `nid`.
int EVP_PKEY_pqdsa_set_params(EVP_PKEY* pkey, int nid);
// The operation table of key type 993.
const EVP_PKEY_METHOD* EVP_PKEY_pqdsa_pkey_meth();

TESSIL_END_NAMESPACE
