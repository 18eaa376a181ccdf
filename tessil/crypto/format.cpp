/*
 * Formats into 64 bytes first and, if the text is longer, again into a buffer of the size the
 * first pass reported.
 */
#include "tessil/crypto/format.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

TESSIL_BEGIN_NAMESPACE

const tessil_format_allocator& tessil_format_system_allocator() {
  static const tessil_format_allocator system{std::malloc, std::realloc, std::free};
  return system;
}

int tessil_vasprintf_with(char** out, const tessil_format_allocator& allocator,
                          const char* format, va_list args) {
  constexpr size_t kFirst = 64;
  char* buf = static_cast<char*>(allocator.alloc(kFirst));
  if (buf != nullptr) {
    va_list copy;
    // vsnprintf uses up its va_list, so the first pass works on a copy and `args` stays fresh for
    // the second.
    va_copy(copy, args);
    int n = std::vsnprintf(buf, kFirst, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < kFirst) {
      *out = buf;
      return n;
    }
    // A text of 64 characters lands here, since the terminator needs a 65th byte.
    if (n >= 0) {
      const size_t want = static_cast<size_t>(n) + 1;
      char* bigger = static_cast<char*>(allocator.resize(buf, want));
      if (bigger != nullptr) {
        buf = bigger;
        int m = std::vsnprintf(buf, want, format, args);
        if (m >= 0 && static_cast<size_t>(m) < want) {
          *out = buf;
          return m;
        }
      }
    }
  }
  allocator.release(buf);
  *out = nullptr;
  errno = ENOMEM;
  return -1;
}

TESSIL_END_NAMESPACE
