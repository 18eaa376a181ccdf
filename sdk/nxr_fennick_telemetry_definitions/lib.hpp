#pragma once
// The metric definitions of the program: `inner::types` (one value type per metadata key),
// `inner::metrics` (the 18 records) and the interface every record offers.
//
//   inner::metrics::SayloomterminalUserLoggedIn m;
//   m.credential_start_url = inner::types::CredentialStartUrl("https://start");
//   MetricDatum d = std::move(m).into_metric_datum();

#include <concepts>

#include "nxr_fennick_telemetry_definitions/inner/metrics.hpp"
#include "orvn_fennick_telemetry_client/types.hpp"

namespace nxr_fennick_telemetry_definitions {

// A record that turns, consumed, into exactly one data point; it cannot fail.
template <class T>
concept IntoMetricDatum = requires(T&& record) {
  { std::move(record).into_metric_datum() } -> std::same_as<orvn_fennick_telemetry_client::types::MetricDatum>;
};

#define NXR_FENNICK_CHECK_RECORD(Name, metric_name, passive, KEYS) static_assert(IntoMetricDatum<inner::metrics::Name>);
NXR_FENNICK_METRICS(NXR_FENNICK_CHECK_RECORD)
#undef NXR_FENNICK_CHECK_RECORD

}  // namespace nxr_fennick_telemetry_definitions
