#pragma once
// The settings of the minimum-throughput checks: the lowest acceptable rate, how long it may be
// undercut, and the window over which the rate is measured.

#include <chrono>

#include "base/debug.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput/throughput.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput::options {

using throughput::Duration;
using throughput::Throughput;

class MinimumThroughputBodyOptions {
 public:
  MinimumThroughputBodyOptions(Throughput minimum_throughput, Duration grace_period, Duration check_window)
      : minimum_throughput_(minimum_throughput), grace_period_(grace_period), check_window_(check_window) {}
  // One byte per second over a one-second window, with the settings' grace period.
  static MinimumThroughputBodyOptions from(
      const nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig& config) {
    return MinimumThroughputBodyOptions(Throughput::new_bytes_per_second(1), config.grace_period(),
                                        std::chrono::seconds(1));
  }

  const Throughput& minimum_throughput() const { return minimum_throughput_; }
  Duration grace_period() const { return grace_period_; }
  Duration check_window() const { return check_window_; }

  // MinimumThroughputBodyOptions { minimum_throughput: Throughput { .. }, grace_period: 5s,
  // check_window: 1s }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("MinimumThroughputBodyOptions")
        .field("minimum_throughput", minimum_throughput_)
        .field("grace_period", grace_period_)
        .field("check_window", check_window_)
        .finish();
  }

 private:
  Throughput minimum_throughput_;
  Duration grace_period_;
  Duration check_window_;
};

}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput::options
