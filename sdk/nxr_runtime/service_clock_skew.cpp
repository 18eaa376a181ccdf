/*
 * Measures how far the server's clock is ahead of ours, from the date header of a response, and
 * stores the result in the bag, where the request-info interceptor reads it for a later attempt's
 * ttl. A missing time source fails the hook, but a missing or unreadable date is only traced and
 * stores nothing.
 */
#include "nxr_runtime/service_clock_skew.hpp"

#include <cmath>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_runtime::service_clock_skew {

namespace {
constexpr std::string_view log_target = "nxr_runtime::service_clock_skew";
}

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;
using nxr_trelk_types::date_time::DateTime;

// A clock 90 s ahead gives 90 s; one that is behind gives zero, so the skew can lengthen a ttl but
// not shorten it.
std::chrono::nanoseconds skew_between(double server_secs, double received_secs) {
  const double skew = server_secs - received_secs;
  if (!(skew > 0)) return std::chrono::nanoseconds::zero();  // behind, equal or NaN
  const double nanos = std::round(skew * 1e9);
  // A date past the year 2262 ahead of us: the duration saturates instead of overflowing.
  if (nanos >= 9.2e18) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

interceptors::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(
    interceptors::BeforeDeserializationInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  const auto time_source = components.time_source();
  if (!time_source) return std::unexpected(::base::BoxError::msg("a time source is required (service clock skew)"));
  // The local time is taken before the date is parsed, so parsing does not count as skew.
  const auto received = DateTime::from_system_time(time_source->now());
  const auto& response = context.response();
  const auto date = response.headers().get("date");
  if (!date) {
    KIV_TRACE(
        "failed to calculate clock skew of service from response: Response from server does not include a `date` "
        "header. Ignoring this error...");
    return {};
  }
  auto server = DateTime::from_str(*date, nxr_trelk_types::date_time::TimestampFormat::HttpDate);
  if (!server) {
    KIV_TRACE("failed to calculate clock skew of service from response: {}. Ignoring this error...",
              server.error().to_string());
    return {};
  }
  // Reached only with a parsed date. A skew of zero is stored too, and that is enough for a ttl to
  // be sent.
  bag.interceptor_state().store_put(ServiceClockSkew(skew_between(server->as_secs_f64(), received.as_secs_f64())));
  return {};
}

}  // namespace nxr_runtime::service_clock_skew
