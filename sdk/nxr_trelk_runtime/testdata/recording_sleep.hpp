#pragma once
// An SDK sleep for tests that records every duration it is asked for and sleeps it on the
// process clock (so a ManualClock drives it).
//
//   auto sleeps = std::make_shared<RecordingSleep::Log>();
//   builder.sleep_impl(SharedAsyncSleep(RecordingSleep(sleeps)));

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"

namespace nxr_trelk_runtime::testdata {

class RecordingSleep final : public nxr_trelk_async::rt::sleep::AsyncSleep {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> durations;
  };
  explicit RecordingSleep(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("RecordingSleep"); }
  nxr_trelk_async::rt::sleep::Sleep sleep(std::chrono::nanoseconds d) const override {
    {
      std::lock_guard lock(log_->mutex);
      log_->durations.push_back(d);
    }
    return nxr_trelk_async::rt::sleep::RuntimeSleep().sleep(d);
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace nxr_trelk_runtime::testdata
