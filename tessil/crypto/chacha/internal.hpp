#pragma once
// The ChaCha20 block routines and the dispatcher that picks one per segment.

#include "tessil/crypto/chacha/chacha.hpp"

TESSIL_BEGIN_NAMESPACE

// Each XORs len (at least 1) bytes of key stream into out, from the counter block
// {counter, nonce0, nonce1, nonce2}; the counter does not wrap inside one call.
using chacha20_ctr32_f = void (*)(uint8_t* out, const uint8_t* in, size_t len,
                                  const uint32_t key[8], const uint32_t counter[4]);
void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]);
void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                          const uint32_t counter[4]);
void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                             const uint32_t counter[4]);
void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]);

bool ChaCha20_ctr32_avx2_capable(size_t len);
bool ChaCha20_ctr32_ssse3_4x_capable(size_t len);
bool ChaCha20_ctr32_ssse3_capable(size_t len);
bool CRYPTO_cpu_perf_is_like_silvermont();

// One segment through the routine the length and the capability words pick.
void ChaCha20_ctr32(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]);

// How often the dispatcher picked each routine on the calling thread (tests read them there to
// see the choice). Kept per thread, so that threads sealing records write no shared line.
struct ChaChaDispatchCounts {
  uint64_t nohw = 0, ssse3 = 0, ssse3_4x = 0, avx2 = 0;
};
inline thread_local ChaChaDispatchCounts chacha_dispatch_counts;

// The little-endian words of the RFC 8439 constant "expand 32-byte k".
inline constexpr uint32_t kChaChaSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

TESSIL_END_NAMESPACE
