#pragma once
// How far the server's clock is ahead of ours, measured from each response's "date" header and
// kept for the rest of the call (the request-info header's time-to-live uses it).

#include <chrono>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_runtime::service_clock_skew {

// Server time minus receive time, never negative. A bag item of the per-call layer.
class ServiceClockSkew {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<ServiceClockSkew>;
  // A negative value is taken as zero.
  explicit ServiceClockSkew(std::chrono::nanoseconds inner)
      : inner_(inner < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : inner) {}
  std::chrono::nanoseconds inner() const { return inner_; }
  // ServiceClockSkew { inner: 90.25s }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ServiceClockSkew").field("inner", inner_).finish();
  }
  bool operator==(const ServiceClockSkew&) const = default;

 private:
  std::chrono::nanoseconds inner_;
};

// The skew of a server time against the receive time, both in seconds as 64-bit floating
// point: 0 when the server is behind, the largest duration when the difference does not fit.
std::chrono::nanoseconds skew_between(double server_secs, double received_secs);

class ServiceClockSkewInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("ServiceClockSkewInterceptor"); }
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }

  // Needs a time source ("a time source is required (service clock skew)"); a missing or
  // unreadable "date" is logged at trace level and stores nothing.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_deserialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;
};

}  // namespace nxr_runtime::service_clock_skew
