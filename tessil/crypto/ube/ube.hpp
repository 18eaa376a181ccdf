#pragma once
// Uniqueness-breaking events: a fork or a virtual-machine snapshot restore copies the process,
// random state included. The UBE generation number changes after any such event and is
// otherwise stable; when it cannot be kept reliably, it is unavailable for good.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// 0 when fork detection is unavailable; otherwise at least 1, one more in a process the first
// time it is asked after that process was created by fork.
uint64_t CRYPTO_get_fork_generation();

// State 1 (mapped): 1 and the counter; state 2 (no device): 1 and 0; state 0 (the device exists
// but could not be mapped): 0 and 0.
int CRYPTO_get_snapsafe_generation(uint32_t* out);
// 1 unless the device does not exist.
int CRYPTO_get_snapsafe_supported();
const char* CRYPTO_get_sysgenid_path();

// 1 and the current number; 0 when detection is unavailable (and for a null pointer, with an
// error).
int CRYPTO_get_ube_generation_number(uint64_t* out);

TESSIL_END_NAMESPACE
