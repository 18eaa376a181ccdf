#include "orvn_fennick_telemetry_client/types.hpp"

namespace orvn_fennick_telemetry_client::types {

void MetadataEntry::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("MetadataEntry").field("key", key).field("value", value).finish();
}

std::expected<MetricDatum, BuildError> MetricDatum::Builder::build() const {
  if (!metric_name_) {
    return std::unexpected(
        BuildError::missing_field("metric_name", "metric_name was not specified but it is required when building MetricDatum"));
  }
  if (!unit_) {
    return std::unexpected(BuildError::missing_field("unit", "unit was not specified but it is required when building MetricDatum"));
  }
  return MetricDatum{*metric_name_, epoch_timestamp_.value_or(0), *unit_, value_.value_or(0.0),
                     metadata_,    passive_.value_or(false)};
}

void MetricDatum::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("MetricDatum")
      .field("metric_name", metric_name)
      .field("epoch_timestamp", epoch_timestamp)
      .field("unit", unit)
      .field("value", value)
      .field("metadata", metadata)
      .field("passive", passive)
      .finish();
}

}  // namespace orvn_fennick_telemetry_client::types
