#include "nxr_config/profile/cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"

namespace nxr_config::profile::cell {
namespace {

using namespace std::chrono_literals;
using Cell = ErrorTakingOnceCell<std::string, std::string>;
using Outcome = std::expected<std::shared_ptr<const std::string>, std::string>;

// An initialiser that counts its runs, waits `delay`, then gives "value" or fails with "real error".
struct Init {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  std::chrono::milliseconds delay{0};
  bool fail = false;
  base::awaitable<std::expected<std::string, std::string>> operator()() const {
    ++*runs;
    if (delay > 0ms) co_await base::sleep(delay);
    if (fail) co_return std::unexpected(std::string("real error"));
    co_return std::string("value");
  }
};

base::awaitable<std::optional<Outcome>> call(Cell& cell, Init init) {
  auto r = co_await cell.get_or_init(init, std::string("placeholder"));
  co_return std::optional<Outcome>(std::move(r));
}

TEST(ErrorTakingOnceCell, ConcurrentFirstCallsShareOneRun) {
  Cell cell;
  Init init;
  init.delay = 20ms;
  EXPECT_EQ(base::debug_string(cell), "ErrorTakingOnceCell { cell: Uninit }");
  auto a = base::spawn_joinable(call(cell, init));
  auto b = base::spawn_joinable(call(cell, init));
  auto ra = base::block_on(a.join());
  auto rb = base::block_on(b.join());
  ASSERT_TRUE(ra && *ra && (*ra)->has_value());
  ASSERT_TRUE(rb && *rb && (*rb)->has_value());
  EXPECT_EQ(****ra, "value");
  EXPECT_EQ((**ra)->get(), (**rb)->get());  // one value, shared
  EXPECT_EQ(*init.runs, 1);
  EXPECT_EQ(base::debug_string(cell), "ErrorTakingOnceCell { cell: Value(\"value\") }");
}

TEST(ErrorTakingOnceCell, TheErrorGoesToTheFirstCallerOnly) {
  Cell cell;
  Init init;
  init.fail = true;
  EXPECT_EQ(base::block_on(call(cell, init))->error(), "real error");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(base::block_on(call(cell, init))->error(), "placeholder");
  EXPECT_EQ(*init.runs, 1);
  EXPECT_EQ(base::debug_string(cell), "ErrorTakingOnceCell { cell: Error }");
}

TEST(ErrorTakingOnceCell, ACancelledInitialiserLeavesTheCellEmpty) {
  Cell cell;
  Init slow;
  slow.delay = 3600s;
  auto cut = base::block_on(base::timeout(10ms, call(cell, slow)));
  EXPECT_FALSE(cut.has_value());
  EXPECT_EQ(*slow.runs, 1);
  Init quick;
  auto r = base::block_on(call(cell, quick));
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(***r, "value");
  EXPECT_EQ(*quick.runs, 1);
}

}  // namespace
}  // namespace nxr_config::profile::cell
