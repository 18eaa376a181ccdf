#include "kiv_api_client/clients/shared.hpp"

#include <chrono>

#include "base/log.hpp"
#include "kiv_settings/settings.hpp"

namespace kiv_api_client::clients::shared {

namespace {
constexpr std::string_view log_target = "kiv_api_client::clients::shared";
constexpr std::chrono::seconds kDefaultTimeout{300};
}  // namespace

nxr_trelk_types::timeout::TimeoutConfig timeout_config() {
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  auto ms = kiv_settings::settings::get_int("api.timeout");
  if (ms && *ms && **ms >= 0) {
    // A count too large for the clock's nanoseconds waits as long as the clock can.
    constexpr std::int64_t kMaxMs = std::chrono::nanoseconds::max().count() / 1'000'000;
    timeout = **ms > kMaxMs ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(std::chrono::milliseconds(**ms));
    if (**ms == 0) KIV_WARN("The setting \"api.timeout\" is 0: every request of the completion service times out at once");
  }
  return nxr_trelk_types::timeout::TimeoutConfig::builder()
      .connect_timeout(timeout)
      .read_timeout(timeout)
      .operation_timeout(timeout)
      .operation_attempt_timeout(timeout)
      .build();
}

}  // namespace kiv_api_client::clients::shared
