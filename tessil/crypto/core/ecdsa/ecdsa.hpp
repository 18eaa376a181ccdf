#pragma once
// ECDSA over the built-in curves on a digest the caller has computed, and the DER form of
// signatures (a SEQUENCE of the INTEGERs r and s).

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Reasons of the ECDSA library (ERR_LIB_ECDSA).
inline constexpr int ECDSA_R_BAD_SIGNATURE = 100;
inline constexpr int ECDSA_R_MISSING_PARAMETERS = 101;
inline constexpr int ECDSA_R_ENCODE_ERROR = 105;
inline constexpr int ECDSA_R_TOO_MANY_ITERATIONS = 106;
inline constexpr int ECDSA_R_ORDER_TOO_SMALL = 112;
// The signature is well formed but does not match the digest and key.
inline constexpr int ECDSA_R_MISMATCHED_SIGNATURE = 205;

struct cbb_st;
struct cbs_st;

struct ecdsa_sig_st {
  BIGNUM* r;
  BIGNUM* s;
};
using ECDSA_SIG = ecdsa_sig_st;

// Two new zero numbers; null on allocation failure.
ECDSA_SIG* ECDSA_SIG_new();
// Null is ignored.
void ECDSA_SIG_free(ECDSA_SIG* sig);
const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig);
const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig);
// Takes ownership of r and s, freeing the old ones; 0 (nothing changes) when either is null.
int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s);

// One DER signature from the front of cbs (ECDSA_R_BAD_SIGNATURE when malformed).
ECDSA_SIG* ECDSA_SIG_parse(cbs_st* cbs);
// Exactly one DER signature, nothing after it.
ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t in_len);
int ECDSA_SIG_marshal(cbb_st* cbb, const ECDSA_SIG* sig);
// A new buffer the caller frees with TESSIL_free.
int ECDSA_SIG_to_bytes(uint8_t** out_bytes, size_t* out_len, const ECDSA_SIG* sig);
// The longest DER signature for an order of order_len bytes; 0 on overflow.
size_t ECDSA_SIG_max_len(size_t order_len);
// ECDSA_SIG_max_len for the key's order; 0 without a key or group.
size_t ECDSA_size(const EC_KEY* key);

// A signature with a fresh nonce, hedged with a hash of the private key and the digest.
ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key);
// DER into sig, which holds at least ECDSA_size(key) bytes. The type is not used.
int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig,
               unsigned int* sig_len, const EC_KEY* key);
// 1 for a valid signature; 0 with an error otherwise.
int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                    const EC_KEY* key);
// Only the one canonical DER form of a signature is accepted. The type is not used.
int ECDSA_verify(int type, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
                 size_t sig_len, const EC_KEY* key);

TESSIL_END_NAMESPACE
