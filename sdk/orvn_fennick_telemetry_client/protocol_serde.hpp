#pragma once
// The JSON writers of the telemetry metrics service's request body.

#include <string>

#include "nxr_trelk_json/serialize.hpp"
#include "orvn_fennick_telemetry_client/operation/post_metrics.hpp"
#include "orvn_fennick_telemetry_client/types.hpp"

namespace orvn_fennick_telemetry_client::protocol_serde {

// "MetricName", "EpochTimestamp", "Unit", "Value", then "Metadata" when the list is set (also
// empty) and "Passive": true only when the flag is set.
void ser_metric_datum(nxr_trelk_json::serialize::JsonObjectWriter& object, const types::MetricDatum& datum);
// "Key" then "Value", each when set.
void ser_metadata_entry(nxr_trelk_json::serialize::JsonObjectWriter& object, const types::MetadataEntry& entry);
// The whole body: the set members in the order NXRProduct, NXRProductVersion, ClientID,
// MetricData, OS, OSArchitecture, OSVersion, ParentProduct, ParentProductVersion; `{}` when none is.
std::string ser_post_metrics_input(const operation::post_metrics::PostMetricsInput& input);

}  // namespace orvn_fennick_telemetry_client::protocol_serde
