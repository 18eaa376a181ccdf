#pragma once
// Elliptic-curve Diffie-Hellman: the x-coordinate of d W for an own private key d and a
// validated peer point W.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Reasons of the ECDH library (ERR_LIB_ECDH).
inline constexpr int ECDH_R_NO_PRIVATE_VALUE = 101;
inline constexpr int ECDH_R_POINT_ARITHMETIC_FAILURE = 102;

// Writes the shared secret, the big-endian x-coordinate of d W in exactly the field's byte
// length L, to out, whose capacity *out_len must be at least L; *out_len becomes L. The peer
// point must be a valid public key of the key's group. Nothing is hashed or truncated.
int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* pub_key,
                               const EC_KEY* priv_key);

TESSIL_END_NAMESPACE
