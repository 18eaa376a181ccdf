#pragma once
// The TLS PRF (RFC 5246 section 5, P_hash), and with the MD5+SHA-1 digest the TLS 1.0/1.1 form
// (P_MD5 XOR P_SHA1 over the two halves of the secret).

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/digest/digest.hpp"

TESSIL_BEGIN_NAMESPACE

// The seed is label | seed1 | seed2, fed as three updates. The output is zeroed first; on
// failure it is partly written and must be discarded.
int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret,
                    size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                    size_t seed1_len, const uint8_t* seed2, size_t seed2_len);

TESSIL_END_NAMESPACE
