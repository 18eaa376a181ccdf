#pragma once
// Elliptic-curve keys: a group, an optional public point and an optional private scalar, with
// encoding preferences, a reference count and optional callbacks; the key checks and key
// generation.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ec/ec.hpp"
#include "tessil/crypto/ex_data/ex_data.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

// Reasons of the elliptic-curve library for keys.
inline constexpr int EC_R_INVALID_GROUP_ORDER = 112;
inline constexpr int EC_R_INVALID_PRIVATE_KEY = 113;
inline constexpr int EC_R_MISSING_PARAMETERS = 114;
inline constexpr int EC_R_ENCODE_ERROR = 129;
inline constexpr int EC_R_GROUP_MISMATCH = 130;
inline constexpr int EC_R_PUBLIC_KEY_VALIDATION_FAILED = 132;

// Encoding flags: leave out the curve parameters, leave out the public key.
inline constexpr unsigned EC_PKEY_NO_PARAMETERS = 1;
inline constexpr unsigned EC_PKEY_NO_PUBKEY = 2;

// A key method flag: the private key is held outside the library.
inline constexpr int ECDSA_FLAG_OPAQUE = 1;

struct ec_key_st;
using EC_KEY = ec_key_st;
struct ecdsa_sig_st;
struct ENGINE;
struct EC_WRAPPED_SCALAR;

// Callbacks of a key; every field may be zero.
struct ec_key_method_st {
  // At the end of creation; 0 aborts it.
  int (*init)(EC_KEY* key);
  // When the last reference goes, before anything is freed.
  void (*finish)(EC_KEY* key);
  // Replace DER and object ECDSA signing.
  int (*sign)(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig,
              unsigned int* sig_len, const BIGNUM* k_inv, const BIGNUM* r, EC_KEY* key);
  ecdsa_sig_st* (*sign_sig)(const uint8_t* digest, size_t digest_len, const BIGNUM* k_inv,
                            const BIGNUM* r, EC_KEY* key);
  int flags;
};
using EC_KEY_METHOD = ec_key_method_st;

struct ec_key_st {
  EC_GROUP* group;
  EC_POINT* pub_key;
  EC_WRAPPED_SCALAR* priv_key;
  unsigned int enc_flag;
  point_conversion_form_t conv_form;
  CRYPTO_refcount_t references;
  const EC_KEY_METHOD* eckey_method;
  // The group was recognised from explicit curve parameters, not a curve identifier.
  int group_decoded_from_explicit_params;
  CRYPTO_EX_DATA ex_data;
};

// The default method: every field zero.
const EC_KEY_METHOD* EC_KEY_Tessil();
const EC_KEY_METHOD* EC_KEY_get_default_method();

EC_KEY* EC_KEY_new();
// With an engine that has an EC key method, that method; otherwise the default one.
EC_KEY* EC_KEY_new_method(const ENGINE* engine);
// Drops one reference; null is ignored.
void EC_KEY_free(EC_KEY* key);
int EC_KEY_up_ref(EC_KEY* key);
int EC_KEY_is_opaque(const EC_KEY* key);

const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key);
// 1 when the key has no group yet (it then takes this one) or already has an equal one;
// EC_R_GROUP_MISMATCH for another group.
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group);
// The number view of the private scalar, or null.
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key);
// A private scalar in [1, n - 1] (else EC_R_INVALID_PRIVATE_KEY); the public key is untouched.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv);
const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key);
// A copy of the point becomes the public key; a null point clears it and returns 0.
int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub);
unsigned int EC_KEY_get_enc_flags(const EC_KEY* key);

// The public point is finite, on the curve and, with a private scalar, its multiple of G.
int EC_KEY_check_key(const EC_KEY* key);
// EC_KEY_check_key, refusing opaque keys, and an affine public point's coordinates below p.
int EC_KEY_check_fips(const EC_KEY* key);
// A fresh private scalar, uniform in [1, n - 1], and its public point. On failure the key keeps
// what it had.
int EC_KEY_generate_key(EC_KEY* key);
// EC_KEY_generate_key and EC_KEY_check_fips; on failure the key is left without a key pair.
int EC_KEY_generate_key_fips(EC_KEY* key);

// ---- DER encodings of keys and curve parameters (ec_extra/ec_asn1.cpp) ----

struct cbb_st;
struct cbs_st;

// How parsed parameters named their curve.
enum ECParametersType {
  UNKNOWN_EC_PARAMETERS = 0,
  NAMED_CURVE_EC_PARAMETERS = 1,
  SPECIFIED_CURVE_EC_PARAMETERS = 2,
};

// One ECPrivateKey (RFC 5915) from the front of cbs. Without a [0] curve the caller's group is
// used (EC_R_MISSING_PARAMETERS without one); with both they must agree (EC_R_GROUP_MISMATCH).
// Without a [1] public key the key gets d G and the flag to leave it out again. The key must
// pass EC_KEY_check_key.
EC_KEY* EC_KEY_parse_private_key(cbs_st* cbs, const EC_GROUP* group);
// The ECPrivateKey with the curve's identifier unless enc_flags has EC_PKEY_NO_PARAMETERS, and
// the public point in the key's conv_form unless it has EC_PKEY_NO_PUBKEY or there is none.
int EC_KEY_marshal_private_key(cbb_st* cbb, const EC_KEY* key, unsigned enc_flags);
// The built-in group of one OBJECT IDENTIFIER; EC_R_UNKNOWN_GROUP for any other.
EC_GROUP* EC_KEY_parse_curve_name(cbs_st* cbs);
int EC_KEY_marshal_curve_name(cbb_st* cbb, const EC_GROUP* group);
// ECParameters: a curve identifier, or explicit prime-field parameters that must equal one of
// the built-in curves exactly (no new group is ever made). *out_type tells which form it was.
EC_GROUP* EC_KEY_parse_parameters_and_type(cbs_st* cbs, ECParametersType* out_type);
EC_GROUP* EC_KEY_parse_parameters(cbs_st* cbs);

TESSIL_END_NAMESPACE
