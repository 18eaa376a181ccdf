#pragma once
// The process-wide frame budget of the readers, narrowed for a test and put back after it.

#include <cstddef>

#include "base/byte_budget.hpp"
#include "kiv_ipc/recv_message.hpp"

namespace kiv_ipc::testing {

class NarrowFrameBudget {
 public:
  explicit NarrowFrameBudget(std::size_t capacity) : saved_(budget().capacity()) {
    budget().set_capacity(capacity);
    budget().reset_peak();
  }
  ~NarrowFrameBudget() {
    budget().set_capacity(saved_);
    budget().reset_peak();
  }
  NarrowFrameBudget(const NarrowFrameBudget&) = delete;
  NarrowFrameBudget& operator=(const NarrowFrameBudget&) = delete;

  static base::ByteBudget& budget() { return recv_message::frame_budget(); }

 private:
  std::size_t saved_;
};

}  // namespace kiv_ipc::testing
