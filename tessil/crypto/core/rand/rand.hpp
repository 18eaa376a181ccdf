#pragma once
// Random bytes: each thread draws from its own CTR-DRBG, seeded from the thread's entropy source
// and reseeded every 4,096 generate calls, after a fork or snapshot restore, and on every
// request when neither can be detected. Nothing is reported: failures end the process.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Always 1. A length of 0 touches nothing; a null buffer with a non-zero length ends the process.
int RAND_bytes(uint8_t* buf, size_t len);
// The same, with the caller's 32 bytes mixed into the first generate call; `user_pred_resistance`
// must not be null, whatever the length.
int RAND_bytes_with_user_prediction_resistance(uint8_t* buf, size_t len,
                                               const uint8_t user_pred_resistance[32]);

TESSIL_END_NAMESPACE
