#pragma once
// Fixtures shared by the library's tests.

#include <gtest/gtest.h>

#include "tessil/crypto/err/err.hpp"

namespace tessil_test {

// Starts and ends each case with an empty error queue on the test thread.
class CleanErrorQueue : public ::testing::Test {
 protected:
  void SetUp() override { tessil::ERR_clear_error(); }
  void TearDown() override { tessil::ERR_clear_error(); }
};

}  // namespace tessil_test
