#pragma once
// The pages' additions to the usage counters of the most recent terminal session's command line.

#include "kiv_desktop/request/mod.hpp"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_desktop::request::telemetry {

// Adds the increment's amount (1 when absent, wrapping) to "num_popups" or "num_insertions" of
// the most recent live session's current metrics, under the registry lock. Without a session,
// an increment or current metrics nothing changes and the field is not looked at.
RequestResult handle_aggregate_session_metric_action_request(const ::kiv::AggregateSessionMetricActionRequest& request,
                                                             kiv_remote_ipc::kivterm::KivtermState& state);

}  // namespace kiv_desktop::request::telemetry
