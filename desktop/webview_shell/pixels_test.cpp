/*
 * Checks how to_pixels turns a double into an int, including values no int can hold.
 */
#include "webview_shell/detail/pixels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Pixels, RoundHalfAwayFromZeroClampAndNaN) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int out;
  };
  // -2.5 giving -3 rules out both rounding half to even and rounding half up, which give -2.
  for (auto [in, out] : {Case{0.5, 1}, Case{-0.5, -1}, Case{1.49, 1}, Case{-2.5, -3}, Case{1e12, INT_MAX},
                         Case{-1e12, INT_MIN}, Case{inf, INT_MAX}, Case{-inf, INT_MIN},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(webview_shell::detail::to_pixels(in), out) << in;
  }
}

}  // namespace
