/*
 * Checks the fractions by range, spread and mean, the override by nesting and from a second
 * thread, and Wyrand against a fixed sequence.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(RandomFraction, StaysInTheUnitIntervalAndVaries) {
  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    double v = base::random_fraction();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 990u);
  double sum = 0;
  for (double v : seen) sum += v;
  // The mean of 1000 uniform draws has a standard error of about 0.009, so 0.05 leaves more than
  // five of them.
  EXPECT_NEAR(sum / static_cast<double>(seen.size()), 0.5, 0.05);
}

TEST(RandomFraction, AFixedValueHoldsOnItsThreadOnly) {
  {
    base::ScopedRandomFraction fixed(0.25);
    EXPECT_EQ(base::random_fraction(), 0.25);
    {
      // Zero shows that the override is recognised by being set, not by its value.
      base::ScopedRandomFraction inner(0.0);
      EXPECT_EQ(base::random_fraction(), 0.0);
    }
    EXPECT_EQ(base::random_fraction(), 0.25);
    // Starting at 0.25 makes the check below fail if the override reaches the other thread.
    double other = 0.25;
    std::thread([&] { other = base::random_fraction(); }).join();
    EXPECT_NE(other, 0.25);
  }
  EXPECT_NE(base::random_fraction(), 0.25);
}

TEST(Wyrand, AFixedSeedGivesTheKnownSequenceAndThreadSeedsDiffer) {
  // From a 128-bit product written out in python3.
  base::Wyrand rng(42);
  EXPECT_EQ(rng.next_u64(), 0xca71d87c76983989ULL);
  EXPECT_EQ(rng.next_u64(), 0x7e5ba61552085fc6ULL);
  EXPECT_EQ(rng.next_u64(), 0xcdf101e3bab88b9fULL);
  EXPECT_EQ(rng.next_u64(), 0x0a3825ad73267808ULL);
  auto a = base::Wyrand::from_thread_rng();
  auto b = base::Wyrand::from_thread_rng();
  EXPECT_NE(a.next_u64(), b.next_u64());
}

}  // namespace
