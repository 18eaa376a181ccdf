// One page request through the API's spine: a ping's base64 text decoded (strict base64, then
// the envelope), dispatched by api_request on the runtime (a ping never waits, so it is answered
// in place, outside the time limit's task group), and the reply encoded back to base64; beside
// the bare work of libprotobuf on the same envelope (parse, serialise the reply, base64 both
// ways), which is the floor any dispatcher sits on.

#include <benchmark/benchmark.h>

#include "base/base64.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop_api/handler.hpp"

namespace {

using kiv_desktop_api::handler::Wrapped;
using kiv_desktop_api::requests::RequestResult;

class BenchContext final : public kiv_desktop_api::handler::Context {
 public:
  kiv_os_shim::ContextArc context_arc() const override { return os_; }
  void set_raw(kiv_desktop_api::kv::Bytes k, kiv_desktop_api::kv::Bytes v) override { kv_->set_raw(std::move(k), std::move(v)); }
  std::optional<kiv_desktop_api::kv::Bytes> get_raw(std::span<const std::uint8_t> k) const override { return kv_->get_raw(k); }
  bool remove_raw(std::span<const std::uint8_t> k) override { return kv_->remove_raw(k); }

 private:
  kiv_os_shim::ContextArc os_ = kiv_os_shim::Context::create();
  kiv_desktop_api::kv::DashKVStoreHandle kv_ = kiv_desktop_api::kv::DashKVStore::create();
};

// A ping never reaches the host.
class NoHost final : public kiv_desktop_api::handler::EventHandler {
  using R = base::awaitable<RequestResult>;
  static R none() { co_return kiv_desktop_api::requests::RequestResultImpl::success(); }

 public:
  R notification(Wrapped<::kiv::NotificationRequest>) override { return none(); }
  R insert_text(Wrapped<::kiv::InsertTextRequest>) override { return none(); }
  R aggregate_session_metric_action(Wrapped<::kiv::AggregateSessionMetricActionRequest>) override { return none(); }
  R position_window(Wrapped<::kiv::PositionWindowRequest>) override { return none(); }
  R window_focus(Wrapped<::kiv::WindowFocusRequest>) override { return none(); }
  R drag_window(Wrapped<::kiv::DragWindowRequest>) override { return none(); }
  R onboarding(Wrapped<::kiv::OnboardingRequest>) override { return none(); }
  R run_process(Wrapped<::kiv::RunProcessRequest>) override { return none(); }
  R update_application_properties(Wrapped<::kiv::UpdateApplicationPropertiesRequest>) override { return none(); }
  base::awaitable<void> user_logged_in_callback(kiv_desktop_api::handler::Context&) override { co_return; }
  R user_logout(Wrapped<::kiv::UserLogoutRequest>) override { return none(); }
};

std::string ping_text() {
  ::kiv::ClientOriginatedMessage m;
  m.set_id(1234567);
  m.mutable_ping_request();
  return base::base64::encode(m.SerializeAsString());
}

void BM_PingThroughApiRequest(benchmark::State& state) {
  const std::string text = ping_text();
  BenchContext context;
  NoHost host;
  for (auto _ : state) {
    auto request = kiv_desktop_api::handler::request_from_b64(text);
    auto reply = base::block_on(kiv_desktop_api::handler::api_request(context, host, std::move(*request)));
    auto out = kiv_desktop_api::handler::response_to_b64(*reply);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingThroughApiRequest)->UseRealTime();

// The same work with the dispatcher's coroutine awaited inside one task, a thousand requests per
// iteration: what the road costs without the hop onto the runtime that each request's own task
// takes.
void BM_PingThroughApiRequestInOneTask(benchmark::State& state) {
  const std::string text = ping_text();
  BenchContext context;
  NoHost host;
  constexpr int kBatch = 1000;
  auto run = [&]() -> base::awaitable<void> {
    for (int i = 0; i < kBatch; ++i) {
      auto request = kiv_desktop_api::handler::request_from_b64(text);
      auto reply = co_await kiv_desktop_api::handler::api_request(context, host, std::move(*request));
      auto out = kiv_desktop_api::handler::response_to_b64(*reply);
      benchmark::DoNotOptimize(out);
    }
  };
  for (auto _ : state) base::block_on(run());
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PingThroughApiRequestInOneTask)->UseRealTime();

// The anchor: libprotobuf parse, a reply built and serialised, base64 both ways.
void BM_BareProtobufRoundTrip(benchmark::State& state) {
  const std::string text = ping_text();
  for (auto _ : state) {
    auto bytes = base::base64::decode(text);
    ::kiv::ClientOriginatedMessage m;
    m.ParseFromString(*bytes);
    ::kiv::ServerOriginatedMessage reply;
    reply.set_id(m.id());
    reply.mutable_ping_response();
    auto out = base::base64::encode(reply.SerializeAsString());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareProtobufRoundTrip);

}  // namespace

BENCHMARK_MAIN();
