#pragma once
// The telemetry metrics client: a shared handle to its Config and client plugins, and the fluent
// start of PostMetrics.
//
//   auto client = Client::from_conf(config::Builder()...build());
//   auto sent = co_await client.post_metrics().metric_data(std::move(datum)).send();

#include "orvn_fennick_telemetry_client/config.hpp"
#include "orvn_fennick_telemetry_client/operation/post_metrics.hpp"

namespace orvn_fennick_telemetry_client::client {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
 public:
  explicit Client(BasicClient base) : BasicClient(std::move(base)) {}
  // An invalid configuration (no behaviour version among others) is a programming error:
  // std::logic_error with "Invalid client configuration: …".
  static Client from_conf(const config::Config& conf) { return Client(BasicClient::from_conf(conf)); }

  operation::post_metrics::PostMetricsFluentBuilder post_metrics() const {
    return operation::post_metrics::PostMetricsFluentBuilder(handle());
  }
};

}  // namespace orvn_fennick_telemetry_client::client
