// The page API road in a real web view: a page posts a ping on its script message channel and
// waits for the reply's DOM event, through the desktop's own road (the script message handler,
// the window's API channel, the decode task, the request task, the reply's Emit through the event
// loop back into the page). Beside it in the same run: the same ping as a fetch of the "api"
// scheme, the floor, the page's postMessage to itself awaited to its message event, and the web
// view's own round trip (a script run in the page that posts back).
//
// Timing: WebKit gives pages a clock of 1 ms steps, too coarse for one round trip. So the page
// runs its round trips one after the other and the desktop stamps each request where it arrives
// (the script message handler, the api scheme's handler): one round trip is the time from one
// request's arrival to the next one's (the last ends at the page's end-of-batch message), which
// holds the reply's way into the page, the page's handling of it and the next request's way out.
// The floor never reaches the desktop, so the page posts a mark before a batch of 200 and one
// iteration is the batch's mean. Each benchmark reports the mean as its time, p50 and p99 as
// counters (microseconds; the floor's over batch means), and the page's own mean
// (`page_mean_us`) as a check; the ping also the desktop's own share, from the page's message
// reaching the main thread to the reply's Emit reaching the event loop's handler
// (`desktop_p50_us`, `desktop_p99_us`).
//
// Needs an X display (make bench runs it under Xvfb). The GTK main loop runs on the main thread
// as in the desktop process; the benchmarks run on a thread of their own and ask the page for
// batches of round trips.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv_desktop/protocol/api.hpp"
#include "kiv_desktop/testdata/test_page.hpp"
#include "kiv_desktop/utils/custom_protocol.hpp"
#include "kiv_desktop/webview/api_channels.hpp"
#include "kiv_desktop/webview/loop_handler.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_desktop/webview/page_url.hpp"
#include "test_support/tempdir.hpp"

namespace {

using kiv_desktop::event::Event;
using kiv_desktop::webview::window_id::DASHBOARD_ID;

// `run(kind, n)`: n round trips one after the other (the floor after a mark, "#t"), then the
// batch's own duration (ms, the page's clock).
// "ping": a PingRequest with its id on the message channel, answered by KivProtoMessageReceived;
// "fetch": the same bytes POSTed to the api scheme; "self": postMessage to the page itself.
constexpr const char* kScript = R"(
const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
function idBytes(v) { const out = []; while (v >= 128) { out.push((v & 127) | 128); v = Math.floor(v / 128); } out.push(v); return out; }
const pingBytes = (id) => [0x08, ...idBytes(id), 0x82, 0x09, 0x00];
let nextId = 1, onReply = null, onSelf = null;
document.addEventListener('KivProtoMessageReceived', (e) => {
  const m = fields(Uint8Array.from(atob(e.detail), (c) => c.charCodeAt(0)));
  if (onReply) onReply(m);
});
window.addEventListener('message', (e) => { if (e.source === window && onSelf) onSelf(e.data); });
function ping() {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    onReply = (m) => { onReply = null; if (m[1] === id && m[119] !== undefined) resolve(); else reject(new Error('reply ' + m[1])); };
    window.ipc.postMessage(b64(pingBytes(id)));
  });
}
async function pingFetch() {
  const id = nextId++;
  const r = await fetch('api://localhost/', {method: 'POST', headers: {'Content-Type': 'application/kiv-api'},
                                              body: new Uint8Array(pingBytes(id))});
  const m = fields(new Uint8Array(await r.arrayBuffer()));
  if (r.status !== 200 || m[1] !== id || m[119] === undefined) throw new Error('fetch reply ' + r.status);
}
function self() {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    onSelf = (d) => { onSelf = null; if (d === id) resolve(); else reject(new Error('message ' + d)); };
    window.postMessage(id, '*');
  });
}
async function run(kind, n) {
  const one = kind === 'ping' ? ping : kind === 'fetch' ? pingFetch : self;
  try {
    const t0 = performance.now();
    // The floor never leaves the page: it is marked once, around the whole batch.
    if (kind === 'self') window.ipc.postMessage('#t');
    for (let i = 0; i < n; i++) await one();
    window.ipc.postMessage('#' + JSON.stringify({done: performance.now() - t0}));
  } catch (err) { window.ipc.postMessage('#' + JSON.stringify({error: String(err)})); }
}
window.ipc.postMessage('#' + JSON.stringify({loaded: true}));
)";

// What the page posted back, handed from the main thread to the benchmark thread.
class Mailbox {
 public:
  void put(nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  std::optional<nlohmann::json> take(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !values_.empty(); })) return std::nullopt;
    auto v = std::move(values_.front());
    values_.erase(values_.begin());
    return v;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> values_;
};

