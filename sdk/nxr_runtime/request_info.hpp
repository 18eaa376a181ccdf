#pragma once
// The "orv-sdk-request" header of every attempt: "ttl=20250102T030405Z; attempt=2; max=3".
// The time-to-live appears once the server's clock skew is known and the call has a read
// timeout; the maximum when the call has a retry configuration.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_runtime::request_info {

// Ordered (key, value) pairs of the header.
class RequestPairs {
 public:
  RequestPairs& add_pair(std::string key, std::string value) {
    pairs_.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  // "k=v; k2=v2" as a header value; a control byte other than tab is an invalid header value.
  std::expected<nxr_trelk_runtime_api::http::headers::HeaderValue, ::base::BoxError> to_header_value() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// now + (read timeout + skew), whole seconds, as "YYYYMMDDTHHMMSSZ"; none when that point is
// beyond the representable time.
std::optional<std::string> ttl_text(nxr_trelk_async::time::SystemTime now, std::chrono::nanoseconds read_timeout,
                                    std::chrono::nanoseconds skew);

class RequestInfoInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("RequestInfoInterceptor"); }
  std::string_view name() const override { return "RequestInfoInterceptor"; }

  // Needs a time source ("A timesource must be provided"); replaces any earlier value.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_transmit(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;
};

}  // namespace nxr_runtime::request_info
