// The post-quantum signature records (ML-DSA-44, -65, -87) and their keys.

#include "tessil/crypto/core/pqdsa/pqdsa.hpp"

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

// Serves three signature parameter sets through lazily filled static records and manages the key
// buffers sized by them. A lookup by identifier runs a one-time initialiser that fills a primitive
// table and then the record pointing to it. A key borrows one such record, and the raw setters
// need it in place first, since they check input lengths against it and call its primitives. The
// setters store their own copies of the caller's bytes, or keys derived from them, and the key
// owns these until they are replaced or the key is freed.
TESSIL_BEGIN_NAMESPACE

namespace {

// 2.16.840.1.101.3.4.3.17, .18 and .19.
const uint8_t kOIDMLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
// The sets differ only in the last byte: 0x11, 0x12 and 0x13 are 17, 18 and 19. The first byte
// packs two arcs, 2 * 40 + 16 = 96 = 0x60, and 840 = 6 * 128 + 72 takes two bytes, 0x86 0x48.
const uint8_t kOIDMLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
const uint8_t kOIDMLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

// Writable globals that stay zero until their initialisers run, so code must reach the records
// through PQDSA_find_dsa_by_nid and not by name.
PQDSA_METHOD sig_ml_dsa_44_method, sig_ml_dsa_65_method, sig_ml_dsa_87_method;
PQDSA sig_ml_dsa_44, sig_ml_dsa_65, sig_ml_dsa_87;
CRYPTO_once_t method_44_once = CRYPTO_ONCE_INIT, method_65_once = CRYPTO_ONCE_INIT,
              method_87_once = CRYPTO_ONCE_INIT;
// Separate from the method flags because each record initialiser runs inside its own CRYPTO_once
// and calls CRYPTO_once again for the table; sharing one flag would re-enter it.
CRYPTO_once_t dsa_44_once = CRYPTO_ONCE_INIT, dsa_65_once = CRYPTO_ONCE_INIT,
              dsa_87_once = CRYPTO_ONCE_INIT;

void sig_ml_dsa_44_method_init() {
  // Filled by position, so the order must follow pqdsa_method_st: the message forms of sign and
  // verify come before the extmu forms that take mu. The compiler would not notice a function from
  // another parameter set, as the signatures are the same.
  sig_ml_dsa_44_method = {ml_dsa_44_keypair,      ml_dsa_44_keypair_internal, ml_dsa_44_sign,
                          ml_dsa_extmu_44_sign,   ml_dsa_44_verify,           ml_dsa_extmu_44_verify,
                          ml_dsa_44_pack_pk_from_sk};
}
void sig_ml_dsa_65_method_init() {
  sig_ml_dsa_65_method = {ml_dsa_65_keypair,      ml_dsa_65_keypair_internal, ml_dsa_65_sign,
                          ml_dsa_extmu_65_sign,   ml_dsa_65_verify,           ml_dsa_extmu_65_verify,
                          ml_dsa_65_pack_pk_from_sk};
}
void sig_ml_dsa_87_method_init() {
  sig_ml_dsa_87_method = {ml_dsa_87_keypair,      ml_dsa_87_keypair_internal, ml_dsa_87_sign,
                          ml_dsa_extmu_87_sign,   ml_dsa_87_verify,           ml_dsa_extmu_87_verify,
                          ml_dsa_87_pack_pk_from_sk};
}

void sig_ml_dsa_44_init() {
  CRYPTO_once(&method_44_once, sig_ml_dsa_44_method_init);
  // The five lengths are all size_t and also go by position, so a swapped pair would compile. The
  // OID length is a constant 9, which fits the uint8_t field without a narrowing error.
  sig_ml_dsa_44 = {NID_MLDSA44, kOIDMLDSA44, sizeof kOIDMLDSA44, "MLDSA44",
                   ML_DSA_44_PUBLIC_KEY_BYTES, ML_DSA_44_PRIVATE_KEY_BYTES,
                   ML_DSA_44_SIGNATURE_BYTES, ML_DSA_SEEDBYTES, ML_DSA_RNDBYTES,
                   &sig_ml_dsa_44_method};
}
void sig_ml_dsa_65_init() {
  CRYPTO_once(&method_65_once, sig_ml_dsa_65_method_init);
  sig_ml_dsa_65 = {NID_MLDSA65, kOIDMLDSA65, sizeof kOIDMLDSA65, "MLDSA65",
                   ML_DSA_65_PUBLIC_KEY_BYTES, ML_DSA_65_PRIVATE_KEY_BYTES,
                   ML_DSA_65_SIGNATURE_BYTES, ML_DSA_SEEDBYTES, ML_DSA_RNDBYTES,
                   &sig_ml_dsa_65_method};
}
void sig_ml_dsa_87_init() {
  CRYPTO_once(&method_87_once, sig_ml_dsa_87_method_init);
  sig_ml_dsa_87 = {NID_MLDSA87, kOIDMLDSA87, sizeof kOIDMLDSA87, "MLDSA87",
                   ML_DSA_87_PUBLIC_KEY_BYTES, ML_DSA_87_PRIVATE_KEY_BYTES,
                   ML_DSA_87_SIGNATURE_BYTES, ML_DSA_SEEDBYTES, ML_DSA_RNDBYTES,
                   &sig_ml_dsa_87_method};
}

// Leaves key->pqdsa alone, so a setter can empty the key and refill it under the same set. The
// pointers are nulled so that a second release does not free them twice; fields that are already
// null are passed to TESSIL_free as they are.
void free_buffers(PQDSA_KEY* key) {
  TESSIL_free(key->public_key);
  TESSIL_free(key->private_key);
  TESSIL_free(key->seed);
  key->public_key = nullptr;
  key->private_key = nullptr;
  key->seed = nullptr;
}

// A library copy of the reader's bytes, or null (with the allocator's error).
uint8_t* copy_of(const CBS* in) { return static_cast<uint8_t*>(TESSIL_memdup(CBS_data(in), CBS_len(in))); }

}  // namespace

