// The main function of the test executables (main.cpp), seen from a child that runs one case.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/wait.hpp"

namespace {

// A process-wide table of the usual kind: built on first use, destroyed with the static objects.
const std::vector<std::string>& exit_table() {
  static const std::vector<std::string> table(64, std::string(64, 'x'));
  return table;
}

base::awaitable<void> read_table_forever(std::shared_ptr<std::atomic<long>> reads) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    const std::vector<std::string> copy = exit_table();
    reads->fetch_add(static_cast<long>(copy.size()));
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
  }
}

// Tasks a case leaves running (a telemetry send, say) stop with the runtime's workers once the
// cases are done, before the static objects they read are destroyed: the executable ends cleanly
// (the sanitizer builds report the reads of the destroyed table otherwise, or the process dies).
TEST(TestMain, TasksLeftRunningStopBeforeTheStaticObjectsGo) {
  if (test_support::in_child()) {
    auto reads = std::make_shared<std::atomic<long>>(0);
    for (int i = 0; i < 4; ++i) base::spawn(read_table_forever(reads), "table reader");
    ASSERT_TRUE(test_support::wait_until([&] { return reads->load() > 10000; }));
    return;  // they run on as the cases end
  }
  for (int run = 0; run < 3; ++run) {
    auto r = test_support::run_current_test_in_child({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  }
}

}  // namespace
