#pragma once
// The stalled-stream settings of a call: whether uploads and downloads are guarded against
// transfers that stop moving, and how long a stall may last before the transfer fails.

#include <chrono>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::stalled_stream_protection {

class StalledStreamProtectionConfig {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<StalledStreamProtectionConfig>;

  StalledStreamProtectionConfig(bool upload_enabled, bool download_enabled, std::chrono::nanoseconds grace_period)
      : upload_enabled_(upload_enabled), download_enabled_(download_enabled), grace_period_(grace_period) {}

  bool upload_enabled() const { return upload_enabled_; }
  bool download_enabled() const { return download_enabled_; }
  std::chrono::nanoseconds grace_period() const { return grace_period_; }
  // Either direction is guarded.
  bool is_enabled() const { return upload_enabled_ || download_enabled_; }

  bool operator==(const StalledStreamProtectionConfig&) const = default;
  // StalledStreamProtectionConfig { upload_enabled: true, download_enabled: true, grace_period: 5s }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("StalledStreamProtectionConfig")
        .field("upload_enabled", upload_enabled_)
        .field("download_enabled", download_enabled_)
        .field("grace_period", grace_period_)
        .finish();
  }

 private:
  bool upload_enabled_;
  bool download_enabled_;
  std::chrono::nanoseconds grace_period_;
};

}  // namespace nxr_trelk_runtime_api::client::stalled_stream_protection
