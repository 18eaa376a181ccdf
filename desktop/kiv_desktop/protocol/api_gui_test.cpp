// The "api" scheme in a real web view: the program's page posts protobuf and reads the answers;
// a frame and a page of another origin (a loopback HTTP server) are refused and see no
// constants.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/protocol/api.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/utils/custom_protocol.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_desktop_api/init_script.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::protocol::api {
namespace {

using event::Event;

constexpr const char* kPage = R"(<html><body><script>
const ping = new Uint8Array([0x08, 0x05, 0x82, 0x09, 0x00]);
async function call(init) {
  const r = await fetch('api://localhost', init);
  const b = new Uint8Array(await r.arrayBuffer());
  return {status: r.status, type: r.headers.get('Content-Type'), body: Array.from(b), text: new TextDecoder().decode(b)};
}
(async () => {
  const out = {constants: !!(window.kiv && window.kiv.constants && window.kiv.constants.apiProtoUrl)};
  out.post = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: ping});
  // The same bytes as a Blob, a stream and in a FormData: the first two get the same answer, the
  // FormData's multipart bytes are no request; the process answers on.
  out.blob = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: new Blob([ping])});
  out.stream = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, duplex: 'half',
                           body: new ReadableStream({start(c) { c.enqueue(ping); c.close(); }})});
  const form = new FormData();
  form.append('ping', new Blob([ping]));
  out.form = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: form});
  out.after = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: ping});
  out.get = await call({method: 'GET'});
  out.charset = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api; charset=utf-8'}, body: ping});
  out.odd = await call({method: 'POST', headers: {'Content-Type': 'application/kiv-api;\tx\x7f'}, body: ping});
  window.addEventListener('message', (e) => { out.frame = e.data; window.ipc.postMessage(JSON.stringify(out)); });
  const f = document.createElement('iframe');
  f.src = FRAME_URL;
  document.body.appendChild(f);
})().catch((e) => window.ipc.postMessage(JSON.stringify({error: String(e)})));
</script></body></html>)";

// Served by the loopback server: the frame reports to its parent, the top-level page tells the
// API handler what it sees by the body it posts.
constexpr const char* kFrame = R"(<html><body><script>
(async () => {
  let status;
  try {
    const r = await fetch('api://localhost', {method: 'POST', headers: {'Content-Type': 'application/kiv-api'},
                                             body: new Uint8Array([8, 6, 0x82, 9, 0])});
    status = r.status;
  } catch (e) { status = 'refused'; }
  parent.postMessage({kiv: typeof window.kiv, status: status}, '*');
})();
</script></body></html>)";
constexpr const char* kTop = R"(<html><body><script>
fetch('api://localhost', {method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: 'kiv:' + typeof window.kiv});
</script></body></html>)";

// A loopback HTTP server over a directory, on a port of its own choosing.
struct HttpServer {
  test_support::TempDir dir;
  std::optional<base::process::Child> child;
  // Kept open while the server runs: it prints its address in more than one write, and a write
  // to a closed pipe ends it.
  std::optional<base::process::PipeReader> out;
  int port = 0;
  HttpServer() {
    dir.write("frame.html", kFrame);
    dir.write("top.html", kTop);
    base::process::Command cmd("/usr/bin/python3");
    cmd.args({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir.path().string()});
    cmd.set_stdout(base::process::Stdio::Piped);
    auto c = cmd.spawn();
    if (!c) return;
    child.emplace(std::move(*c));
    out = child->take_stdout();
    std::string printed;
    std::smatch m;
    while (port == 0) {
      auto chunk = base::block_on(out->read_some());
      if (!chunk || chunk->empty()) break;
      printed += *chunk;
      if (std::regex_search(printed, m, std::regex("port (\\d+)"))) port = std::stoi(m[1]);
    }
  }
  ~HttpServer() {
    if (child) {
      (void)child->kill();
      (void)child->wait_blocking();
    }
  }
};

