#pragma once
// Runs a job on a thread whose stack is a private mapping filled with 0xA5, and looks on that
// stack afterwards for what the job must not leave behind: the wipe tests. Run them in a child
// with LD_BIND_NOW (lazy symbol binding saves every vector register to the stack on a first
// call, which would leave copies that no library code made); ThreadSanitizer refuses a stack
// given by address.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace tessil_test {

// Whether any 8-byte run of `needle` occurs in `hay`.
inline bool contains_run(const uint8_t* hay, size_t n, const uint8_t* needle, size_t needle_len) {
  for (size_t off = 0; off + 8 <= needle_len; off++) {
    for (size_t i = 0; i + 8 <= n; i++) {
      if (std::memcmp(hay + i, needle + off, 8) == 0) {
        return true;
      }
    }
  }
  return false;
}

class ScannedStack {
 public:
  static constexpr size_t kSize = 256 * 1024;

  ScannedStack() {
    stack_ = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(stack_, MAP_FAILED);
    std::memset(stack_, 0xa5, kSize);
  }
  ~ScannedStack() { munmap(stack_, kSize); }
  ScannedStack(const ScannedStack&) = delete;
  ScannedStack& operator=(const ScannedStack&) = delete;

  // Runs `job` to its end on the stack.
  void run(std::function<void()> job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack_, kSize);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, &ScannedStack::trampoline, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
  }

  bool holds(const uint8_t* secret, size_t len) const {
    return contains_run(static_cast<const uint8_t*>(stack_), kSize, secret, len);
  }

 private:
  static void* trampoline(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  }
  void* stack_;
};

}  // namespace tessil_test
