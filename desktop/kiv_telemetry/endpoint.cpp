/*
 * Answers every endpoint request of the metrics client with the one URL given at construction; the
 * request parameters are ignored and the result is ready at once.
 */
#include "kiv_telemetry/endpoint.hpp"

#include <expected>
#include <string>

#include "base/log.hpp"

namespace kiv_telemetry::endpoint {

namespace {
constexpr std::string_view log_target = "kiv_telemetry::endpoint";
}  // namespace

orvn_fennick_telemetry_client::config::endpoint::EndpointFuture StaticEndpoint::resolve_endpoint(
    const orvn_fennick_telemetry_client::config::endpoint::Params&) const {
  using orvn_fennick_telemetry_client::config::endpoint::Endpoint;
  // The URL is always set, so the endpoint always builds.
  auto built = Endpoint::builder().url(url_).build();
  // Logged before the return, which moves the endpoint out of `built`.
  KIV_INFO({{"endpoint", base::debug_string(*built)}}, "Resolving endpoint");
  return orvn_fennick_telemetry_client::config::endpoint::EndpointFuture(
      std::expected<Endpoint, base::BoxError>(std::move(*built)));
}

}  // namespace kiv_telemetry::endpoint
