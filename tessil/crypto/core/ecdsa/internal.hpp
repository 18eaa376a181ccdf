#pragma once
// The inside of ECDSA: one signing attempt with a given nonce, the digest-to-scalar rule and
// verification without any self-test step.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"

TESSIL_BEGIN_NAMESPACE

// The leftmost bits of the digest, as many as the order has, reduced once modulo the order. A
// shorter digest is used as it is.
void ecdsa_digest_to_scalar(const EC_GROUP* group, EC_SCALAR* out, const uint8_t* digest,
                            size_t digest_len);

// One attempt with nonce k: null with *out_retry set when r or s came out zero (no error), null
// without it on a failure.
ECDSA_SIG* ecdsa_sign_impl(const EC_GROUP* group, int* out_retry, const EC_SCALAR* priv_key,
                           const EC_SCALAR* k, const uint8_t* digest, size_t digest_len);

int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                                 const EC_KEY* key);

TESSIL_END_NAMESPACE
