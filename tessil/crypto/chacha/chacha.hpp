#pragma once
// The ChaCha20 stream cipher of RFC 8439: 256-bit key, 96-bit nonce, 32-bit block counter.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Writes in XOR the key stream from block `counter` to out (in_len bytes). The counter wraps from
// 2^32 - 1 to 0 under the same nonce. out and in are the same buffer or do not overlap at all.
void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter);

TESSIL_END_NAMESPACE
