#pragma once
// The failure to read the process-wide telemetry provider.

#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_observability::error {

class GlobalTelemetryProviderError {
 public:
  explicit constexpr GlobalTelemetryProviderError(std::string_view reason) : reason_(reason) {}
  std::string_view reason() const { return reason_; }
  // "GlobalTelemetryProviderError: <reason>"
  std::string message() const { return "GlobalTelemetryProviderError: " + std::string(reason_); }
  std::string to_string() const { return message(); }
  // GlobalTelemetryProviderError { reason: ".." }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("GlobalTelemetryProviderError").field("reason", reason_).finish();
  }

 private:
  std::string_view reason_;  // a static text
};

}  // namespace nxr_trelk_observability::error
