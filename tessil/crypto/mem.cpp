/*
 * Hands out library blocks from the host program's hooks or from malloc, and holds the byte
 * helpers built around them. On the malloc path each payload is preceded by 8 bytes recording its
 * size, which release and resize read back. TESSIL_zalloc, TESSIL_calloc, TESSIL_memdup and the
 * hex decoder obtain memory through TESSIL_malloc, so its error reporting and test seam cover them
 * too. Hooked blocks have no prefix, hence the checks on the hooks before a prefix is read.
 */
#include "tessil/crypto/mem.hpp"

#include <cstdlib>
#include <string.h>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/format.hpp"

// Optional allocator hooks of the embedding program, and the sized release of allocators that
// have one. Each is a weak reference: where nothing defines it, its address is null.
extern "C" {
__attribute__((weak)) void* TESSIL_memory_alloc(size_t size);
__attribute__((weak)) void* TESSIL_memory_realloc(void* ptr, size_t size);
__attribute__((weak)) void TESSIL_memory_free(void* ptr);
__attribute__((weak)) size_t TESSIL_memory_get_size(void* ptr);
__attribute__((weak)) void sdallocx(void* ptr, size_t size, int flags);
}

TESSIL_BEGIN_NAMESPACE

namespace {

// Size of the hidden prefix holding the payload size.
constexpr size_t kPrefix = sizeof(uint64_t);

// Valid only for a payload that TESSIL_malloc placed behind a prefix; on a host allocator's block
// it would read bytes in front of the allocation.
uint64_t block_size(const void* payload) {
  uint64_t n;
  std::memcpy(&n, static_cast<const uint8_t*>(payload) - kPrefix, sizeof(n));
  return n;
}

}  // namespace

void* TESSIL_malloc(size_t size) {
  // The predicate is a weak symbol, so its address is tested before the call; where nothing
  // defines it the branch is skipped.
  if (tessil_malloc_fail_for_testing != nullptr && tessil_malloc_fail_for_testing(size)) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  if (TESSIL_memory_alloc != nullptr) {
    void* p = TESSIL_memory_alloc(size);
    if (p == nullptr && size != 0) {
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    }
    return p;
  }
  // Unsigned wraparound shows as a smaller sum: 0xFFFFFFFFFFFFFFF8 + 8 is 0, which would allocate
  // far too little for the payload.
  if (size + kPrefix < size) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  auto* base = static_cast<uint8_t*>(std::malloc(size + kPrefix));
  if (base == nullptr) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  uint64_t n = size;
  std::memcpy(base, &n, sizeof(n));
  return base + kPrefix;
}

void* TESSIL_zalloc(size_t size) {
  void* p = TESSIL_malloc(size);
  if (p != nullptr) {
    tessil_memset(p, 0, size);
  }
  return p;
}

void* TESSIL_calloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return nullptr;
  }
  return TESSIL_zalloc(total);
}

void TESSIL_free(void* ptr) {
  if (ptr == nullptr) {
    return;
  }
  if (TESSIL_memory_free != nullptr) {
    TESSIL_memory_free(ptr);
    return;
  }
  // A host allocator's blocks carry no prefix, so without its release there is no way back.
  TESSIL_CHECK(TESSIL_memory_alloc == nullptr);
  uint8_t* base = static_cast<uint8_t*>(ptr) - kPrefix;
  size_t total = block_size(ptr) + kPrefix;
  // The stored size has to be read before this wipe, because the prefix is cleared along with the
  // payload.
  explicit_bzero(base, total);
  if (sdallocx != nullptr) {
    // Sized release needs the size that was given to malloc, so a 16-byte payload passes 24.
    sdallocx(base, total, 0);
  } else {
    std::free(base);
  }
}

