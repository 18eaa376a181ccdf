#pragma once
// Secret values for the constant-time cases, which run under valgrind's memcheck (the
// tessil.memcheck.constant_time test runs the ConstantTime* suites there). Marking memory
// secret makes it "undefined" to memcheck: a branch or an address computed from it is
// reported. A result is declassified before the test looks at it. Outside valgrind these do
// nothing.

#include <valgrind/memcheck.h>

#include <cstddef>

namespace tessil_test {

inline void secret(const void* p, size_t len) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, len); }
inline void declassify(const void* p, size_t len) { (void)VALGRIND_MAKE_MEM_DEFINED(p, len); }

// A value (or a result) made readable again.
template <class T>
T declassify(T v) {
  declassify(&v, sizeof(v));
  return v;
}

}  // namespace tessil_test
