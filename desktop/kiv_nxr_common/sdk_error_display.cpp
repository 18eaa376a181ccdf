#include "kiv_nxr_common/sdk_error_display.hpp"

namespace kiv_nxr_common::sdk_error_display {

std::string dispatch_failure_text(const nxr_trelk_runtime_api::client::result::ConnectorError& error) {
  std::string out = "dispatch failure (" + error.message() + ")";
  if (const auto* cause = error.source()) out += ": " + cause->message();
  return out;
}

}  // namespace kiv_nxr_common::sdk_error_display