// A script for the page, run by the main thread at its next round.
class Command {
 public:
  void set(std::string script) {
    {
      std::lock_guard lock(mutex_);
      script_ = std::move(script);
    }
    g_main_context_wakeup(g_main_context_default());
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    auto s = std::move(script_);
    script_.reset();
    return s;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> script_;
};

Mailbox g_mailbox;
Command g_command;
std::atomic<bool> g_ready{false};

// The stamps of the current batch: each request's arrival, or the floor's mark (main thread only).
std::vector<std::chrono::steady_clock::time_point> g_marks;
// The desktop's own share of each ping of the current batch: from the page's message reaching
// the main thread to the reply's Emit reaching the event loop's handler (main thread only).
std::chrono::steady_clock::time_point g_ping_at;
std::vector<double> g_desktop_us;

// When the main thread last ran a script of the benchmark thread (main thread only).
std::chrono::steady_clock::time_point g_eval_at;

// A message of the page for this program: an echo of a script ("e"), the floor's mark ("t"), or
// the end of a batch, with the times between its stamps (the last one ends at the end message),
// handed to the benchmark thread.
void page_report(std::string_view text) {
  auto now = std::chrono::steady_clock::now();
  if (text == "e") {
    nlohmann::json v;
    v["echo"] = std::chrono::duration<double, std::micro>(now - g_eval_at).count();
    g_mailbox.put(std::move(v));
    return;
  }
  if (text == "t") {
    g_marks.push_back(now);
    return;
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  if (value.contains("loaded")) {
    g_ready = true;
    return;
  }
  if (value.contains("done")) {
    g_marks.push_back(now);
    std::vector<double> us;
    for (size_t i = 1; i < g_marks.size(); ++i) {
      us.push_back(std::chrono::duration<double, std::micro>(g_marks[i] - g_marks[i - 1]).count());
    }
    value["samples"] = us;
    value["desktop"] = std::move(g_desktop_us);
  }
  g_marks.clear();
  g_desktop_us.clear();
  g_mailbox.put(std::move(value));
}

struct Batch {
  std::vector<double> samples;  // microseconds
  double page_ms = 0;
  std::vector<double> desktop;  // microseconds, pings only
};

constexpr int kBatch = 100;
constexpr int kFloorBatch = 200;

// Asks the page for a batch of round trips of a kind: one sample per round trip, or for the
// floor one sample, the batch's mean.
std::expected<Batch, std::string> page_batch(const std::string& kind) {
  const bool floor = kind == "self";
  const int n = floor ? kFloorBatch : kBatch;
  g_command.set("run('" + kind + "', " + std::to_string(n) + ");");
  auto reply = g_mailbox.take(std::chrono::seconds(60));
  if (!reply) return std::unexpected("the page did not answer");
  if (reply->contains("error")) return std::unexpected((*reply)["error"].get<std::string>());
  Batch b{(*reply)["samples"].get<std::vector<double>>(), (*reply)["done"].get<double>() / n,
          (*reply)["desktop"].get<std::vector<double>>()};
  if (b.samples.size() != size_t(floor ? 1 : n)) return std::unexpected("marks lost");
  if (floor) b.samples[0] /= n;
  return b;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// One iteration is one round trip of `kind` (the floor: a batch's mean).
void BM_PageRoundTrip(benchmark::State& state, const std::string& kind) {
  if (!g_ready) {
    state.SkipWithError("the page did not load");
    return;
  }
  if (auto warm = page_batch(kind); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  std::vector<double> all, desktop;
  Batch batch;
  size_t next = 0;
  double page_us = 0;  // the page's own mean, summed over the samples taken
  for (auto _ : state) {
    if (next == batch.samples.size()) {
      auto got = page_batch(kind);
      if (!got) {
        state.SkipWithError(got.error().c_str());
        return;
      }
      batch = std::move(*got);
      desktop.insert(desktop.end(), batch.desktop.begin(), batch.desktop.end());
      next = 0;
    }
    double us = batch.samples[next++];
    all.push_back(us);
    page_us += batch.page_ms * 1000.0;
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.counters["page_mean_us"] = all.empty() ? 0 : page_us / double(all.size());
  if (!desktop.empty()) {
    state.counters["desktop_p50_us"] = percentile(desktop, 0.50);
    state.counters["desktop_p99_us"] = percentile(desktop, 0.99);
  }
}

void BM_PagePingToReplyEvent(benchmark::State& s) { BM_PageRoundTrip(s, "ping"); }
void BM_PageFetchPingToReply(benchmark::State& s) { BM_PageRoundTrip(s, "fetch"); }
void BM_PagePostMessageToSelf(benchmark::State& s) { BM_PageRoundTrip(s, "self"); }

BENCHMARK(BM_PagePingToReplyEvent)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PageFetchPingToReply)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PagePostMessageToSelf)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

// The web view's own share of the road: from the main thread's evaluate_script of a script that
// posts on the page's message channel to the message's arrival on the main thread (one trip
// into the web process and one back, as the reply's Emit and the next request make).
void BM_ScriptToPageMessage(benchmark::State& state) {
  if (!g_ready) {
    state.SkipWithError("the page did not load");
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    g_command.set("window.ipc.postMessage('#e');");
    auto r = g_mailbox.take(std::chrono::seconds(60));
    if (!r || !r->contains("echo")) {
      state.SkipWithError("the page did not answer");
      return;
    }
    double us = (*r)["echo"].get<double>();
    all.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
}
BENCHMARK(BM_ScriptToPageMessage)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

// The Emit of an API reply to the dashboard's page.
bool is_ping_reply(const webview_shell::LoopEvent<Event>& e) {
  const auto* user = std::get_if<webview_shell::UserEvent<Event>>(&e);
  if (!user) return false;
  const auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(user->event);
  if (!w || w->window_id != DASHBOARD_ID) return false;
  const auto* emit = kiv_desktop::event::get_if<kiv_desktop::event::WindowEvent::Emit>(w->window_event);
  return emit && emit->event_name == kiv_desktop::event::EmitEventName::ProtoMessageReceived;
}

// A page on the program's own resource origin, so the message channel and the api scheme take
// it as the desktop's pages are taken.
webview_shell::CustomProtocol page_scheme(std::string html) {
  return {"tavicliresource",
          [html = std::move(html)](webview_shell::WebViewId, webview_shell::http::Request, webview_shell::Responder r) {
            webview_shell::http::Response response;
            response.headers.insert("Content-Type", "text/html");
            response.body = webview_shell::http::Body(html);
            std::move(r).respond(std::move(response));
          },
          {}};
}

int run(int argc, char** argv) {
  namespace wv = kiv_desktop::webview;
  auto manager = wv::WebviewManager::create(kiv_os_shim::Context::create());
  if (!manager) {
    std::fprintf(stderr, "no window manager: %s\n", manager.error().message().c_str());
    return 1;
  }
  webview_shell::WindowAttributes wa;
  wa.title = "page api bench";
  wa.inner_size = webview_shell::LogicalSize{400, 300};
  auto window = webview_shell::Window::create(manager->event_loop().window_target(), wa);
  auto context = webview_shell::WebContext::create(std::nullopt);
  if (!window || !context) return 1;

  webview_shell::WebViewAttributes attrs;
  attrs.url = std::string(wv::RESOURCE_ORIGIN) + "/";
  attrs.custom_protocols.push_back(page_scheme(kiv_desktop::testing::page_with_script(kScript)));
  attrs.custom_protocols.push_back(
      {"api",
       [api = kiv_desktop::utils::wrap_custom_protocol<wv::window_id::DashboardId>("api", manager->context(),
                                                                                  &kiv_desktop::protocol::api::handle)](
           webview_shell::WebViewId id, webview_shell::http::Request request, webview_shell::Responder responder) {
         g_marks.push_back(std::chrono::steady_clock::now());
         api(id, std::move(request), std::move(responder));
       },
       {}});
  // The desktop's own handler; only the page's reports to this program ("#...", never base64)
  // are taken out before it.
  attrs.ipc_handler = [api = wv::script_message_handler(manager->api_sender(), DASHBOARD_ID)](std::string text) {
    if (text.starts_with('#')) return page_report(std::string_view(text).substr(1));
    g_ping_at = std::chrono::steady_clock::now();
    g_marks.push_back(g_ping_at);
    api(std::move(text));
  };
  attrs.ipc_origin_allowed = wv::ipc_origin_allowed;
  attrs.user_scripts.push_back(wv::bootstrap_script());
  auto view = webview_shell::WebView::create(*window, *context, std::move(attrs));
  if (!view) return 1;
  manager->insert_webview(std::move(*window), DASHBOARD_ID, std::move(*view), std::move(*context), true,
                          base::Url::parse(wv::RESOURCE_ORIGIN).value());
  auto dashboard = manager->windows_by_id().at(DASHBOARD_ID);
  auto proxy = manager->proxy();
  // As the desktop's run step starts them.
  wv::start_api_tasks(*manager->take_api_receiver(),
                      wv::ApiShared{manager->kivterm_state(), manager->intercept_state(),
                                    manager->notifications_state(), proxy, manager->dash_kv_store()});
  auto api_tx = manager->api_sender();
  auto loop = std::move(*manager).into_loop(std::move(api_tx), std::nullopt);

  std::thread benchmarks([&] {
    for (int i = 0; i < 600 && !g_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)proxy.send(Event(Event::ControlFlow{webview_shell::ControlFlow::exit(0)}));
  });
  int code = loop.event_loop->run([&](webview_shell::LoopEvent<Event> e, const webview_shell::EventLoopWindowTarget& t,
                                      webview_shell::ControlFlow& flow) {
    if (is_ping_reply(e)) {
      auto now = std::chrono::steady_clock::now();
      g_desktop_us.push_back(std::chrono::duration<double, std::micro>(now - g_ping_at).count());
    }
    (*loop.handler)(std::move(e), t, flow);
    if (auto script = g_command.take()) {
      g_eval_at = std::chrono::steady_clock::now();
      dashboard->webview().evaluate_script(std::move(*script));
    }
  });
  benchmarks.join();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fputs("page_api_bench: skipped, no X display (make bench runs it under Xvfb)\n", stderr);
    return 0;
  }
  // WebKit's sandbox cannot start as root (CI); this program only loads its own page.
  if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Settings, web storage and the key-value store live in a directory of this run.
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  if (auto r = webview_shell::init("page-api-bench"); !r) {
    std::fprintf(stderr, "GTK: %s\n", r.error().message().c_str());
    return 1;
  }
  return run(argc, argv);
}
