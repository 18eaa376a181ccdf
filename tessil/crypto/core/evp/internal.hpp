#pragma once
// The layouts behind key objects and key contexts, the method records of key types, and the
// data of the HMAC and HKDF key contexts.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct dsa_st;
struct dh_st;
struct kem_key_st;
struct pqdsa_key_st;
struct x25519_key_st;
struct ed25519_key_st;

struct evp_pkey_st {
  CRYPTO_refcount_t references;
  int type;  // EVP_PKEY_NONE while the object has no method
  union {
    void* ptr;
    rsa_st* rsa;
    dsa_st* dsa;
    dh_st* dh;
    ec_key_st* ec;
    kem_key_st* kem_key;
    pqdsa_key_st* pqdsa_key;
    x25519_key_st* x25519_key;
    ed25519_key_st* ed25519_key;
  } pkey;
  const EVP_PKEY_ASN1_METHOD* ameth;
};

// One constant record per key type: decoding, encoding, comparing, sizing and releasing keys.
// An absent operation is a null slot, and the entry points test for it.
struct evp_pkey_asn1_method_st {
  int pkey_id;
  uint8_t oid[11];  // content octets, left-aligned
  uint8_t oid_len;  // 0 for key types without an identifier
  const char* pem_str;
  const char* info;

  int (*pub_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key);
  int (*pub_encode)(CBB* out, const EVP_PKEY* key);
  int (*pub_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  int (*priv_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey);
  int (*priv_encode)(CBB* out, const EVP_PKEY* key);
  int (*priv_encode_v2)(CBB* out, const EVP_PKEY* key);
  int (*set_priv_raw)(EVP_PKEY* pkey, const uint8_t* priv, size_t priv_len, const uint8_t* pub,
                      size_t pub_len);
  int (*set_pub_raw)(EVP_PKEY* pkey, const uint8_t* in, size_t len);
  int (*get_priv_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*get_pub_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*pkey_opaque)(const EVP_PKEY* pkey);
  int (*pkey_size)(const EVP_PKEY* pkey);
  int (*pkey_bits)(const EVP_PKEY* pkey);
  int (*param_missing)(const EVP_PKEY* pkey);
  int (*param_copy)(EVP_PKEY* to, const EVP_PKEY* from);
  int (*param_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  void (*pkey_free)(EVP_PKEY* pkey);
};

// One record per key type: the operations its key contexts run. Presence is behaviour: the entry
// points pick their error and the signing path by which slots are set.
struct evp_pkey_method_st {
  int pkey_id;
  int (*init)(EVP_PKEY_CTX* ctx);
  int (*copy)(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src);
  void (*cleanup)(EVP_PKEY_CTX* ctx);
  int (*keygen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*sign_init)(EVP_PKEY_CTX* ctx);
  int (*sign)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest,
              size_t digest_len);
  int (*sign_message)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* msg,
                      size_t msg_len);
  int (*verify_init)(EVP_PKEY_CTX* ctx);
  int (*verify)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                size_t digest_len);
  int (*verify_message)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                        const uint8_t* msg, size_t msg_len);
  int (*verify_recover)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig,
                        size_t sig_len);
  int (*encrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in,
                 size_t in_len);
  int (*decrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in,
                 size_t in_len);
  int (*derive)(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* key_len);
  int (*paramgen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*ctrl)(EVP_PKEY_CTX* ctx, int type, int p1, void* p2);
  int (*ctrl_str)(EVP_PKEY_CTX* ctx, const char* type, const char* value);
  int (*keygen_deterministic)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey, uint8_t* seed,
                              size_t* seed_len);
  int (*encapsulate_deterministic)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext,
                                   size_t* ciphertext_len, uint8_t* shared_secret,
                                   size_t* shared_secret_len, const uint8_t* seed,
                                   size_t* seed_len);
  int (*encapsulate)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                     uint8_t* shared_secret, size_t* shared_secret_len);
  int (*decapsulate)(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                     const uint8_t* ciphertext, size_t ciphertext_len);
};

using EVP_PKEY_gen_cb = int(EVP_PKEY_CTX* ctx);
struct bn_gencb_st;

struct evp_pkey_ctx_st {
  const EVP_PKEY_METHOD* pmeth;  // fixed at creation
  ENGINE* engine;                // stored, never used
  EVP_PKEY* pkey;                // one reference held, or null
  EVP_PKEY* peerkey;             // one reference held, or null
  int operation;                 // EVP_PKEY_OP_*
  void* data;                    // the method's own state
  void* app_data;
  EVP_PKEY_gen_cb* pkey_gencb;
  int keygen_info[2];
};

// Makes the big-number progress callback `cb` forward each event to the context's progress
// callback: the event and its counter go to keygen_info[0] and [1], and the context's callback
// answers.
void evp_pkey_set_cb_translate(bn_gencb_st* cb, EVP_PKEY_CTX* ctx);

