#pragma once
// Formatted printing into a fresh buffer, over an allocator the caller names. It sits below
// both the library's memory (mem.cpp) and its error queue (err/err.cpp), which each hand it
// their own allocator, so neither has to call the other to format a text.

#include <cstdarg>
#include <cstddef>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct tessil_format_allocator {
  void* (*alloc)(size_t size);
  void* (*resize)(void* ptr, size_t size);
  void (*release)(void* ptr);
};

// Formats into a buffer from `allocator`, stored in *out, and returns the length; -1 when a
// buffer cannot be had or the format fails (out null, errno ENOMEM).
int tessil_vasprintf_with(char** out, const tessil_format_allocator& allocator,
                          const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The system allocator's entry (malloc, realloc, free).
const tessil_format_allocator& tessil_format_system_allocator();

TESSIL_END_NAMESPACE
