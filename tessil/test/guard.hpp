#pragma once
// A buffer whose last byte sits just before a PROT_NONE page, so that reading or writing one
// byte past its end faults; or, with Guard::kBefore, whose first byte sits just after one.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tessil_test {

enum class Guard { kAfter, kBefore };

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size, Guard guard = Guard::kAfter) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    map_len_ = (size + page - 1) / page * page + page;
    void* m = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(m);
    if (guard == Guard::kAfter) {
      if (mprotect(base_ + map_len_ - page, page, PROT_NONE) != 0) std::abort();
      data_ = base_ + map_len_ - page - size;
    } else {
      if (mprotect(base_, page, PROT_NONE) != 0) std::abort();
      data_ = base_ + page;
    }
  }
  ~GuardedBuffer() { munmap(base_, map_len_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_, map_len_;
  std::uint8_t* base_;
  std::uint8_t* data_;
};

}  // namespace tessil_test
