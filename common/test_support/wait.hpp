#pragma once
// Polling helper for tests that wait on another thread or process.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `pred` every few milliseconds until it holds or `limit` has passed; returns the last value.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return pred();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
