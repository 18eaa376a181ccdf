#pragma once
// Fixtures shared by the library's tests.

#include <gtest/gtest.h>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/err/internal.hpp"

namespace tessil_test {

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

}  // namespace tessil_test
