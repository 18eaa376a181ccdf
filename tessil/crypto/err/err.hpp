#pragma once
// The per-thread error queue. A failing function records one error (library, reason, source
// file and line) where it detects the failure and returns its failure value; readers can peek
// at the oldest and newest entries and clear the queue.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Library numbers (bits 24 to 31 of a packed code).
inline constexpr int ERR_LIB_SYS = 2;
inline constexpr int ERR_LIB_BN = 3;
inline constexpr int ERR_LIB_RSA = 4;
inline constexpr int ERR_LIB_DH = 5;
inline constexpr int ERR_LIB_EVP = 6;
inline constexpr int ERR_LIB_DSA = 10;
inline constexpr int ERR_LIB_CRYPTO = 14;
inline constexpr int ERR_LIB_EC = 15;
inline constexpr int ERR_LIB_ECDSA = 26;
inline constexpr int ERR_LIB_ECDH = 27;
inline constexpr int ERR_LIB_HMAC = 28;
inline constexpr int ERR_LIB_DIGEST = 29;
inline constexpr int ERR_LIB_CIPHER = 30;
inline constexpr int ERR_LIB_HKDF = 31;

// Reasons common to every library.
inline constexpr int ERR_R_FATAL = 64;
inline constexpr int ERR_R_MALLOC_FAILURE = 65;
inline constexpr int ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED = 66;
inline constexpr int ERR_R_PASSED_NULL_PARAMETER = 67;
inline constexpr int ERR_R_INTERNAL_ERROR = 68;
inline constexpr int ERR_R_OVERFLOW = 69;

// A reason below 64 equal to a library number: a call into that library failed.
inline constexpr int ERR_R_BN_LIB = ERR_LIB_BN;
inline constexpr int ERR_R_RSA_LIB = ERR_LIB_RSA;
inline constexpr int ERR_R_EC_LIB = ERR_LIB_EC;
inline constexpr int ERR_R_EVP_LIB = ERR_LIB_EVP;
inline constexpr int ERR_R_CRYPTO_LIB = ERR_LIB_CRYPTO;
inline constexpr int ERR_R_HMAC_LIB = ERR_LIB_HMAC;
inline constexpr int ERR_R_DIGEST_LIB = ERR_LIB_DIGEST;
inline constexpr int ERR_R_CIPHER_LIB = ERR_LIB_CIPHER;

inline constexpr uint32_t ERR_PACK(int lib, int reason) {
  return (static_cast<uint32_t>(lib) & 0xff) << 24 | (static_cast<uint32_t>(reason) & 0xfff);
}
inline constexpr int ERR_GET_LIB(uint32_t packed) { return static_cast<int>(packed >> 24); }
inline constexpr int ERR_GET_REASON(uint32_t packed) { return static_cast<int>(packed & 0xfff); }

// Appends an error to the calling thread's queue; the function code is not recorded. Library 2
// with reason 0 records the current errno. A full ring drops its oldest error.
void ERR_put_error(int library, int function, int reason, const char* file, unsigned line);

// Attaches a formatted text to the newest error (nothing when the queue is empty).
void ERR_add_error_dataf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The oldest and the newest error's packed code, or 0 when the queue is empty.
uint32_t ERR_peek_error();
uint32_t ERR_peek_last_error();

// Removes every error and frees the attached texts.
void ERR_clear_error();

TESSIL_END_NAMESPACE

// Records `reason` of library `lib` (a name such as CRYPTO, giving ERR_LIB_CRYPTO) at this line.
#define TESSIL_PUT_ERROR(lib, reason) \
  ::tessil::ERR_put_error(::tessil::ERR_LIB_##lib, 0, (reason), __FILE__, __LINE__)
