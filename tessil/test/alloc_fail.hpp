#pragma once
// Allocation failures on demand: the test binary defines the library's allocation seam
// (tessil_malloc_fail_for_testing, mem.cpp) once with TESSIL_TEST_DEFINE_ALLOCATION_SEAM(), and
// a case fails the n-th library allocation of its thread. Running a call once per n, from 1 to
// the number of allocations it makes, drives every failure road it has.

#include <cstddef>

namespace tessil_test {

struct AllocationSeam {
  long count = 0;    // library allocations of this thread since the last reset
  long fail_at = 0;  // the allocation (1-based) to fail; 0 fails none
  bool fired = false;
};

// The calling thread's seam state.
AllocationSeam& allocation_seam();

// Fails the n-th library allocation the calling thread makes from here on (n >= 1), until the
// object goes; `fired` tells whether that allocation came.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(long n) {
    AllocationSeam& s = allocation_seam();
    saved_ = s;
    s = AllocationSeam{0, n, false};
  }
  ~FailNthAllocation() { allocation_seam() = saved_; }
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool fired() const { return allocation_seam().fired; }

 private:
  AllocationSeam saved_;
};

// The number of library allocations `fn` makes on the calling thread.
template <class F>
long count_allocations(F&& fn) {
  AllocationSeam& s = allocation_seam();
  const AllocationSeam saved = s;
  s = AllocationSeam{};
  fn();
  const long n = s.count;
  s = saved;
  return n;
}

}  // namespace tessil_test

// Defines the seam and allocation_seam(); expanded once per test binary, at file scope.
#define TESSIL_TEST_DEFINE_ALLOCATION_SEAM()                                     \
  namespace {                                                                    \
  thread_local tessil_test::AllocationSeam allocation_seam_state;                \
  }                                                                              \
  tessil_test::AllocationSeam& tessil_test::allocation_seam() {                  \
    return allocation_seam_state;                                                \
  }                                                                              \
  TESSIL_BEGIN_NAMESPACE                                                         \
  bool tessil_malloc_fail_for_testing(size_t) {                                  \
    tessil_test::AllocationSeam& s = allocation_seam_state;                      \
    s.count++;                                                                   \
    if (s.fail_at != 0 && s.count == s.fail_at) {                                \
      s.fired = true;                                                            \
      return true;                                                               \
    }                                                                            \
    return false;                                                                \
  }                                                                              \
  TESSIL_END_NAMESPACE
