#pragma once
// Wall-clock time in the SDK: every reading of the current time (signing dates, expiry of
// credentials, clock skew) goes through a TimeSource, held as a SharedTimeSource.

#include <chrono>
#include <memory>

#include "base/debug.hpp"
#include "base/time.hpp"

namespace nxr_trelk_async::time {

using SystemTime = std::chrono::system_clock::time_point;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  virtual SystemTime now() const = 0;
};

// The system's real-time clock.
class SystemTimeSource final : public TimeSource {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("SystemTimeSource"); }
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

// Wall time for tests that moves with a base::ManualClock (base::ManualSystemTime), so that one
// advance moves SDK sleeps and wall time together.
class ManualTimeSource final : public TimeSource {
 public:
  explicit ManualTimeSource(base::ManualSystemTime time) : time_(std::move(time)) {}
  void fmt_debug(base::DebugFormatter& f) const override;
  SystemTime now() const override { return time_.now(); }

 private:
  base::ManualSystemTime time_;
};

// A shared handle of one TimeSource; copies share it. The default wraps a SystemTimeSource.
class SharedTimeSource final : public TimeSource {
 public:
  SharedTimeSource();
  explicit SharedTimeSource(std::shared_ptr<const TimeSource> source) : source_(std::move(source)) {}
  template <class S>
    requires(std::derived_from<S, TimeSource> && !std::same_as<S, SharedTimeSource>)
  explicit SharedTimeSource(S source) : source_(std::make_shared<const S>(std::move(source))) {}

  SystemTime now() const override { return source_->now(); }
  // SharedTimeSource(SystemTimeSource)
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  std::shared_ptr<const TimeSource> source_;
};

}  // namespace nxr_trelk_async::time
