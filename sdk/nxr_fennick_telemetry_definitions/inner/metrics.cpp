#include "nxr_fennick_telemetry_definitions/inner/metrics.hpp"

#include <vector>

namespace nxr_fennick_telemetry_definitions::inner::metrics {

using orvn_fennick_telemetry_client::types::MetadataEntry;
using orvn_fennick_telemetry_client::types::Unit;

std::int64_t epoch_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

namespace {

template <class V>
MetadataEntry entry(const std::optional<V>& field) {
  return MetadataEntry{std::string(V::KEY), field ? field->to_string() : std::string()};
}

MetricDatum datum(std::string_view name, bool passive, const std::optional<std::chrono::system_clock::time_point>& time,
                  std::optional<double> value, std::vector<MetadataEntry> metadata) {
  MetricDatum d;
  d.metric_name = std::string(name);
  d.epoch_timestamp = epoch_millis(time.value_or(std::chrono::system_clock::now()));
  d.unit = Unit(Unit::Kind::None);
  d.value = value.value_or(1.0);
  d.metadata = std::move(metadata);
  d.passive = passive;
  return d;
}

}  // namespace

#define NXR_FENNICK_RECORD_ENTRY(Type, field) metadata.push_back(entry(field));
#define NXR_FENNICK_DEFINE_INTO(Name, metric_name, passive, KEYS)              \
  MetricDatum Name::into_metric_datum() && {                                   \
    std::vector<MetadataEntry> metadata;                                       \
    metadata.reserve(KEY_COUNT);                                               \
    KEYS(NXR_FENNICK_RECORD_ENTRY)                                             \
    return datum(METRIC_NAME, PASSIVE, create_time, value, std::move(metadata)); \
  }
NXR_FENNICK_METRICS(NXR_FENNICK_DEFINE_INTO)
#undef NXR_FENNICK_DEFINE_INTO
#undef NXR_FENNICK_RECORD_ENTRY

}  // namespace nxr_fennick_telemetry_definitions::inner::metrics
