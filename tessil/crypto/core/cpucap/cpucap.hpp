#pragma once
// The four processor capability words. They are filled once, when the program image is loaded
// (before any static initialiser of the program and before any other thread), from CPUID and
// XGETBV, then adjusted by the optional override in the environment variable "TESSIL_ia32cap".
// Afterwards they never change and are read without locks.
//
// Word 0: CPUID.1:EDX (bit 20 clear, bit 28 set, bit 30 = Intel marker).
// Word 1: CPUID.1:ECX (bit 11 clear; AVX and FMA clear without YMM state).
// Word 2: CPUID.7.0:EBX (AVX2 and AVX-512 bits clear without the OS state they need).
// Word 3: CPUID.7.0:ECX.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

extern uint32_t TESSIL_ia32cap_P[4];

// Fills the words and applies the override. Runs once, from the load-time constructor.
void TESSIL_cpuid_setup();

// Applies one override number to a pair of words (words 0 and 1, or 2 and 3): "~N" clears the
// bits of N, "|N" adds them, "N" replaces the pair; N is decimal or "0x" hex, its low half for
// the first word. Asking for a bit the pair does not have ends the process (bit 30 of the first
// word excepted), unless detection left the pair all zero.
void handle_cpu_env(uint32_t* out, const char* in);

inline bool tessil_cap(unsigned word, unsigned bit) { return (TESSIL_ia32cap_P[word] >> bit) & 1; }
// True when every bit of `mask` is set in `word`.
inline bool tessil_cap_mask(unsigned word, uint32_t mask) {
  return (TESSIL_ia32cap_P[word] & mask) == mask;
}

inline bool CRYPTO_is_FXSR_capable() { return tessil_cap(0, 24); }
inline bool CRYPTO_is_intel_cpu() { return tessil_cap(0, 30); }
inline bool CRYPTO_is_PCLMUL_capable() { return tessil_cap(1, 1); }
inline bool CRYPTO_is_SSSE3_capable() { return tessil_cap(1, 9); }
inline bool CRYPTO_is_FMA_capable() { return tessil_cap(1, 12); }
inline bool CRYPTO_is_SSE4_1_capable() { return tessil_cap(1, 19); }
inline bool CRYPTO_is_MOVBE_capable() { return tessil_cap(1, 22); }
inline bool CRYPTO_is_POPCNT_capable() { return tessil_cap(1, 23); }
inline bool CRYPTO_is_AESNI_capable() { return tessil_cap(1, 25); }
inline bool CRYPTO_is_XSAVE_capable() { return tessil_cap(1, 26); }
inline bool CRYPTO_is_OSXSAVE_capable() { return tessil_cap(1, 27); }
inline bool CRYPTO_is_AVX_capable() { return tessil_cap(1, 28); }
inline bool CRYPTO_is_RDRAND_capable() { return tessil_cap(1, 30); }
inline bool CRYPTO_is_BMI1_capable() { return tessil_cap(2, 3); }
inline bool CRYPTO_is_AVX2_capable() { return tessil_cap(2, 5); }
inline bool CRYPTO_is_BMI2_capable() { return tessil_cap(2, 8); }
inline bool CRYPTO_is_AVX512F_capable() { return tessil_cap(2, 16); }
inline bool CRYPTO_is_AVX512DQ_capable() { return tessil_cap(2, 17); }
inline bool CRYPTO_is_ADX_capable() { return tessil_cap(2, 19); }
inline bool CRYPTO_is_AVX512IFMA_capable() { return tessil_cap(2, 21); }
inline bool CRYPTO_is_SHAEXT_capable() { return tessil_cap(2, 29); }
inline bool CRYPTO_is_AVX512BW_capable() { return tessil_cap(2, 30); }
inline bool CRYPTO_is_AVX512VL_capable() { return tessil_cap(2, 31); }
inline bool CRYPTO_is_VAES_capable() { return tessil_cap(3, 9); }
inline bool CRYPTO_is_VPCLMULQDQ_capable() { return tessil_cap(3, 10); }

TESSIL_END_NAMESPACE
