#pragma once
// Connection poisoning: each attempt's request carries a capture slot in which the HTTP
// connector publishes the connection it used; when the attempt ends in a transient error (no
// server-given delay) and the retry settings reconnect on such errors, that connection is
// marked so the pool closes it instead of handing it out again.

#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

namespace nxr_trelk_runtime::client::http::connection_poisoning {

inline constexpr std::string_view log_target = "nxr_trelk_runtime::client::http::connection_poisoning";

class ConnectionPoisoningInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  using ConfigBag = nxr_trelk_types::config_bag::ConfigBag;
  using RuntimeComponents = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

  void fmt_debug(base::DebugFormatter& f) const override { f.write("ConnectionPoisoningInterceptor"); }
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }

  HookResult modify_before_transmit(nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
                                    const RuntimeComponents& components, ConfigBag& bag) const override;
  HookResult read_after_deserialization(
      nxr_trelk_runtime_api::client::interceptors::AfterDeserializationInterceptorContextRef context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

}  // namespace nxr_trelk_runtime::client::http::connection_poisoning
