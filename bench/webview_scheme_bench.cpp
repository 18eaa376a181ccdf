// Custom-scheme round trips in a real web view: a page load served by a wrapped scheme handler
// (a task on the runtime per request) beside a file:// load of the same bytes, and fetch()
// round trips from a page to a wrapped scheme; and a page whose 2 MB script comes through the
// page resource scheme's handler beside the same files over file://.
//
// Needs a display; without one the program runs itself again under xvfb-run.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kiv_desktop/protocol/resource.hpp"
#include "kiv_desktop/utils/custom_protocol.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/webview.hpp"
#include "webview_shell/window.hpp"

namespace {

using webview_shell::http::Request;
using webview_shell::http::Response;

struct Marker {
  static std::string id() { return "dashboard"; }
};
struct Ctx {};
struct NoError {
  std::string message() const { return "unreachable"; }
};

// A page of `size` bytes that reports its load.
std::string page_of(size_t size) {
  std::string head = "<html><body><script>window.ipc.postMessage('loaded');</script><!--";
  std::string tail = "--></body></html>";
  std::string out = head;
  // The fixed parts take 83 bytes, so a size of 1024 gets 941 filler characters. Sizes are
  // unsigned: without the test, a size below 83 would wrap round to a huge count; with it the page
  // comes out at 83 bytes.
  out.append(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, 'x');
  return out + tail;
}

// Loading this page only defines run() and posts one message; fetching starts when a script calls
// run(n). Reading arrayBuffer() makes each round include the whole body, and awaiting it keeps the
// requests one after another.
const char* kFetchPage =
    "<html><body><script>"
    "async function run(n) { for (let i = 0; i < n; i++) { await (await fetch('bench://localhost/data')).arrayBuffer(); }"
    " window.ipc.postMessage('fetched'); }"
    "window.ipc.postMessage('loaded');"
    "</script></body></html>";

// Members are destroyed in reverse order, so the view goes before the context, window and loop it
// was made with. Two of the lambdas capture `this`, so a Fixture must stay at the address where it
// was constructed.
struct Fixture {
  std::optional<webview_shell::EventLoop<int>> loop;
  std::optional<webview_shell::Window> window;
  std::optional<webview_shell::WebContext> context;
  std::optional<webview_shell::WebView> view;
  std::filesystem::path dir;
  std::string small = page_of(1024);
  std::string large = page_of(256 * 1024);
  std::string data = std::string(4096, 'd');
  int messages = 0;

  Fixture() {
    loop.emplace(webview_shell::EventLoop<int>::create().value());
    webview_shell::WindowAttributes wa;
    wa.title = "bench";
    window.emplace(webview_shell::Window::create(loop->window_target(), wa).value());
    context.emplace(webview_shell::WebContext::create(std::nullopt).value());
    char tmpl[] = "/tmp/webview-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "small.html") << small;
    std::ofstream(dir / "large.html") << large;
    std::filesystem::create_directories(dir / "dashboard");
    std::ofstream(dir / "dashboard" / "index.html") << "<html><body><script src=\"app.js\"></script></body></html>";
    // The message is the script's first statement, yet a script runs only once all of it has
    // arrived, so the wait covers the full 2 MiB.
    std::ofstream(dir / "dashboard" / "app.js")
        << "window.ipc.postMessage('loaded');\n/*" << std::string(2 * 1024 * 1024, 'x') << "*/\n";
    auto handler = [this](std::shared_ptr<Ctx>, Request req, std::string) -> base::awaitable<std::expected<Response, NoError>> {
      Response r;
      const std::string* body = req.uri.ends_with("/large.html") ? &large
                                : req.uri.ends_with("/small.html") ? &small
                                : req.uri.ends_with("/fetch.html") ? nullptr
                                                                   : &data;
      r.headers.insert("Content-Type", body == &data ? "application/octet-stream" : "text/html");
      r.body = body ? webview_shell::http::Body::from_static(std::string_view(*body))
                    : webview_shell::http::Body::from_static(std::string_view(kFetchPage));
      co_return r;
    };
    auto resources = [folder = dir / "dashboard"](std::shared_ptr<Ctx>, Request req, std::string)
        -> base::awaitable<kiv_desktop::protocol::Response> {
      auto parts = kiv_desktop::protocol::resource::split_uri(req.uri);
      co_return co_await kiv_desktop::protocol::resource::serve(folder, parts.host.value_or(""), parts.path);
    };
    webview_shell::WebViewAttributes attrs;
    attrs.custom_protocols.push_back(
        {"tavicliresource",
         kiv_desktop::utils::wrap_custom_protocol<Marker>("tavicliresource", std::make_shared<Ctx>(), resources),
         {}});
    attrs.custom_protocols.push_back(
        {"bench", kiv_desktop::utils::wrap_custom_protocol<Marker>("bench", std::make_shared<Ctx>(), handler), {}});
    // The text is ignored: 'loaded' and 'fetched' count alike.
    attrs.ipc_handler = [this](std::string) { ++messages; };
    view.emplace(webview_shell::WebView::create(*window, *context, std::move(attrs)).value());
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Runs the default main context, sleeping between events, until the total reaches `count`. There
  // is no timeout: a page that never posts keeps it waiting.
  void wait_for(int count) {
    while (messages < count) g_main_context_iteration(nullptr, TRUE);
  }
  void load(const std::string& url) {
    // Relative to the running total, which keeps counting across benchmarks. A page must post
    // exactly one message per load; a second one would end the next wait early.
    int target = messages + 1;
    view->load_url(url);
    wait_for(target);
  }
};

// Built on the first call and then shared, so the benchmarks reuse one web view and its start-up
// falls outside the timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PageLoad(benchmark::State& state, bool scheme, bool large) {
  auto& f = fixture();
  std::string name = large ? "large.html" : "small.html";
  std::string url = scheme ? "bench://localhost/" + name : "file://" + (f.dir / name).string();
  // Untimed, as it comes before the state loop; for the first benchmark to run it also absorbs the
  // cost of building the fixture.
  f.load(url);  // warm up
  for (auto _ : state) f.load(url);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(large ? f.large.size() : f.small.size()));
}

