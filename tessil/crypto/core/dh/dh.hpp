#pragma once
// Finite-field Diffie-Hellman over a prime p with generator g: the key object, its parameter
// and public-value checks, key generation, the shared secret and generation of safe-prime
// parameters. The key type (28) and the encodings are in evp_extra/p_dh*.cpp and
// dh_extra/dh_asn1.cpp.

#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct cbb_st;
struct cbs_st;
struct evp_pkey_st;

// Reasons of the Diffie-Hellman library (5).
inline constexpr int DH_R_BAD_GENERATOR = 100;
inline constexpr int DH_R_INVALID_PUBKEY = 101;
inline constexpr int DH_R_MODULUS_TOO_LARGE = 102;
inline constexpr int DH_R_NO_PRIVATE_VALUE = 103;
inline constexpr int DH_R_DECODE_ERROR = 104;
inline constexpr int DH_R_ENCODE_ERROR = 105;
inline constexpr int DH_R_INVALID_PARAMETERS = 107;

// Flags of DH_check_pub_key.
inline constexpr int DH_CHECK_PUBKEY_TOO_SMALL = 1;
inline constexpr int DH_CHECK_PUBKEY_TOO_LARGE = 2;
inline constexpr int DH_CHECK_PUBKEY_INVALID = 4;

// The generators DH_generate_parameters_ex knows a congruence for.
inline constexpr int DH_GENERATOR_2 = 2;
inline constexpr int DH_GENERATOR_5 = 5;

// The largest p, in bits, of a key operation and of parameter generation.
inline constexpr unsigned DH_MAX_MODULUS_BITS = 10000;

// The key object. It owns every number it points to and the Montgomery context; the private and
// public numbers are wiped when freed.
struct dh_st {
  BIGNUM* p;
  BIGNUM* g;
  BIGNUM* q;         // the order of g's subgroup, optional
  BIGNUM* pub_key;   // g^priv_key mod p, optional
  BIGNUM* priv_key;  // optional
  // The requested private-key length in bits when q is absent; 0: no request.
  uint32_t priv_length;
  // Guards the one-time creation of method_mont_p.
  CRYPTO_MUTEX method_mont_p_lock;
  BN_MONT_CTX* method_mont_p;
  int flags;  // read and written by no operation here
  CRYPTO_refcount_t references;
};
using DH = dh_st;

// A zero-filled object holding one reference, or null.
DH* DH_new();
// Drops one reference; the last frees the numbers (private and public ones wiped), the context
// and the object. Null is ignored.
void DH_free(DH* dh);
int DH_up_ref(DH* dh);

// The bit and byte length of p.
unsigned DH_bits(const DH* dh);
int DH_size(const DH* dh);

const BIGNUM* DH_get0_p(const DH* dh);
const BIGNUM* DH_get0_q(const DH* dh);
const BIGNUM* DH_get0_g(const DH* dh);
const BIGNUM* DH_get0_pub_key(const DH* dh);
// Each non-null number replaces the stored one (taking it over); 0, with nothing changed, when
// the object would be left without p or without g. Drops the cached Montgomery context.
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g);

// The cheap parameter checks: p non-negative, odd and at most 10,000 bits; q (when present)
// non-negative and not above p; g in [1, p). 1, or 0 with (5, 107).
int dh_check_params_fast(const DH* dh);
// Clears *out_flags, then sets DH_CHECK_PUBKEY_TOO_SMALL (pub_key <= 1), _TOO_LARGE
// (pub_key >= p - 1) and, with q, _INVALID (pub_key^q mod p != 1). 1 when the checks ran (the
// value is acceptable only with no flag set), 0 when the parameters fail or a step fails.
int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags);

// Draws a private key (unless the object has one, which is kept) from [1, q), [1, 2^priv_length)
// or [1, (p - 1)/2), and computes the public value in constant time. 1 on success.
int DH_generate_key(DH* dh);
// The shared secret peers_key^priv_key mod p after the peer's value passed DH_check_pub_key:
// written minimal (no leading zeros) by DH_compute_key, as DH_size bytes by the padded forms.
// The byte count, or -1. `out` holds at least DH_size bytes.
int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh);
int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh);
int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh);

// New safe-prime parameters: p of prime_bits bits (1 to 10,000) with p = 11 mod 24 for g = 2,
// p = 3 mod 10 for g = 5 and odd otherwise, then g = generator (at least 2); q is left alone.
int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb);

// PKCS #3 DHParameter: SEQUENCE { p, g, privateValueLength OPTIONAL }. Parsing reads one
// structure and checks the parameters ((5, 104) on failure); marshalling writes
// privateValueLength only when priv_length is not 0.
DH* DH_parse_parameters(cbs_st* cbs);
int DH_marshal_parameters(cbb_st* cbb, const DH* dh);

// The DH key type (28) in the key framework.

// Gives the key object the DH encoding method and stores `key`, taking over the caller's
// reference; true for a non-null key.
int EVP_PKEY_assign_DH(evp_pkey_st* pkey, DH* key);

// Controls of DH key contexts: padding of derived secrets (derivation), the prime length and the
// generator of parameter generation.
inline constexpr int EVP_PKEY_CTRL_DH_PAD = 4115;
inline constexpr int EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN = 4116;
inline constexpr int EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR = 4117;

// The data of a DH key context.
struct dh_pkey_ctx_st {
  int pad;        // non-zero: derivation writes DH_size bytes
  int prime_len;  // parameter generation, bits (2048)
  int generator;  // parameter generation (2)
};
using DH_PKEY_CTX = dh_pkey_ctx_st;

struct evp_pkey_ctx_st;
// EVP_PKEY_CTX_ctrl on key type 28 with the control above; its result.
int EVP_PKEY_CTX_set_dh_pad(evp_pkey_ctx_st* ctx, int pad);
int EVP_PKEY_CTX_set_dh_paramgen_prime_len(evp_pkey_ctx_st* ctx, int pbits);
int EVP_PKEY_CTX_set_dh_paramgen_generator(evp_pkey_ctx_st* ctx, int gen);

TESSIL_END_NAMESPACE