TEST(ApiSchemeGui, OwnPagesCallItOthersAreRefused) {
  REQUIRE_DISPLAY();
  HttpServer http;
  ASSERT_NE(http.port, 0);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(http.port);

  auto loop = webview_shell::EventLoop<Event>::create().value();
  // The API's process-wide objects, unless another test of this process set them.
  auto events = testing::ChannelProxy::make();
  if (!webview::GLOBAL_PROXY.get()) {
    webview::GLOBAL_PROXY.set(events.proxy);
    webview::KIVTERM_STATE.set(std::make_shared<kiv_remote_ipc::kivterm::KivtermState>());
    webview::INTERCEPT_STATE.set(std::make_shared<InterceptState>());
    webview::NOTIFICATIONS_STATE.set(std::make_shared<webview::notification::WebviewNotificationsState>());
    webview::DASH_KV_STORE.set(kiv_desktop_api::kv::DashKVStore::create());
  }

  struct Seen {
    std::string body;
    int status;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  auto recording = [&](kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                       webview::WindowId id) -> base::awaitable<Response> {
    std::string body(request.body.begin(), request.body.end());
    auto r = co_await handle(std::move(ctx), std::move(request), std::move(id));
    std::lock_guard lock(mutex);
    seen.push_back({body, r ? r->status : 500});
    co_return r;
  };

  webview_shell::WindowAttributes wa;
  wa.visible = false;
  auto window = webview_shell::Window::create(loop.window_target(), wa).value();
  auto context = webview_shell::WebContext::create(std::nullopt).value();
  auto os = kiv_os_shim::Context::create();
  std::vector<nlohmann::json> posted;
  webview_shell::WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  std::string page = std::regex_replace(std::string(kPage), std::regex("FRAME_URL"), "'" + base_url + "/frame.html'");
  attrs.custom_protocols.push_back(
      {"tavicliresource",
       [page](webview_shell::WebViewId, webview_shell::http::Request, webview_shell::Responder r) {
         webview_shell::http::Response response;
         response.headers.insert("Content-Type", "text/html");
         response.body = webview_shell::http::Body(std::string_view(page));
         std::move(r).respond(std::move(response));
       },
       {}});
  attrs.custom_protocols.push_back(
      {"api", utils::wrap_custom_protocol<webview::window_id::DashboardId>("api", os, recording), {}});
  attrs.user_scripts.push_back(webview::bootstrap_script());
  attrs.ipc_origin_allowed = webview::ipc_origin_allowed;
  attrs.ipc_handler = [&](std::string m) { posted.push_back(nlohmann::json::parse(m, nullptr, false)); };
  auto view = webview_shell::WebView::create(window, context, std::move(attrs)).value();

  bool navigated = false;
  auto top_seen = [&] {
    std::lock_guard lock(mutex);
    return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.body.starts_with("kiv:"); });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  loop.run([&](webview_shell::LoopEvent<Event>, const webview_shell::EventLoopWindowTarget&,
               webview_shell::ControlFlow& flow) {
    flow = webview_shell::ControlFlow::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (!posted.empty() && !navigated) {
      navigated = true;
      view.load_url(base_url + "/top.html");
    }
    if (top_seen() || std::chrono::steady_clock::now() >= deadline) flow = webview_shell::ControlFlow::exit(0);
  });

  ASSERT_EQ(posted.size(), 1u);
  const auto& out = posted[0];
  ASSERT_FALSE(out.contains("error")) << out.dump();
  EXPECT_TRUE(out["constants"].get<bool>());
  EXPECT_EQ(out["post"]["status"], 200);
  EXPECT_EQ(out["post"]["type"], "application/kiv-api");
  ::kiv::ServerOriginatedMessage reply;
  std::string bytes;
  for (const auto& b : out["post"]["body"]) bytes += static_cast<char>(b.get<int>());
  ASSERT_TRUE(reply.ParseFromString(bytes));
  EXPECT_EQ(reply.id(), 5);
  EXPECT_TRUE(reply.has_ping_response());
  for (const char* same : {"blob", "stream", "after"}) EXPECT_EQ(out[same], out["post"]) << same;
  EXPECT_EQ(out["form"]["status"], 500);
  EXPECT_EQ(out["get"]["status"], 405);
  EXPECT_EQ(out["get"]["text"], "Unsupported method: GET");
  EXPECT_EQ(out["charset"]["status"], 415);
  EXPECT_EQ(out["charset"]["text"], "Unsupported content type: \"application/kiv-api; charset=utf-8\"");
  EXPECT_EQ(out["odd"]["status"], 415);
  EXPECT_EQ(out["odd"]["text"], "Unsupported content type: \"application/kiv-api;\tx\\x7f\"");
  EXPECT_EQ(out["frame"]["kiv"], "undefined");
  EXPECT_NE(out["frame"]["status"], 200);
  ASSERT_TRUE(top_seen());
  std::lock_guard lock(mutex);
  for (const auto& s : seen) {
    if (s.body.starts_with("kiv:")) {
      EXPECT_EQ(s.body, "kiv:undefined");
      EXPECT_EQ(s.status, 403);
    }
  }
}

}  // namespace
}  // namespace kiv_desktop::protocol::api
