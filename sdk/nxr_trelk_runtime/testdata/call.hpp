#pragma once
// A call's pieces for interceptor tests: a context holding a request and a response, minimal
// runtime components with (or without) the manual time's sleep and time source, and a bag.

#include <optional>
#include <string>

#include "nxr_trelk_runtime/testdata/channel_body.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace nxr_trelk_runtime::testdata {

using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;

inline RuntimeComponents components(const ManualTime& time, bool with_sleep = true, bool with_time_source = true) {
  auto b = nxr_trelk_runtime_api::testdata::complete("test");
  if (with_sleep) b.set_sleep_impl(std::optional(time.sleep_impl));
  if (with_time_source) b.set_time_source(std::optional(time.time_source));
  return *std::move(b).build();
}

inline InterceptorContext context_with_request(nxr_trelk_runtime_api::http::Request request) {
  InterceptorContext ctx(Input::erase(std::string("input")));
  ctx.set_request(std::move(request));
  return ctx;
}

inline nxr_trelk_runtime_api::http::Response response(SdkBody body) {
  return nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                               std::move(body));
}

// Reads a body to its end: the data, or the first error's text after "error: ".
inline std::string read_all(SdkBody& body) {
  std::string out;
  while (auto chunk = base::block_on(body.next())) {
    if (!*chunk) return out + "error: " + chunk->error().message();
    out += std::string((*chunk)->view());
  }
  return out;
}

}  // namespace nxr_trelk_runtime::testdata
