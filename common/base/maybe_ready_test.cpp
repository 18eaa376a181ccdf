/*
 * Takes a MaybeReady through both of its forms, a value present from the start and a coroutine
 * still to run, and checks that a second `get` ends the process.
 */
#include "base/maybe_ready.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/runtime.hpp"

namespace {

// The added "!" shows that the coroutine really ran and its argument was not simply handed back.
base::awaitable<std::string> later(std::string v) { co_return v + "!"; }

TEST(MaybeReady, GivesAReadyValueOrAwaitsThePendingOne) {
  base::MaybeReady<std::string> now = std::string("now");
  EXPECT_TRUE(now.is_ready());
  EXPECT_EQ(base::block_on(std::move(now).get()), "now");

  base::MaybeReady<std::string> taken = std::string("taken");
  // `ready` only points at the stored value, so it can be called again.
  ASSERT_NE(taken.ready(), nullptr);
  EXPECT_EQ(*taken.ready(), "taken");

  base::MaybeReady<std::string> pending = later("later");
  EXPECT_FALSE(pending.is_ready());
  EXPECT_EQ(pending.ready(), nullptr);
  EXPECT_EQ(base::block_on(std::move(pending).get()), "later!");
}

// The first `get` leaves the state empty, so the second reaches the panic, whose text is matched
// against the child's stderr.
TEST(MaybeReadyDeathTest, TheResultIsHandedOutOnce) {
  EXPECT_DEATH(
      {
        base::MaybeReady<int> once = 1;
        (void)base::block_on(std::move(once).get());
        (void)base::block_on(std::move(once).get());
      },
      "cannot be called twice");
}

}  // namespace
