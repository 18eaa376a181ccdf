#pragma once
// Shared pieces of the standard-header and loopback tests: a fixed wall clock, one scripted call
// through the orchestrator with the interceptors and bag items a test adds, and the text
// operation that the loopback tests send to a python3 server.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"

namespace nxr_runtime::testdata {

class FixedTime final : public nxr_trelk_async::time::TimeSource {
 public:
  explicit FixedTime(nxr_trelk_async::time::SystemTime at) : at_(at) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("FixedTime"); }
  nxr_trelk_async::time::SystemTime now() const override { return at_; }

 private:
  nxr_trelk_async::time::SystemTime at_;
};

struct ScriptedOutcome {
  nxr_trelk_runtime_api::client::interceptors::context::CallResult result;
  std::vector<nxr_trelk_runtime::testdata::operation::SeenRequest> seen;
};

// One call answered by `replies` (one retry allowed per extra reply), after `setup` has added
// interceptors, components and bag items.
inline ScriptedOutcome scripted_call(std::vector<nxr_trelk_runtime::testdata::operation::Step> replies,
                                     const std::function<void(nxr_trelk_runtime::testdata::operation::Operation&)>& setup) {
  nxr_trelk_runtime::testdata::operation::Operation op;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    op.strategy->retries.push_back(nxr_trelk_runtime_api::client::retries::ShouldAttempt::yes());
  }
  op.connector->script(std::move(replies));
  setup(op);
  auto plugins = op.plugins();
  auto result = ::base::block_on(nxr_trelk_runtime::client::orchestrator::invoke(
      "svc", "Op", nxr_trelk_runtime_api::client::interceptors::context::Input::erase(std::string("{}")), plugins));
  std::lock_guard lock(op.connector->mutex);
  return ScriptedOutcome{std::move(result), op.connector->seen};
}

// The values of one header in a seen request, in order.
inline std::vector<std::string> values_of(const nxr_trelk_runtime::testdata::operation::SeenRequest& seen,
                                          std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : seen.headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

// A response that was not 200, as the loopback operation's error.
struct Failure {
  std::uint16_t status;
  std::string message() const { return "failure " + std::to_string(status); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Failure").field("status", status).finish(); }
};

// The body as a POST to "/" in JSON 1.0 for "Svc.Op".
inline nxr_trelk_runtime::client::orchestrator::operation::FnSerializer<std::string>::Fn post_serializer() {
  using nxr_trelk_runtime::client::orchestrator::operation::Request;
  return [](std::string body) -> std::expected<Request, ::base::BoxError> {
    Request request{nxr_trelk_types::body::SdkBody(std::move(body))};
    request.set_method(nxr_trelk_runtime_api::http::Method::POST);
    (void)request.set_uri(std::string_view("/"));
    (void)request.headers_mut().insert("content-type", "application/x-orv-json-1.0");
    (void)request.headers_mut().insert("x-orv-target", "Svc.Op");
    return request;
  };
}

// A 200's body as text; any other status is a Failure.
inline nxr_trelk_runtime::client::orchestrator::operation::FnDeserializer<std::string, Failure>::Fn text_deserializer() {
  using nxr_trelk_runtime::client::orchestrator::operation::OrchestratorError;
  using nxr_trelk_runtime::client::orchestrator::operation::Response;
  return [](const Response& r) -> std::expected<std::string, OrchestratorError<Failure>> {
    if (r.status().as_u16() != 200) return std::unexpected(OrchestratorError<Failure>::operation(Failure{r.status().as_u16()}));
    return std::string(r.body().bytes().value_or(""));
  };
}

}  // namespace nxr_runtime::testdata