// The value of a numeric text control: a decimal number in [0, 2^31) (strtol, trailing
// characters ignored) into *out, or false with (6, 114).
bool evp_pkey_ctrl_str_int(const char* value, int* out);

// The encoding and operation methods of a key type, or null when the library has none.
const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find(int type);
const EVP_PKEY_METHOD* evp_pkey_meth_find(int type);

// The two method lists themselves: the encoding methods (evp.cpp) and the constant operation
// methods (evp_ctx.cpp), in search order, with their lengths.
const EVP_PKEY_ASN1_METHOD* const* evp_pkey_asn1_method_list(size_t* out_len);
const EVP_PKEY_METHOD* const* evp_pkey_constant_method_list(size_t* out_len);

// Releases the key held (through the method) and gives the object `method` and its type.
void evp_pkey_set_method(EVP_PKEY* pkey, const EVP_PKEY_ASN1_METHOD* method);

// Key types a test binary adds. Test binaries may define these weak references; the lookups
// consult them only after the library's own lists, so they can add key types but never replace
// one. Outside tests they are absent (null).
__attribute__((weak)) const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find_for_testing(int type);
__attribute__((weak)) const EVP_PKEY_METHOD* evp_pkey_meth_find_for_testing(int type);
// The same for the search by algorithm identifier (its content octets), used by the key parsers.
__attribute__((weak)) const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find_by_oid_for_testing(
    const uint8_t* oid, size_t oid_len);

// HMAC keys: the key of an HMAC key object, and the data of an HMAC key context.
struct hmac_key_st {
  uint8_t* key;  // library block; null exactly when key_len is 0
  size_t key_len;
};
using HMAC_KEY = hmac_key_st;

struct hmac_pkey_ctx_st {
  const EVP_MD* md;  // the signature digest (command 1)
  HMAC_CTX ctx;      // the running MAC of digest signing
  HMAC_KEY ktmp;     // the key staged for key generation (command 4118)
};
using HMAC_PKEY_CTX = hmac_pkey_ctx_st;

HMAC_KEY* HMAC_KEY_new();
int HMAC_KEY_set(HMAC_KEY* hmac_key, const uint8_t* key, size_t key_len);
int HMAC_KEY_copy(HMAC_KEY* dest, const HMAC_KEY* src);

// RSA (6) and RSA-PSS (912); an RSA-PSS key is decoded but never encoded.
extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth;
// EC keys (type 408).
extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth;
// Post-quantum signature keys (type 993).
extern const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth;
// Key-encapsulation keys (type 970).
extern const EVP_PKEY_ASN1_METHOD kem_asn1_meth;
// X25519 (948), Ed25519 (949) and Ed25519 over a SHA-512 digest (997, Ed25519 keys without
// encodings of their own).
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth;
extern const EVP_PKEY_METHOD x25519_pkey_meth;
// Finite-field Diffie-Hellman (28) and DSA (116).
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth;
extern const EVP_PKEY_METHOD dh_pkey_meth;
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth;
extern const EVP_PKEY_METHOD dsa_pkey_meth;
const EVP_PKEY_METHOD* EVP_PKEY_ed25519_pkey_meth();
const EVP_PKEY_METHOD* EVP_PKEY_ed25519ph_pkey_meth();

// The key of an X25519 key object: the public value first, then the private scalar as stored
// (unclamped), present when has_private is 1.
struct x25519_key_st {
  uint8_t pub[32];
  uint8_t priv[32];
  char has_private;
};
using X25519_KEY = x25519_key_st;

// The key of an Ed25519 key object: the seed (present when has_private is 1) followed by the
// public key.
struct ed25519_key_st {
  uint8_t key[64];
  char has_private;
};
using ED25519_KEY = ed25519_key_st;

// The data of an Ed25519 pre-hash key context: the signature context, empty at first.
struct ed25519ph_pkey_ctx_st {
  uint8_t context[255];
  size_t context_len;
};
using ED25519PH_PKEY_CTX = ed25519ph_pkey_ctx_st;

// The start of an HMAC signing context (EVP_DigestInit_ex reaches it through the context's
// key-context operations): keys the key context's HMAC context with the key object's key and
// the digest the signing set-up recorded.
int evp_md_ctx_hmac_init(EVP_MD_CTX* ctx);

// The update hook of an HMAC signing context, and its final into `out` (room in *out_len).
int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t count);
int HMAC_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* out, size_t* out_len);

// HKDF key contexts.
struct hkdf_pkey_ctx_st {
  int mode;  // EVP_PKEY_HKDF_MODE_*
  const EVP_MD* md;
  uint8_t* key;  // the input keying material (the PRK when expanding only)
  size_t key_len;
  uint8_t* salt;
  size_t salt_len;
  CBB info;  // growable; additions append
};
using HKDF_PKEY_CTX = hkdf_pkey_ctx_st;

// The release, duplicate and HMAC-start operations of the key context attached to a digest
// context.
const evp_md_pctx_ops* EVP_MD_pctx_ops();

TESSIL_END_NAMESPACE
