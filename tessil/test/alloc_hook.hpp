#pragma once
// What the test binary's sized-release hook (sdallocx, defined in mem_test.cpp) has seen on the
// calling thread: every library block released goes through it.

#include <cstddef>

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
