#pragma once
// Helpers shared by every area of the library: the versioned namespace, the error-recording
// macro, value barriers for constant-time code and the abort used where the process must end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#define TESSIL_BEGIN_NAMESPACE \
  namespace tessil {           \
  inline namespace v1_0_0 {
#define TESSIL_END_NAMESPACE \
  }                          \
  }

TESSIL_BEGIN_NAMESPACE

// Ends the process with a message on standard error. Used where a broken invariant means the
// library cannot go on (corrupted lock state, a reference released too often, a host allocator
// configured incompletely).
[[noreturn]] void tessil_fatal(const char* what, const char* file, int line, const char* function);

// Hides a value from the optimiser so that branch-free code stays branch-free.
inline uint64_t value_barrier_u64(uint64_t v) {
  __asm__("" : "+r"(v) : :);
  return v;
}
inline uint32_t value_barrier_u32(uint32_t v) {
  __asm__("" : "+r"(v) : :);
  return v;
}

// Word masks for constant-time code: all ones for true, all zeros for false, made by
// arithmetic and passed through the value barrier so the compiler cannot turn them back into
// branches.
using crypto_word_t = uint64_t;
inline crypto_word_t constant_time_msb_w(crypto_word_t a) {
  return value_barrier_u64(0 - (a >> 63));
}
inline crypto_word_t constant_time_is_zero_w(crypto_word_t a) {
  return constant_time_msb_w(~a & (a - 1));
}
inline crypto_word_t constant_time_eq_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_is_zero_w(a ^ b);
}
// a < b as unsigned words.
inline crypto_word_t constant_time_lt_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
// a where mask is all ones, b where it is zero.
inline crypto_word_t constant_time_select_w(crypto_word_t mask, crypto_word_t a, crypto_word_t b) {
  mask = value_barrier_u64(mask);
  return (mask & a) | (~mask & b);
}

// memcpy and memset that accept a null pointer with length 0.
inline void* tessil_memcpy(void* dst, const void* src, size_t n) {
  return n == 0 ? dst : std::memcpy(dst, src, n);
}
inline void* tessil_memset(void* dst, int c, size_t n) {
  return n == 0 ? dst : std::memset(dst, c, n);
}

// Loads and stores of integers in a given byte order, at any alignment.
inline uint32_t CRYPTO_load_u32_be(const void* in) {
  uint32_t v;
  std::memcpy(&v, in, sizeof(v));
  return __builtin_bswap32(v);
}
inline uint32_t CRYPTO_load_u32_le(const void* in) {
  uint32_t v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}
inline uint64_t CRYPTO_load_u64_be(const void* in) {
  uint64_t v;
  std::memcpy(&v, in, sizeof(v));
  return __builtin_bswap64(v);
}
inline uint64_t CRYPTO_load_u64_le(const void* in) {
  uint64_t v;
  std::memcpy(&v, in, sizeof(v));
  return v;
}
inline void CRYPTO_store_u32_be(void* out, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(out, &v, sizeof(v));
}
inline void CRYPTO_store_u32_le(void* out, uint32_t v) { std::memcpy(out, &v, sizeof(v)); }
inline void CRYPTO_store_u64_be(void* out, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(out, &v, sizeof(v));
}
inline void CRYPTO_store_u64_le(void* out, uint64_t v) { std::memcpy(out, &v, sizeof(v)); }

inline uint32_t CRYPTO_rotl_u32(uint32_t v, int n) { return (v << n) | (v >> ((-n) & 31)); }
inline uint32_t CRYPTO_rotr_u32(uint32_t v, int n) { return (v >> n) | (v << ((-n) & 31)); }
inline uint64_t CRYPTO_rotr_u64(uint64_t v, int n) { return (v >> n) | (v << ((-n) & 63)); }

TESSIL_END_NAMESPACE

// Stops the process when `cond` is false, in every build type.
#define TESSIL_CHECK(cond)                                  \
  do {                                                      \
    if (!(cond)) {                                          \
      ::tessil::tessil_fatal(#cond, __FILE__, __LINE__, __func__); \
    }                                                       \
  } while (0)
