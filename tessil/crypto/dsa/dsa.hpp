#pragma once
// The Digital Signature Algorithm over a prime field: the key object and its consistency check,
// parameter generation by the FIPS 186-2 method with a chosen digest, key generation, signing
// with a random nonce and verification; the DER forms of signatures and parameters. The key
// type (116) is in evp_extra/p_dsa*.cpp.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/ex_data/ex_data.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct cbb_st;
struct cbs_st;

// Reasons of the DSA library (10).
inline constexpr int DSA_R_BAD_Q_VALUE = 100;
inline constexpr int DSA_R_MISSING_PARAMETERS = 101;
inline constexpr int DSA_R_MODULUS_TOO_LARGE = 102;
inline constexpr int DSA_R_DECODE_ERROR = 105;
inline constexpr int DSA_R_ENCODE_ERROR = 106;
inline constexpr int DSA_R_INVALID_PARAMETERS = 107;
inline constexpr int DSA_R_TOO_MANY_ITERATIONS = 108;

// The largest p, in bits, of a key and of parameter generation.
inline constexpr unsigned DSA_MAX_MODULUS_BITS = 10000;

// The key object; it owns its numbers (the private and public ones wiped when freed) and both
// Montgomery contexts.
struct dsa_st {
  BIGNUM* p;
  BIGNUM* q;  // 160, 224 or 256 bits
  BIGNUM* g;
  BIGNUM* pub_key;   // y = g^x mod p, optional
  BIGNUM* priv_key;  // x in [1, q), optional
  // Guards the one-time creation of both contexts.
  CRYPTO_MUTEX method_mont_lock;
  BN_MONT_CTX* method_mont_p;
  BN_MONT_CTX* method_mont_q;
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
};
using DSA = dsa_st;

struct DSA_SIG_st {
  BIGNUM* r;
  BIGNUM* s;
};
using DSA_SIG = DSA_SIG_st;

// A zero-filled key holding one reference, or null.
DSA* DSA_new();
// Drops one reference; the last frees the application data, the numbers, both contexts and the
// object. Null is ignored.
void DSA_free(DSA* dsa);
int DSA_up_ref(DSA* dsa);

DSA_SIG* DSA_SIG_new();
void DSA_SIG_free(DSA_SIG* sig);

// 1 when p, q and g are present and consistent (p, q positive and odd, q < p, g in [1, p), q of
// 160, 224 or 256 bits, p of at most 10,000 bits) and a present public (private) key lies in
// [1, p) ([1, q)); else 0 with (10, 101), (10, 107), (10, 100) or (10, 102).
int dsa_check_key(const DSA* dsa);

// FIPS 186-2 parameters with `evpmd` in place of SHA-1 (q has the digest's length): p of `bits`
// rounded up to a multiple of 64 (at least 512). A seed shorter than the digest fails without an
// error; without one every attempt draws a fresh seed. 1 and new p, q, g in dsa.
int dsa_internal_paramgen(DSA* dsa, size_t bits, const EVP_MD* evpmd, const uint8_t* seed_in,
                          size_t seed_len, int* out_counter, unsigned long* out_h, BN_GENCB* cb);

// A new private key from [1, q) (replacing one there) and its public key.
int DSA_generate_key(DSA* dsa);

// A signature of the digest (its leftmost bytes when it is longer than q), or null. Constant
// time in the private key and the nonce.
DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa);
// 1 when the check ran, with *out_valid telling whether the signature is valid (r or s zero or
// not below q: invalid, no error); 0 on error.
int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len,
                           const DSA_SIG* sig, const DSA* dsa);
// 1 valid, 0 invalid, -1 error.
int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa);

// The largest DER length of a signature by this key (72 for a 256-bit q), 0 without q.
int DSA_size(const DSA* dsa);

// DER: the signature SEQUENCE { r, s } and the parameters SEQUENCE { p, q, g }. Parsing takes
// one structure (nothing may be left inside it) and leaves what follows; parsed parameters pass
// dsa_check_key.
DSA_SIG* DSA_SIG_parse(cbs_st* cbs);
int DSA_SIG_marshal(cbb_st* cbb, const DSA_SIG* sig);
DSA* DSA_parse_parameters(cbs_st* cbs);
int DSA_marshal_parameters(cbb_st* cbb, const DSA* dsa);

// Controls of DSA key contexts: the size of p, the size of q and the digest of parameter
// generation.
inline constexpr int EVP_PKEY_CTRL_DSA_PARAMGEN_BITS = 4119;
inline constexpr int EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS = 4120;
inline constexpr int EVP_PKEY_CTRL_DSA_PARAMGEN_MD = 4121;

// The data of a DSA key context.
struct dsa_pkey_ctx_st {
  int nbits;         // the size of p for parameter generation (2048)
  int qbits;         // the size of q when pmd is not set (256)
  const EVP_MD* pmd;  // the digest of parameter generation, or null
  const EVP_MD* md;   // the digest whose length signing and verification insist on, or null
};
using DSA_PKEY_CTX = dsa_pkey_ctx_st;

// 1 exactly when EVP_PKEY_CTX_ctrl on key type 116 with the control above returns 1, else 0.
int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX* ctx, int nbits);
int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX* ctx, int qbits);
int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md);

TESSIL_END_NAMESPACE
