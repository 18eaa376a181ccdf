#pragma once
// What the test binary's sized-release hook (sdallocx, defined in mem_test.cpp) has seen on the
// calling thread: every library block released goes through it.

#include <cstddef>
#include <cstdlib>

namespace tessil_test {

struct SizedRelease {
  void* ptr = nullptr;
  size_t size = 0;
  int flags = -1;
  bool all_zero = false;
  int calls = 0;
};

const SizedRelease& last_sized_release();

}  // namespace tessil_test

// Defines the hook and last_sized_release(); expanded once per test binary, at file scope.
#define TESSIL_TEST_DEFINE_SIZED_RELEASE_HOOK()                                    \
  namespace {                                                                      \
  thread_local tessil_test::SizedRelease last_release;                             \
  }                                                                                \
  const tessil_test::SizedRelease& tessil_test::last_sized_release() {             \
    return last_release;                                                           \
  }                                                                                \
  extern "C" void sdallocx(void* ptr, size_t size, int flags) {                    \
    const auto* bytes = static_cast<const unsigned char*>(ptr);                    \
    bool zero = true;                                                              \
    for (size_t i = 0; i < size; i++) {                                            \
      zero = zero && bytes[i] == 0;                                                \
    }                                                                              \
    last_release = {ptr, size, flags, zero, last_release.calls + 1};               \
    std::free(ptr);                                                                \
  }
