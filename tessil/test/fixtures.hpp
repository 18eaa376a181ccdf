#pragma once
// Fixtures shared by the library's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/err/internal.hpp"

namespace tessil_test {

// The packed code of an EVP error of <reason>.
inline constexpr uint32_t evp_error(int reason) { return tessil::ERR_PACK(tessil::ERR_LIB_EVP, reason); }

// The reason and library of the newest error in the queue.
inline int newest_reason() { return tessil::ERR_GET_REASON(tessil::ERR_peek_last_error()); }
inline int newest_lib() { return tessil::ERR_GET_LIB(tessil::ERR_peek_last_error()); }

// Starts and ends each case with an empty error queue on the test thread.
class CleanErrorQueue : public ::testing::Test {
 protected:
  void SetUp() override { tessil::ERR_clear_error(); }
  void TearDown() override { tessil::ERR_clear_error(); }
};

// The text attached to the newest error of the calling thread, or null.
inline const char* newest_error_data() {
  const tessil::err_state_st* state = tessil::err_get_state();
  return state->top == state->bottom ? nullptr : state->errors[state->top].data;
}

// What the calling thread's queue holds, oldest first.
struct QueuedError {
  int library;
  int reason;
  const char* file;
  unsigned line;
};
inline std::vector<QueuedError> queued_errors() {
  const tessil::err_state_st* state = tessil::err_get_state();
  std::vector<QueuedError> out;
  for (unsigned i = state->bottom; i != state->top;) {
    i = (i + 1) % tessil::ERR_NUM_ERRORS;
    const auto& e = state->errors[i];
    out.push_back({tessil::ERR_GET_LIB(e.packed), tessil::ERR_GET_REASON(e.packed), e.file, e.line});
  }
  return out;
}

// Passes when the queue holds exactly these (library, reason) pairs, oldest first; the message
// of a failure lists the whole queue with where each error was queued. The queue is left as it
// is.
inline ::testing::AssertionResult ErrorsAre(const std::vector<std::pair<int, int>>& want) {
  const std::vector<QueuedError> got = queued_errors();
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); i++) {
    same = got[i].library == want[i].first && got[i].reason == want[i].second;
  }
  if (same) {
    return ::testing::AssertionSuccess();
  }
  std::string text = "queued:";
  for (const auto& e : got) {
    text += " (" + std::to_string(e.library) + ", " + std::to_string(e.reason) + ") at " +
            (e.file == nullptr ? "?" : e.file) + ":" + std::to_string(e.line) + ";";
  }
  if (got.empty()) text += " nothing;";
  text += " expected:";
  for (const auto& [lib, reason] : want) {
    text += " (" + std::to_string(lib) + ", " + std::to_string(reason) + ")";
  }
  if (want.empty()) text += " nothing";
  return ::testing::AssertionFailure() << text;
}

// ErrorsAre, then an empty queue for what follows.
#define EXPECT_ERRORS(...)                                 \
  do {                                                     \
    EXPECT_TRUE(::tessil_test::ErrorsAre({__VA_ARGS__})); \
    ::tessil::ERR_clear_error();                           \
  } while (0)

}  // namespace tessil_test
