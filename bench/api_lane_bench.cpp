// A page's dry-run placement of the popup through the ordered lane to its reply, beside a ping
// on the same road: the request enters as the popup's `Api` event on the real event loop, goes
// through the API channel and the decode task (the placement then through the ordered task and
// the host, which asks the real popup window for its geometry on the main thread), and ends when
// the reply's `Emit` reaches the loop again. Each iteration is one request; p50 and p99 of the
// round trips are reported as counters (microseconds).
//
// The event loop runs on the main thread, the benchmarks on a thread of their own. Needs a
// display; without one the program runs itself again under xvfb-run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/webview/loop_handler.hpp"
#include "kiv_desktop/webview/mod.hpp"

namespace {

using kiv_desktop::event::Event;
using kiv_desktop::event::WindowEvent;
using kiv_desktop::webview::window_id::AUTOCOMPLETE_ID;
using kiv_desktop::webview::window_id::DASHBOARD_ID;

// What the benchmark thread needs of the loop: its proxy, and the ids of the replies the loop
// has delivered to the popup.
struct Road {
  std::optional<kiv_desktop::event::Proxy> proxy;
  std::pair<base::mpsc::Sender<int64_t>, base::mpsc::Receiver<int64_t>> replies = base::mpsc::unbounded<int64_t>();
  std::atomic<int64_t> next_id{1};
};

Road& road() {
  static Road r;
  return r;
}

std::string placement(int64_t id) {
  ::kiv::ClientOriginatedMessage m;
  m.set_id(id);
  auto* p = m.mutable_position_window_request();
  p->mutable_size()->set_width(300);
  p->mutable_size()->set_height(140);
  p->mutable_anchor()->set_x(10);
  p->mutable_anchor()->set_y(20);
  p->set_dryrun(true);
  return base::base64::encode(m.SerializeAsString());
}

std::string ping(int64_t id) {
  ::kiv::ClientOriginatedMessage m;
  m.set_id(id);
  m.mutable_ping_request();
  return base::base64::encode(m.SerializeAsString());
}

// One request posted by the popup's page, waited for to its reply.
void round_trip(std::string (*make)(int64_t)) {
  auto& r = road();
  const int64_t id = r.next_id++;
  (void)r.proxy->send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Api{make(id)}));
  while (true) {
    auto got = r.replies.second.blocking_recv_for(std::chrono::seconds(20));
    if (!got) std::abort();  // the road is broken: no figure would mean anything
    if (*got == id) return;
  }
}

void BM_Road(benchmark::State& state, std::string (*make)(int64_t)) {
  for (int i = 0; i < 50; ++i) round_trip(make);  // warm up
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    round_trip(make);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, size_t(p * double(micros.size())))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
}

void BM_DryRunPlacementOrderedLane(benchmark::State& s) { BM_Road(s, placement); }
void BM_PingSameRoad(benchmark::State& s) { BM_Road(s, ping); }

BENCHMARK(BM_DryRunPlacementOrderedLane)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3000);
BENCHMARK(BM_PingSameRoad)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3000);

// The reply id of an Emit to the popup, or -1.
int64_t popup_reply_id(const Event& e) {
  const auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(e);
  if (!w || w->window_id != AUTOCOMPLETE_ID) return -1;
  const auto* emit = kiv_desktop::event::get_if<WindowEvent::Emit>(w->window_event);
  if (!emit || emit->event_name != kiv_desktop::event::EmitEventName::ProtoMessageReceived) return -1;
  auto bytes = base::base64::decode(emit->payload);
  ::kiv::ServerOriginatedMessage reply;
  return bytes && reply.ParseFromString(*bytes) ? reply.id() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("KIV_BENCH_UNDER_XVFB")) {
    setenv("KIV_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    return 1;
  }
  // WebKit's sandbox cannot start as root (CI); this program only loads its own pages.
  if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  // The windows' web storage goes to a directory of this run's own.
  char tmpl[] = "/tmp/api-lane-bench-XXXXXX";
  const std::filesystem::path data = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  benchmark::Initialize(&argc, argv);

  auto manager = kiv_desktop::webview::WebviewManager::create(kiv_os_shim::Context::create());
  if (!manager) return 1;
  kiv_desktop::webview::DashboardOptions options{std::nullopt, true, false};
  if (!manager->build_webview(DASHBOARD_ID, options, true) || !manager->build_webview(AUTOCOMPLETE_ID, std::nullopt, true)) {
    return 1;
  }
  road().proxy = manager->proxy();
  kiv_desktop::webview::ApiShared shared{manager->kivterm_state(), manager->intercept_state(),
                                         manager->notifications_state(), manager->proxy(), manager->dash_kv_store()};
  auto [api_tx, api_rx] = base::mpsc::unbounded<kiv_desktop::webview::ApiItem>();
  auto [ordered_tx, ordered_rx] = base::mpsc::unbounded<kiv_desktop::webview::OrderedItem>();
  base::spawn(kiv_desktop::webview::ordered_task(std::move(ordered_rx), shared,
                                                 kiv_desktop::webview::default_api_request()),
              "api-ordered");
  base::spawn(kiv_desktop::webview::decode_task(std::move(api_rx), std::move(ordered_tx), shared,
                                                kiv_desktop::webview::default_api_request()),
              "api-decode");
  auto loop = std::move(*manager).into_loop(std::move(api_tx), std::nullopt);

  std::thread runner([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)road().proxy->send(Event(Event::ControlFlow{webview_shell::ControlFlow::exit(0)}));
  });
  int code = loop.event_loop->run([handler = loop.handler](webview_shell::LoopEvent<Event> e,
                                                           const webview_shell::EventLoopWindowTarget& t,
                                                           webview_shell::ControlFlow& flow) {
    int64_t reply = -1;
    if (auto* user = std::get_if<webview_shell::UserEvent<Event>>(&e)) reply = popup_reply_id(user->event);
    (*handler)(std::move(e), t, flow);
    if (reply >= 0) (void)road().replies.first.send(reply);
  });
  runner.join();
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  // As the program itself does: out at once, no destructors under the runtime's tasks.
  std::fflush(stdout);
  _exit(code);
}
