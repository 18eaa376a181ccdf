// The road of a page's API request through a real web view: the page posts base64 text on its
// script message channel, the request task answers, and the page receives the DOM event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/testdata/test_page.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::request {
namespace {

using event::Event;
using event::WindowEvent;

// Posts four payloads: text that is not base64, a ping without id, a request that fails (read a
// file without a path, id 2) and a ping with id 1. Reports each DOM event with the reply's id,
// `error` text and whether it holds a ping response, decoded by hand.
constexpr const char* kScript = R"(
const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
function report(name) {
  return (e) => {
    try {
      const m = fields(Uint8Array.from(atob(e.detail), (c) => c.charCodeAt(0)));
      window.ipc.postMessage('R' + JSON.stringify({event: name, id: m[1] === undefined ? null : m[1],
        error: m[2] === undefined ? null : new TextDecoder().decode(m[2]), ping: m[119] !== undefined}));
    } catch (err) { window.ipc.postMessage('R' + JSON.stringify({error: String(err)})); }
  };
}
document.addEventListener('KivProtoMessageReceived', report('KivProtoMessageReceived'));
document.addEventListener('KivGlobalErrorOccurred', report('KivGlobalErrorOccurred'));
window.ipc.postMessage('%%%');
window.ipc.postMessage(b64([0x82, 0x09, 0x00]));
window.ipc.postMessage(b64([0x08, 0x02, 0xc2, 0x06, 0x00]));
window.ipc.postMessage(b64([0x08, 0x01, 0x82, 0x09, 0x00]));
)";

TEST(RequestGui, RepliesReachThePageAsTheirDomEvents) {
  REQUIRE_DISPLAY();
  auto loop = webview_shell::EventLoop<Event>::create().value();
  auto proxy = event::Proxy::from_loop(loop.create_proxy());
  webview_shell::WindowAttributes wa;
  wa.title = "dashboard";
  wa.visible = false;
  auto window = webview_shell::Window::create(loop.window_target(), wa).value();
  auto context = webview_shell::WebContext::create(std::nullopt).value();

  auto kivterm = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  auto intercept = std::make_shared<InterceptState>();
  auto notifications = std::make_shared<webview::notification::WebviewNotificationsState>();
  auto kv = kiv_desktop_api::kv::DashKVStore::create();

  std::vector<nlohmann::json> reports;
  webview_shell::WebViewAttributes attrs;
  testing::serve_page(attrs, testing::page_with_script(kScript));
  attrs.ipc_handler = [&](std::string m) {
    if (m.starts_with("R")) {
      reports.push_back(nlohmann::json::parse(m.substr(1), nullptr, false));
      return;
    }
    // The main thread's part of the road: decode, then a task of its own.
    base::spawn(api_request(webview::window_id::DASHBOARD_ID, kiv_desktop_api::handler::request_from_b64(m), kivterm,
                            intercept, notifications, proxy, kv),
                "api-request");
  };
  auto view = webview_shell::WebView::create(window, context, std::move(attrs)).value();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  loop.run([&](webview_shell::LoopEvent<Event> ev, const webview_shell::EventLoopWindowTarget&,
               webview_shell::ControlFlow& flow) {
    flow = webview_shell::ControlFlow::wait_until(deadline);
    if (auto* user = std::get_if<webview_shell::UserEvent<Event>>(&ev)) {
      if (const auto* w = event::get_if<Event::WindowEvent>(user->event)) {
        if (const auto* emit = event::get_if<WindowEvent::Emit>(w->window_event)) {
          EXPECT_EQ(w->window_id, webview::window_id::DASHBOARD_ID);
          view.evaluate_script(std::string("document.dispatchEvent(new CustomEvent('") +
                               std::string(event::display_name(emit->event_name)) + "', {'detail': " +
                               nlohmann::json(emit->payload).dump() + "}));");
        }
      }
    }
    if (reports.size() >= 4 || std::chrono::steady_clock::now() >= deadline) flow = webview_shell::ControlFlow::exit(0);
  });

  ASSERT_EQ(reports.size(), 4u);
  std::map<std::string, nlohmann::json> by_kind;
  for (const auto& r : reports) {
    ASSERT_FALSE(r.is_discarded());
    ASSERT_TRUE(r.contains("event")) << r.dump();
    std::string kind = r["ping"].get<bool>() ? "ping" : r["error"].is_string() ? r["error"].get<std::string>() : "?";
    if (kind.starts_with("Failed to decode base64: ")) kind = "base64";
    by_kind[kind] = r;
  }
  ASSERT_TRUE(by_kind.contains("base64"));
  EXPECT_EQ(by_kind["base64"]["event"], "KivGlobalErrorOccurred");
  EXPECT_TRUE(by_kind["base64"]["id"].is_null());
  ASSERT_TRUE(by_kind.contains("no message id"));
  EXPECT_EQ(by_kind["no message id"]["event"], "KivGlobalErrorOccurred");
  EXPECT_TRUE(by_kind["no message id"]["id"].is_null());
  ASSERT_TRUE(by_kind.contains("ping"));
  EXPECT_EQ(by_kind["ping"]["event"], "KivProtoMessageReceived");
  EXPECT_EQ(by_kind["ping"]["id"], 1);
  // The failing request: an error under its id, as a reply, not a global error.
  by_kind.erase("base64");
  by_kind.erase("no message id");
  by_kind.erase("ping");
  ASSERT_EQ(by_kind.size(), 1u);
  EXPECT_EQ(by_kind.begin()->second["event"], "KivProtoMessageReceived");
  EXPECT_EQ(by_kind.begin()->second["id"], 2);
}

}  // namespace
}  // namespace kiv_desktop::request
