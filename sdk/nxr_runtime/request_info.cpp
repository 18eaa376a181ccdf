/*
 * Builds the orv-sdk-request header just before an attempt is transmitted, from what the config
 * bag and the time source hold at that moment. The hook collects pairs in the order ttl, attempt,
 * max, joins them into one text and puts that on the request. The ttl needs the clock skew that
 * ServiceClockSkewInterceptor stores from a response, so a call that starts without a skew sends
 * its first attempt without a ttl.
 */
#include "nxr_runtime/request_info.hpp"

#include <cstdint>
#include <limits>

#include "nxr_runtime/service_clock_skew.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_runtime::request_info {

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;
using nxr_trelk_runtime_api::http::headers::HeaderValue;
using nxr_trelk_types::date_time::DateTime;

std::expected<HeaderValue, ::base::BoxError> RequestPairs::to_header_value() const {
  std::string text;
  for (const auto& [key, value] : pairs_) {
    // Each pair adds at least its '=', so the text is empty only before the first pair.
    if (!text.empty()) text += "; ";
    text += key;
    text += '=';
    text += value;
  }
  auto header = HeaderValue::from_text(std::move(text));
  if (!header) return std::unexpected(::base::BoxError(std::move(header).error()));
  return std::move(*header);
}

std::optional<std::string> ttl_text(nxr_trelk_async::time::SystemTime now, std::chrono::nanoseconds read_timeout,
                                    std::chrono::nanoseconds skew) {
  // Summed in 128 bits because three 64-bit counts can overflow 64 bits; the range check below
  // then sees the true sum.
  const __int128 nanos =
      static_cast<__int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) +
      read_timeout.count() + skew.count();
  // The wall clock's own range (nanoseconds since 1970 in 64 bits, up to the year 2262).
  if (nanos > std::numeric_limits<std::int64_t>::max() || nanos < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  auto point = DateTime::from_nanos(nanos);
  if (!point) return std::nullopt;
  // The cut comes after the addition, so fractions still carry: 03:04:05 + 3.5 s + 10.6 s is
  // 03:04:19.1 and gives 030419, not 030418.
  point->set_subsec_nanos(0);
  auto text = point->fmt(nxr_trelk_types::date_time::TimestampFormat::DateTime);
  if (!text) return std::nullopt;
  std::string compact;
  for (char c : *text) {
    if (c != '-' && c != ':') compact += c;
  }
  return compact;
}

interceptors::HookResult RequestInfoInterceptor::modify_before_transmit(
    interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  const auto time_source = components.time_source();
  // Fails even when no ttl would be sent, and before the request's headers are touched.
  if (!time_source) return std::unexpected(::base::BoxError::msg("A timesource must be provided"));

  RequestPairs pairs;
  const auto* timeouts = bag.load<nxr_trelk_types::timeout::TimeoutConfig>();
  const auto* skew = bag.load<service_clock_skew::ServiceClockSkew>();
  if (timeouts != nullptr && skew != nullptr) {
    if (const auto read_timeout = timeouts->read_timeout()) {
      // The clock is read anew for each attempt. A ttl that cannot be represented is dropped, and
      // the other pairs are still sent.
      if (auto ttl = ttl_text(time_source->now(), std::chrono::duration_cast<std::chrono::nanoseconds>(*read_timeout),
                              skew->inner())) {
        pairs.add_pair("ttl", std::move(*ttl));
      }
    }
  }
  const auto* attempts = bag.load<nxr_trelk_runtime_api::client::retries::RequestAttempts>();
  pairs.add_pair("attempt", std::to_string(attempts != nullptr ? attempts->attempts() : 0));
  if (const auto* retry = bag.load<nxr_trelk_types::retry::RetryConfig>()) {
    pairs.add_pair("max", std::to_string(retry->max_attempts()));
  }

  auto& request = context.request_mut();
  auto value = pairs.to_header_value();
  if (!value) return std::unexpected(std::move(value).error());
  if (auto r = request.headers_mut().insert("orv-sdk-request", std::move(*value)); !r) {
    return std::unexpected(::base::BoxError(std::move(r).error()));
  }
  return {};
}

}  // namespace nxr_runtime::request_info