void* TESSIL_realloc(void* ptr, size_t new_size) {
  if (ptr == nullptr) {
    return TESSIL_malloc(new_size);
  }
  if (TESSIL_memory_realloc != nullptr) {
    // A host resize is used only with the other host hooks present, since its result must later be
    // released by the same host.
    TESSIL_CHECK(TESSIL_memory_alloc != nullptr && TESSIL_memory_free != nullptr &&
                 TESSIL_memory_get_size != nullptr);
    return TESSIL_memory_realloc(ptr, new_size);
  }
  size_t old_size;
  if (TESSIL_memory_get_size != nullptr) {
    old_size = TESSIL_memory_get_size(ptr);
  } else {
    TESSIL_CHECK(TESSIL_memory_alloc == nullptr);
    old_size = block_size(ptr);
  }
  // The new block is obtained before the old one is touched, so a failure returns null with the
  // caller's data intact.
  void* fresh = TESSIL_malloc(new_size);
  if (fresh == nullptr) {
    return nullptr;
  }
  tessil_memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
  TESSIL_free(ptr);
  return fresh;
}

void TESSIL_cleanse(void* ptr, size_t len) {
  if (ptr == nullptr || len == 0) {
    return;
  }
  explicit_bzero(ptr, len);
}

void* TESSIL_memdup(const void* data, size_t len) {
  if (len == 0) {
    return nullptr;
  }
  void* p = TESSIL_malloc(len);
  if (p != nullptr) {
    std::memcpy(p, data, len);
  }
  return p;
}

int CRYPTO_memcmp(const void* a, const void* b, size_t len) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint64_t acc = 0;
  size_t i = 0;
  // Differences gather in one accumulator with no early exit, so the number of steps follows len
  // alone. The barrier keeps the optimiser from turning the accumulation into a branch on the
  // data.
  for (; i + 8 <= len; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    acc = value_barrier_u64(acc | (u ^ v));
  }
  for (; i < len; i++) {
    acc = value_barrier_u64(acc | static_cast<uint64_t>(x[i] ^ y[i]));
  }
  // Fold to one byte: non-zero exactly when some byte differed.
  acc |= acc >> 32;
  // For a lone 0x20 in the top byte, the three shifts copy it to the bytes starting at bits 24, 8
  // and 0 in turn, and the result is 32.
  acc |= acc >> 16;
  acc |= acc >> 8;
  return static_cast<int>(acc & 0xff);
}

size_t TESSIL_strnlen(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != '\0') {
    n++;
  }
  return n;
}

int TESSIL_isdigit(int c) { return c >= '0' && c <= '9'; }

int TESSIL_isxdigit(int c) {
  return TESSIL_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int TESSIL_fromxdigit(uint8_t* out, int c) {
  if (TESSIL_isdigit(c)) {
    *out = static_cast<uint8_t>(c - '0');
    return 1;
  }
  if (c >= 'a' && c <= 'f') {
    *out = static_cast<uint8_t>(c - 'a' + 10);
    return 1;
  }
  if (c >= 'A' && c <= 'F') {
    *out = static_cast<uint8_t>(c - 'A' + 10);
    return 1;
  }
  return 0;
}

uint8_t* TESSIL_hexstr2buf(const char* str, size_t* out_len) {
  if (str == nullptr || out_len == nullptr) {
    return nullptr;
  }
  // The limit is odd, so a text reaching it always fails the length check.
  const size_t len = TESSIL_strnlen(str, 32767);
  if (len % 2 != 0) {
    return nullptr;
  }
  // An empty text gives a zero-length but non-null block, which keeps it distinct from a failure.
  auto* buf = static_cast<uint8_t*>(TESSIL_zalloc(len / 2));
  if (buf == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < len / 2; i++) {
    uint8_t hi, lo;
    if (!TESSIL_fromxdigit(&hi, static_cast<unsigned char>(str[2 * i])) ||
        !TESSIL_fromxdigit(&lo, static_cast<unsigned char>(str[2 * i + 1]))) {
      TESSIL_free(buf);
      return nullptr;
    }
    buf[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *out_len = len / 2;
  return buf;
}

int TESSIL_vasprintf_internal(char** out, const char* format, va_list args, int system_malloc) {
  static const tessil_format_allocator library{TESSIL_malloc, TESSIL_realloc, TESSIL_free};
  return tessil_vasprintf_with(out, system_malloc ? tessil_format_system_allocator() : library,
                               format, args);
}

TESSIL_END_NAMESPACE