const PQDSA* PQDSA_find_dsa_by_nid(int nid) {
  switch (nid) {
    case NID_MLDSA44:
      CRYPTO_once(&dsa_44_once, sig_ml_dsa_44_init);
      return &sig_ml_dsa_44;
    case NID_MLDSA65:
      CRYPTO_once(&dsa_65_once, sig_ml_dsa_65_init);
      return &sig_ml_dsa_65;
    case NID_MLDSA87:
      CRYPTO_once(&dsa_87_once, sig_ml_dsa_87_init);
      return &sig_ml_dsa_87;
    default:
      return nullptr;
  }
}

const EVP_PKEY_ASN1_METHOD* PQDSA_find_asn1_by_nid(int nid) {
  // The range test relies on the three identifiers being consecutive, 994 to 996. The key type 993
  // itself gives null.
  return nid >= NID_MLDSA44 && nid <= NID_MLDSA87 ? &pqdsa_asn1_meth : nullptr;
}

// Zeroed memory means no set and three null buffers, a state that PQDSA_KEY_init and
// PQDSA_KEY_free can both take.
PQDSA_KEY* PQDSA_KEY_new() { return static_cast<PQDSA_KEY*>(TESSIL_zalloc(sizeof(PQDSA_KEY))); }

// Drops whatever the key held and allocates all three buffers at the sizes of the set, without
// putting key material in them. If one allocation fails, the key goes back to having no set and no
// buffers, never a partial mix.
int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa) {
  if (key == nullptr || pqdsa == nullptr) {
    return 0;
  }
  key->pqdsa = nullptr;
  free_buffers(key);
  key->pqdsa = pqdsa;
  key->public_key = static_cast<uint8_t*>(TESSIL_malloc(pqdsa->public_key_len));
  key->private_key = static_cast<uint8_t*>(TESSIL_malloc(pqdsa->private_key_len));
  key->seed = static_cast<uint8_t*>(TESSIL_malloc(pqdsa->keygen_seed_len));
  if (key->public_key == nullptr || key->private_key == nullptr || key->seed == nullptr) {
    key->pqdsa = nullptr;
    free_buffers(key);
    return 0;
  }
  return 1;
}

void PQDSA_KEY_free(PQDSA_KEY* key) {
  if (key == nullptr) {
    return;
  }
  key->pqdsa = nullptr;
  free_buffers(key);
  TESSIL_free(key);
}

const PQDSA* PQDSA_KEY_get0_dsa(const PQDSA_KEY* key) { return key->pqdsa; }

