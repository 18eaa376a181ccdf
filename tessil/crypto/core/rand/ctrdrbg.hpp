#pragma once
// The SP 800-90A CTR_DRBG with AES-256, no derivation function and a 32-bit counter field. It
// takes full-entropy seed material from its caller and has no lock of its own.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t CTR_DRBG_ENTROPY_LEN = 48;
inline constexpr size_t CTR_DRBG_MAX_GENERATE_LENGTH = 65536;
inline constexpr uint64_t kMaxReseedCount = uint64_t{1} << 48;

struct ctr_drbg_state_st {
  AES_KEY ks;        // the key schedule of K (K itself is never stored)
  block128_f block;
  ctr128_f ctr;
  uint8_t counter[16];  // V
  uint64_t reseed_counter;
};
using CTR_DRBG_STATE = ctr_drbg_state_st;

// 1 on success; 0 (the instance unchanged) for a personalisation string above 48 bytes or one
// that overlaps the entropy.
int CTR_DRBG_init(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len);
int CTR_DRBG_reseed(CTR_DRBG_STATE* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional_data, size_t additional_data_len);
// At most 65,536 bytes; 0 once reseed_counter has passed 2^48.
int CTR_DRBG_generate(CTR_DRBG_STATE* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional_data, size_t additional_data_len);
void CTR_DRBG_clear(CTR_DRBG_STATE* drbg);

TESSIL_END_NAMESPACE
