#pragma once
// The pages' usage events: of the tracked events only a completion insertion is forwarded, and
// page views of the dashboard by their route. Like every reply that follows a usage event (the
// log-ins' and set-profile's too), these wait for the event's hand-off for at most
// kiv_telemetry::SEND_WAIT_LIMIT and never for the telemetry client or the network.

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::telemetry {

// The properties, then the members of `json_blob` over them; "autocomplete-insert" with a
// string "rootCommand" sends the completion-inserted event (with "terminal" and "shell" when
// they are strings). `success`, also when nothing was sent.
base::awaitable<RequestResult> handle_track_request(::kiv::TelemetryTrackRequest request);

// A string "pathname" in `json_blob` sends the page-viewed event with it as the route.
// `success`, also when nothing was sent.
base::awaitable<RequestResult> handle_page_request(::kiv::TelemetryPageRequest request);

}  // namespace kiv_desktop_api::requests::telemetry
