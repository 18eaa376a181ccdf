#pragma once
// Key-encapsulation keys (key type 970): one KEM record per parameter set (ML-KEM-512, -768,
// -1024 and the round-3 Kyber sets) with its sizes and its table of five primitives, and the
// key record behind an EVP_PKEY of that type.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/evp.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int NID_KYBER512_R3 = 972;
inline constexpr int NID_KYBER768_R3 = 973;
inline constexpr int NID_KYBER1024_R3 = 974;
inline constexpr int NID_MLKEM512 = 988;
inline constexpr int NID_MLKEM768 = 989;
inline constexpr int NID_MLKEM1024 = 990;

// The primitives of one parameter set; each returns 1 on success and 0 on failure. The callers
// size every buffer before the call and set every output length after it.
struct kem_method_st {
  int (*keygen_deterministic)(uint8_t* public_key, size_t* public_len, uint8_t* secret_key,
                              size_t* secret_len, const uint8_t* seed);
  int (*keygen)(uint8_t* public_key, size_t* public_len, uint8_t* secret_key, size_t* secret_len);
  int (*encaps_deterministic)(uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,
                              size_t* shared_secret_len, const uint8_t* public_key,
                              const uint8_t* seed);
  int (*encaps)(uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,
                size_t* shared_secret_len, const uint8_t* public_key);
  int (*decaps)(uint8_t* shared_secret, size_t* shared_secret_len, const uint8_t* ciphertext,
                const uint8_t* secret_key);
};
using KEM_METHOD = kem_method_st;

struct kem_st {
  int nid;
  const uint8_t* oid;  // content octets of the identifier (a 4-byte placeholder when it has none)
  uint8_t oid_len;
  const char* comment;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD* method;
};
using KEM = kem_st;

// A key: the parameter set (not owned) and owned, wiped-on-release buffers, each possibly null.
struct kem_key_st {
  const KEM* kem;
  uint8_t* public_key;
  uint8_t* secret_key;
};
using KEM_KEY = kem_key_st;

// The data of a key context of type 970: the chosen set, or null (then the key's set is used).
struct kem_pkey_ctx_st {
  const KEM* kem;
};
using KEM_PKEY_CTX = kem_pkey_ctx_st;

// The record of 972-974 or 988-990 (the ML-KEM ones filled on first use); null for any other.
const KEM* KEM_find_kem_by_nid(int nid);
// kem_asn1_meth for 988 to 990, else null (the round-3 sets have no key encoding).
const EVP_PKEY_ASN1_METHOD* KEM_find_asn1_by_nid(int nid);

KEM_KEY* KEM_KEY_new();
// Binds the key to `kem` with fresh (uninitialised) buffers of both halves; 0 on failure.
int KEM_KEY_init(KEM_KEY* key, const KEM* kem);
void KEM_KEY_free(KEM_KEY* key);
const KEM* KEM_KEY_get0_kem(const KEM_KEY* key);
// Copy the set's public (resp. secret) key length of `in` into the key; 0 when out of memory.
int KEM_KEY_set_raw_public_key(KEM_KEY* key, const uint8_t* in);
int KEM_KEY_set_raw_secret_key(KEM_KEY* key, const uint8_t* in);
// Both halves from a 64-byte seed (d || z), into a key that holds neither yet.
int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY* key, const CBS* seed);

// Gives the object type 970 with an empty key of the set `nid`.
int EVP_PKEY_kem_set_params(EVP_PKEY* pkey, int nid);
// Chooses the set of the following operations of a KEM context that holds no key object.
int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX* ctx, int nid);
// A new public-only KEM key of the set `nid` from its raw bytes, or null.
EVP_PKEY* EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t* in, size_t len);
// The operation table of key type 970.
const EVP_PKEY_METHOD* EVP_PKEY_kem_pkey_meth();

TESSIL_END_NAMESPACE
