#include "kiv_desktop/request/telemetry.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kiv_desktop::request::telemetry {

RequestResult handle_aggregate_session_metric_action_request(const ::kiv::AggregateSessionMetricActionRequest& request,
                                                             kiv_remote_ipc::kivterm::KivtermState& state) {
  std::optional<std::string> unknown;
  state.with_most_recent([&](kiv_remote_ipc::kivterm::KivtermSession& session) {
    if (!request.has_increment() || !session.current_session_metrics) return;
    const auto& increment = request.increment();
    auto& metrics = *session.current_session_metrics;
    std::int64_t* counter = increment.field() == "num_popups"       ? &metrics.num_popups
                            : increment.field() == "num_insertions" ? &metrics.num_insertions
                                                                    : nullptr;
    if (counter == nullptr) {
      unknown = increment.field();
      return;
    }
    const std::int64_t amount = increment.has_amount() ? increment.amount() : 1;
    // Wrapping addition, done on the unsigned values (signed overflow would be undefined).
    *counter = static_cast<std::int64_t>(static_cast<std::uint64_t>(*counter) + static_cast<std::uint64_t>(amount));
  });
  if (unknown) return request_error("Unknown field: " + *unknown);
  return kiv_desktop_api::requests::RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::telemetry
