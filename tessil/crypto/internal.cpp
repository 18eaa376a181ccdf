// The lowest file of the library: what internal.hpp declares beyond its inline helpers. It calls
// nothing of the library, so every other file may use it.
#include "tessil/crypto/internal.hpp"

#include <cstdio>
#include <cstdlib>

TESSIL_BEGIN_NAMESPACE

void tessil_fatal(const char* what, const char* file, int line, const char* function) {
  std::fprintf(stderr, "tessil: fatal error: %s at %s:%d (%s)\n", what, file, line, function);
  std::fflush(stderr);
  std::abort();
}

TESSIL_END_NAMESPACE
