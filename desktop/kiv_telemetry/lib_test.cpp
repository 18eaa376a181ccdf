#include "kiv_telemetry/lib.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/wait.hpp"

namespace kiv_telemetry {
namespace {

TEST(JoinSet, SpawnedTasksRunWithoutBeingAwaited) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  base::block_on([](std::shared_ptr<std::atomic<int>> ran) -> base::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto sending = spawn_into_join_set([](std::shared_ptr<std::atomic<int>> r) -> base::awaitable<void> {
        r->fetch_add(1);
        co_return;
      }(ran));
      co_await std::move(sending);
    }
  }(ran));
  ASSERT_TRUE(test_support::wait_until([&] { return ran->load() == 3; }));
  ASSERT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }));
  EXPECT_TRUE(JOIN_SET().mutex.try_lock().has_value());
}

TEST(Emitter, StartUpInstallsTheRecordingEmitter) {
  REQUIRE_OWN_PROCESS();
  init_global_telemetry_emitter();
  ASSERT_NE(kiv_telemetry_core::EMITTER(), nullptr);
  auto event = kiv_telemetry_core::Event::new_(kiv_telemetry_core::EventType::ChatEnd{"c1"});
  base::block_on(kiv_telemetry_core::send_event(event));
  EXPECT_EQ(testing::emitted(), std::vector<kiv_telemetry_core::Event>{event});
  testing::clear();
}

}  // namespace
}  // namespace kiv_telemetry