void BM_SchemePageLoad1KiB(benchmark::State& s) { BM_PageLoad(s, true, false); }
void BM_FilePageLoad1KiB(benchmark::State& s) { BM_PageLoad(s, false, false); }
void BM_SchemePageLoad256KiB(benchmark::State& s) { BM_PageLoad(s, true, true); }
void BM_FilePageLoad256KiB(benchmark::State& s) { BM_PageLoad(s, false, true); }

// index.html and its 2 MB app.js: through the resource scheme, or from the same files.
void BM_ResourcePage2MiBScript(benchmark::State& state, bool scheme) {
  auto& f = fixture();
  std::string url = scheme ? "tavicliresource://localhost/" : "file://" + (f.dir / "dashboard" / "index.html").string();
  f.load(url);  // warm up
  for (auto _ : state) f.load(url);
  // Counts the script's filler only; index.html and the few bytes around the filler are left out.
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * 1024 * 1024);
}
void BM_ResourceScheme2MiBScript(benchmark::State& s) { BM_ResourcePage2MiBScript(s, true); }
void BM_File2MiBScript(benchmark::State& s) { BM_ResourcePage2MiBScript(s, false); }

// One iteration is 20 sequential fetch() round trips of 4 KiB from the page.
void BM_SchemeFetch20(benchmark::State& state) {
  auto& f = fixture();
  f.load("bench://localhost/fetch.html");
  for (auto _ : state) {
    // Set after the page's own 'loaded' message was consumed, so the next one is the 'fetched'
    // that run() posts after its last round trip.
    int target = f.messages + 1;
    f.view->evaluate_script("run(20);");
    f.wait_for(target);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 20);
}

// Real time, because the main thread mostly sleeps in wait_for while other threads and processes
// do the work; its CPU time would miss that.
BENCHMARK(BM_SchemePageLoad1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FilePageLoad1KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SchemePageLoad256KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FilePageLoad256KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ResourceScheme2MiBScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_File2MiBScript)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SchemeFetch20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The variable marks the second run: if there is still no display under xvfb-run, the program
  // goes on instead of starting itself again without end.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("KIV_BENCH_UNDER_XVFB")) {
    setenv("KIV_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    // Reached only when execvp fails, for instance because xvfb-run is not installed; on success
    // it does not return.
    return 1;
  }
  // WebKit's sandbox cannot start as root (CI); this program only loads its own pages.
  if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // Has to be set before the benchmarks run, since the first one to call fixture() creates the
  // window.
  setenv("GDK_BACKEND", "x11", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
