#pragma once
// HKDF (RFC 5869) on HMAC.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/digest/digest.hpp"

TESSIL_BEGIN_NAMESPACE

// Reason of the HKDF library (31): more than 255 blocks asked for, or a length overflow.
inline constexpr int HKDF_R_OUTPUT_TOO_LARGE = 100;

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len);
// PRK = HMAC(salt, secret); *out_len gets the digest's output length.
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len);
// At most 255 blocks; on failure of an HMAC step the whole output is zeroed.
int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len);

TESSIL_END_NAMESPACE
