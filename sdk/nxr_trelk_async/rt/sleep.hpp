#pragma once
// Sleeping in the SDK: every wait of a client goes through its AsyncSleep, held as a
// SharedAsyncSleep in the runtime components. RuntimeSleep, the one implementation, sleeps on
// the process clock (base/time.hpp), so a test's ManualClock drives SDK sleeps too.
//
//   SharedAsyncSleep sleep_impl = *default_async_sleep();
//   Sleep s = sleep_impl.sleep(std::chrono::seconds(1));   // the deadline is fixed here
//   co_await std::move(s).wait();

#include <chrono>
#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "base/debug.hpp"

namespace nxr_trelk_async::rt::sleep {

// One wait of a fixed duration. Nothing waits until it is awaited, but its deadline was set
// when it was made. Destroying it (or cancelling the awaiting task) ends the wait.
class Sleep {
 public:
  explicit Sleep(base::awaitable<void> wait) : wait_(std::move(wait)) {}
  // Completes once the deadline has passed.
  base::awaitable<void> wait() && { return std::move(wait_); }

 private:
  base::awaitable<void> wait_;
};

class AsyncSleep {
 public:
  virtual ~AsyncSleep() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual Sleep sleep(std::chrono::nanoseconds duration) const = 0;
};

// Sleeps on the process clock. A duration too long for the clock waits "forever".
class RuntimeSleep final : public AsyncSleep {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("RuntimeSleep"); }
  Sleep sleep(std::chrono::nanoseconds duration) const override;
};

// A shared handle of one AsyncSleep; copies share it.
class SharedAsyncSleep {
 public:
  explicit SharedAsyncSleep(std::shared_ptr<const AsyncSleep> sleep) : sleep_(std::move(sleep)) {}
  template <class S>
    requires std::derived_from<S, AsyncSleep>
  explicit SharedAsyncSleep(S sleep) : sleep_(std::make_shared<const S>(std::move(sleep))) {}

  Sleep sleep(std::chrono::nanoseconds duration) const { return sleep_->sleep(duration); }
  const AsyncSleep& get() const { return *sleep_; }

  // SharedAsyncSleep(RuntimeSleep)
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::shared_ptr<const AsyncSleep> sleep_;
};

// A handle of a new RuntimeSleep; always present, also before the runtime runs.
std::optional<SharedAsyncSleep> default_async_sleep();

}  // namespace nxr_trelk_async::rt::sleep
