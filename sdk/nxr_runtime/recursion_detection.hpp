#pragma once
// Passes the trace id of a serverless function on to its outgoing requests as "x-orvn-trace-id",
// so the service can recognise calls that loop back into the function. Outside such a function
// (both "NXR_TOVIRA_FUNCTION_NAME" and "_X_ORVN_TRACE_ID" set) it does nothing.

#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_runtime::recursion_detection {

using nxr_types::os_shim_internal::Env;

// Control bytes (0x00-0x1F, 0x7F) and non-ASCII bytes as "%XX" (upper-case digits).
std::string encode_header(std::string_view value);

class RecursionDetectionInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  // The process environment.
  RecursionDetectionInterceptor() = default;
  // A fixed set of variables (tests).
  explicit RecursionDetectionInterceptor(Env env) : env_(std::move(env)) {}

  // RecursionDetectionInterceptor { env: Env(Real) }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("RecursionDetectionInterceptor").field("env", env_).finish();
  }
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }

  // Every attempt: keeps an existing "x-orvn-trace-id", otherwise sets the encoded trace id.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_signing(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;

 private:
  Env env_;
};

}  // namespace nxr_runtime::recursion_detection
