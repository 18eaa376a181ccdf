#pragma once
// What went wrong during one endpoint resolution, beside the rule's own error: the rule tree
// asks the partition table, which has no error of its own to return and records its reason here.

#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_endpoint_lib::diagnostic {

class DiagnosticCollector {
 public:
  // Keeps `message` as the last error, dropping an earlier one.
  void report_error(std::string message) { last_error_.emplace(::base::BoxError::msg(std::move(message))); }
  const std::optional<::base::BoxError>& last_error() const { return last_error_; }
  // The last error, moved out; the collector is empty afterwards.
  std::optional<::base::BoxError> take_last_error() { return std::exchange(last_error_, std::nullopt); }

  // DiagnosticCollector { last_error: Some(Error("no NXR partition!")) }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("DiagnosticCollector").field("last_error", last_error_).finish();
  }

 private:
  std::optional<::base::BoxError> last_error_;
};

}  // namespace nxr_endpoint_lib::diagnostic
