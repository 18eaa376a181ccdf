#include "orvn_fennick_telemetry_client/protocol_serde.hpp"

namespace orvn_fennick_telemetry_client::protocol_serde {

using nxr_trelk_json::serialize::JsonObjectWriter;
using nxr_trelk_types::Number;

void ser_metadata_entry(JsonObjectWriter& object, const types::MetadataEntry& entry) {
  if (entry.key) object.key("Key").string(*entry.key);
  if (entry.value) object.key("Value").string(*entry.value);
}

void ser_metric_datum(JsonObjectWriter& object, const types::MetricDatum& datum) {
  object.key("MetricName").string(datum.metric_name);
  object.key("EpochTimestamp")
      .number(datum.epoch_timestamp < 0 ? Number::neg_int(datum.epoch_timestamp)
                                        : Number::pos_int(static_cast<std::uint64_t>(datum.epoch_timestamp)));
  object.key("Unit").string(datum.unit.as_str());
  object.key("Value").number(Number::float_(datum.value));
  if (datum.metadata) {
    auto list = object.key("Metadata").start_array();
    for (const auto& entry : *datum.metadata) {
      auto item = list.value().start_object();
      ser_metadata_entry(item, entry);
      item.finish();
    }
    list.finish();
  }
  if (datum.passive) object.key("Passive").boolean(true);
}

std::string ser_post_metrics_input(const operation::post_metrics::PostMetricsInput& input) {
  std::string body;
  JsonObjectWriter object(body);
  if (input.nxr_product) object.key("NXRProduct").string(input.nxr_product->as_str());
  if (input.nxr_product_version) object.key("NXRProductVersion").string(*input.nxr_product_version);
  if (input.client_id) object.key("ClientID").string(*input.client_id);
  if (input.metric_data) {
    auto list = object.key("MetricData").start_array();
    for (const auto& datum : *input.metric_data) {
      auto item = list.value().start_object();
      ser_metric_datum(item, datum);
      item.finish();
    }
    list.finish();
  }
  if (input.os) object.key("OS").string(*input.os);
  if (input.os_architecture) object.key("OSArchitecture").string(*input.os_architecture);
  if (input.os_version) object.key("OSVersion").string(*input.os_version);
  if (input.parent_product) object.key("ParentProduct").string(*input.parent_product);
  if (input.parent_product_version) object.key("ParentProductVersion").string(*input.parent_product_version);
  object.finish();
  return body;
}

}  // namespace orvn_fennick_telemetry_client::protocol_serde
