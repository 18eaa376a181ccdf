#pragma once
// Library blocks, wiping, constant-time comparison, character and hex helpers, and formatted
// printing into a fresh buffer. Every object and buffer of the library comes from TESSIL_malloc
// and goes back through TESSIL_free, which wipes the whole block before releasing it. A block
// sits 8 bytes behind its allocation, so it is aligned to 8 bytes only: code that needs more
// uses unaligned loads or aligns inside the block.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// A block of `size` bytes; null (with an allocation-failure error) when it cannot be had. Size 0
// gives a valid, unique pointer.
void* TESSIL_malloc(size_t size);

// A test binary may define this to make library allocations fail: it is asked before every
// allocation (every other allocator ends in TESSIL_malloc) and true fails that one as if the
// system had no memory left.
__attribute__((weak)) bool tessil_malloc_fail_for_testing(size_t size);

// TESSIL_malloc, then zeros.
void* TESSIL_zalloc(size_t size);
// TESSIL_zalloc of count * size; null with an overflow error when the product overflows.
void* TESSIL_calloc(size_t count, size_t size);
// A new block holding the first min(old, new) bytes; the old block is wiped and released. On
// failure returns null and leaves the old block as it was.
void* TESSIL_realloc(void* ptr, size_t new_size);
// Wipes and releases a block; null is ignored.
void TESSIL_free(void* ptr);

// Overwrites `len` bytes with zeros in a way the optimiser cannot drop.
void TESSIL_cleanse(void* ptr, size_t len);

// A copy of `len` bytes in a new block; null (without an error) for length 0.
void* TESSIL_memdup(const void* data, size_t len);

// 0 when the two ranges are equal, non-zero otherwise, in time independent of their contents.
int CRYPTO_memcmp(const void* a, const void* b, size_t len);

size_t TESSIL_strnlen(const char* s, size_t limit);
int TESSIL_isdigit(int c);
int TESSIL_isxdigit(int c);
// Writes the value of a hex digit of either case to *out; 0 (out unchanged) for anything else.
int TESSIL_fromxdigit(uint8_t* out, int c);

// Decodes an even-length hex text (no separators or prefix) into a new block; null for an odd
// length, a non-hex character or a text of 32,767 characters or more.
uint8_t* TESSIL_hexstr2buf(const char* str, size_t* out_len);

// Formats into a fresh buffer stored in *out and returns the length, or -1 (out null, errno
// ENOMEM). With `system_malloc` set the buffer comes from malloc and must go to free; otherwise
// from TESSIL_malloc.
int TESSIL_vasprintf_internal(char** out, const char* format, va_list args, int system_malloc)
    __attribute__((format(printf, 2, 0)));

TESSIL_END_NAMESPACE