int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in) {
  if (CBS_len(in) != key->pqdsa->public_key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The copy is made before the old key is freed, so a failed allocation leaves the key as it was.
  uint8_t* public_key = copy_of(in);
  if (public_key == nullptr) {
    return 0;
  }
  TESSIL_free(key->public_key);
  key->public_key = public_key;
  return 1;
}

// Works on buffers held aside and touches the key only after key generation succeeds, so on every
// failure the key keeps its old contents.
int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* seed) {
  const PQDSA* set = key->pqdsa;
  if (CBS_len(seed) != set->keygen_seed_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  auto* public_key = static_cast<uint8_t*>(TESSIL_malloc(set->public_key_len));
  auto* private_key = static_cast<uint8_t*>(TESSIL_malloc(set->private_key_len));
  // The copy is skipped if either allocation failed, so the single null test below covers all
  // three.
  uint8_t* seed_copy = public_key != nullptr && private_key != nullptr ? copy_of(seed) : nullptr;
  if (seed_copy == nullptr) {
    TESSIL_free(public_key);
    TESSIL_free(private_key);
    return 0;
  }
  if (!set->method->pqdsa_keygen_internal(public_key, private_key, CBS_data(seed))) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    TESSIL_free(public_key);
    TESSIL_free(private_key);
    TESSIL_free(seed_copy);
    return 0;
  }
  // Past this point nothing can fail, and the three buffers change owner together.
  free_buffers(key);
  key->public_key = public_key;
  key->private_key = private_key;
  key->seed = seed_copy;
  return 1;
}

int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* expanded) {
  const PQDSA* set = key->pqdsa;
  if (CBS_len(expanded) != set->private_key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t* private_key = copy_of(expanded);
  if (private_key == nullptr) {
    return 0;
  }
  TESSIL_free(key->private_key);
  key->private_key = private_key;
  auto* public_key = static_cast<uint8_t*>(TESSIL_malloc(set->public_key_len));
  if (public_key == nullptr) {
    return 0;
  }
  // The public key is recomputed from the expanded key; its stored tr must match it.
  if (!set->method->pqdsa_pack_pk_from_sk(public_key, private_key)) {
    TESSIL_free(public_key);
    TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // The old public key is released only after the new one has been derived and accepted.
  TESSIL_free(key->public_key);
  key->public_key = public_key;
  return 1;
}

// Accepts the pair only if both forms lead to the same public key: one is generated from the seed,
// the other recomputed from the expanded key. The expanded key stored is the caller's, while the
// one generated from the seed is discarded.
int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY* key, CBS* seed, CBS* expanded) {
  const PQDSA* set = key->pqdsa;
  if (CBS_len(seed) != set->keygen_seed_len || CBS_len(expanded) != set->private_key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  auto* from_seed_public = static_cast<uint8_t*>(TESSIL_malloc(set->public_key_len));
  auto* from_seed_private = static_cast<uint8_t*>(TESSIL_malloc(set->private_key_len));
  auto* from_expanded_public = static_cast<uint8_t*>(TESSIL_malloc(set->public_key_len));
  int ok = 0;
  if (from_seed_public != nullptr && from_seed_private != nullptr && from_expanded_public != nullptr) {
    if (!set->method->pqdsa_keygen_internal(from_seed_public, from_seed_private, CBS_data(seed)) ||
        !set->method->pqdsa_pack_pk_from_sk(from_expanded_public, CBS_data(expanded)) ||
        CRYPTO_memcmp(from_seed_public, from_expanded_public, set->public_key_len) != 0) {
      TESSIL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    } else {
      uint8_t* private_key = copy_of(expanded);
      uint8_t* seed_copy = private_key != nullptr ? copy_of(seed) : nullptr;
      if (seed_copy == nullptr) {
        TESSIL_free(private_key);
        free_buffers(key);
      } else {
        free_buffers(key);
        key->public_key = from_expanded_public;
        key->private_key = private_key;
        key->seed = seed_copy;
        // The key owns this buffer now; nulling the local keeps the shared cleanup below from
        // freeing it.
        from_expanded_public = nullptr;
        ok = 1;
      }
    }
  }
  TESSIL_free(from_seed_public);
  TESSIL_free(from_seed_private);
  TESSIL_free(from_expanded_public);
  return ok;
}

int EVP_PKEY_pqdsa_set_params(EVP_PKEY* pkey, int nid) {
  // Looked up first, so an unknown identifier fails before the object is changed.
  const PQDSA* set = PQDSA_find_dsa_by_nid(nid);
  if (set == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  evp_pkey_set_method(pkey, &pqdsa_asn1_meth);
  PQDSA_KEY* key = PQDSA_KEY_new();
  if (key == nullptr) {
    return 0;
  }
  // Only the set is recorded, not PQDSA_KEY_init called, so the buffers stay null until a raw
  // setter fills them and null still means that a part is absent.
  key->pqdsa = set;
  pkey->pkey.pqdsa_key = key;
  return 1;
}

TESSIL_END_NAMESPACE
