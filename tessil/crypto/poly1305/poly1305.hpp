#pragma once
// The Poly1305 one-time authenticator of RFC 8439 as a streaming interface over a caller's
// 512-byte state of any alignment.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using poly1305_state = uint8_t[512];

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]);
void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len);
// Writes the 16-byte tag; the state is spent afterwards.
void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]);

TESSIL_END_NAMESPACE
