#pragma once
// The 18 metric records: each has `create_time`, `value` and one optional field per metadata
// key, and turns into exactly one data point with `into_metric_datum` (every key in record
// order, an absent field sent as the empty text; the time in milliseconds, now when unset; the
// value 1.0 when unset; unit None).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "nxr_fennick_telemetry_definitions/inner/tables.hpp"
#include "nxr_fennick_telemetry_definitions/inner/types.hpp"
#include "orvn_fennick_telemetry_client/types.hpp"

namespace nxr_fennick_telemetry_definitions::inner::metrics {

using orvn_fennick_telemetry_client::types::MetricDatum;

#define NXR_FENNICK_RECORD_FIELD(Type, field) std::optional<types::Type> field;
#define NXR_FENNICK_RECORD_COUNT(Type, field) +1
#define NXR_FENNICK_DEFINE_RECORD(Name, metric_name, passive, KEYS)                  \
  struct Name {                                                                       \
    static constexpr std::string_view METRIC_NAME = metric_name;                     \
    static constexpr bool PASSIVE = passive;                                          \
    static constexpr std::size_t KEY_COUNT = 0 KEYS(NXR_FENNICK_RECORD_COUNT);        \
    std::optional<std::chrono::system_clock::time_point> create_time;                 \
    std::optional<double> value;                                                      \
    KEYS(NXR_FENNICK_RECORD_FIELD)                                                    \
    MetricDatum into_metric_datum() &&;                                               \
  };
NXR_FENNICK_METRICS(NXR_FENNICK_DEFINE_RECORD)
#undef NXR_FENNICK_DEFINE_RECORD
#undef NXR_FENNICK_RECORD_COUNT
#undef NXR_FENNICK_RECORD_FIELD

// Whole milliseconds since the epoch, the sub-millisecond part dropped (towards the past).
std::int64_t epoch_millis(std::chrono::system_clock::time_point t);

}  // namespace nxr_fennick_telemetry_definitions::inner::metrics
