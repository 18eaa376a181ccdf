#pragma once
// The endpoint resolver of the telemetry metrics client: one fixed URL, whatever the call.
//
//   builder.endpoint_resolver(std::make_shared<const StaticEndpoint>(stage.endpoint));

#include <string>

#include "base/debug.hpp"
#include "orvn_fennick_telemetry_client/config/endpoint.hpp"

namespace kiv_telemetry::endpoint {

class StaticEndpoint final : public orvn_fennick_telemetry_client::config::endpoint::ResolveEndpoint {
 public:
  explicit StaticEndpoint(std::string url) : url_(std::move(url)) {}
  // StaticEndpoint("https://...")
  void fmt_debug(::base::DebugFormatter& f) const override { f.debug_tuple("StaticEndpoint").field(url_).finish(); }
  // The held URL with no headers or properties, already complete; logs "Resolving endpoint" at
  // info level with the endpoint's debug form.
  orvn_fennick_telemetry_client::config::endpoint::EndpointFuture resolve_endpoint(
      const orvn_fennick_telemetry_client::config::endpoint::Params& params) const override;

 private:
  std::string url_;
};

}  // namespace kiv_telemetry::endpoint
