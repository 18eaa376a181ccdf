// The road of a terminal event, end to end: a terminal-wrapper session on the real remote
// socket types "ls"; the popup is shown and its page decodes the edit-buffer notification.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "base/runtime.hpp"
#include "kiv_desktop/remote_ipc/remote_hook.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_remote_ipc/remote.hpp"
#include "kiv_remote_ipc/testdata/emulator.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"
#include "kiv_desktop/testdata/test_page.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::remote_ipc {
namespace {

using event::Event;
using event::WindowEvent;

// Decodes the protobuf of a ServerOriginatedMessage by hand, as far as an edit-buffer
// notification goes, and posts what it found.
constexpr const char* kScript = R"(
const text = (b) => new TextDecoder().decode(b);
document.addEventListener('KivProtoMessageReceived', (e) => {
  try {
    const bytes = Uint8Array.from(atob(e.detail), (c) => c.charCodeAt(0));
    const message = fields(bytes);
    const notification = fields(message[1000]);
    const edit = fields(notification[1]);
    window.ipc.postMessage(JSON.stringify({id: message[1], session: text(edit[1]), cursor: edit[2],
                                           buffer: text(edit[3])}));
  } catch (err) { window.ipc.postMessage(JSON.stringify({error: String(err)})); }
});
window.ipc.postMessage(JSON.stringify({ready: true}));
)";

TEST(RemoteIpcGui, TypingShowsThePopupAndThePageReadsTheEditBuffer) {
  REQUIRE_DISPLAY();
  auto loop = webview_shell::EventLoop<Event>::create().value();
  auto proxy = event::Proxy::from_loop(loop.create_proxy());

  webview_shell::WindowAttributes wa;
  wa.title = "autocomplete";
  wa.visible = false;
  wa.focused = false;
  wa.inner_size = webview_shell::LogicalSize{300, 140};
  auto window = webview_shell::Window::create(loop.window_target(), wa).value();
  auto context = webview_shell::WebContext::create(std::nullopt).value();
  std::vector<nlohmann::json> posted;
  webview_shell::WebViewAttributes attrs;
  testing::serve_page(attrs, testing::page_with_script(kScript));
  attrs.ipc_handler = [&](std::string m) { posted.push_back(nlohmann::json::parse(m, nullptr, false)); };
  auto view = webview_shell::WebView::create(window, context, std::move(attrs)).value();

  auto notifications = std::make_shared<webview::notification::WebviewNotificationsState>();
  notifications->window_or_insert(webview::window_id::AUTOCOMPLETE_ID)
      ->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 42);
  auto state = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  test_support::TempDir dir;
  auto socket = dir / "syrun" / "remote.sock";
  base::spawn(
      [](std::filesystem::path path, std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState> state,
         std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> hook) -> base::awaitable<void> {
        co_await kiv_remote_ipc::remote::start_remote_ipc(path, state, hook);
      }(socket, state, std::make_shared<RemoteHook>(proxy, notifications)),
      "remote server");
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(socket); }));

  // The terminal side runs on its own thread; the main thread runs the loop.
  std::atomic<bool> typed = false;
  std::atomic<bool> finished = false;  // the session stays connected until the loop is done
  std::thread terminal([&] {
    kiv_remote_ipc::testing::Emulator t(socket);
    t.send(R"(handshake { id: "term" secret: "s" })");
    EXPECT_EQ(t.recv(), "handshake_response { success: true }");
    t.send(R"(request { edit_buffer { text: "l" cursor: 1 } })");
    t.send(R"(request { edit_buffer { text: "ls" cursor: 2 context { current_working_directory: "/tmp" } } })");
    typed = true;
    EXPECT_TRUE(test_support::wait_until([&] { return finished.load(); }, std::chrono::seconds(90)));
  });

  std::vector<std::string> handled;
  std::string session;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&] {
    return window.is_visible() && !posted.empty() && posted.back().value("buffer", "") == "ls";
  };
  loop.run([&](webview_shell::LoopEvent<Event> ev, const webview_shell::EventLoopWindowTarget&,
               webview_shell::ControlFlow& flow) {
    flow = webview_shell::ControlFlow::wait_until(deadline);
    if (auto* user = std::get_if<webview_shell::UserEvent<Event>>(&ev)) {
      if (event::get_if<Event::PlatformBoundEvent>(user->event)) handled.push_back("platform");
      if (const auto* w = event::get_if<Event::WindowEvent>(user->event)) {
        if (event::get_if<WindowEvent::Show>(w->window_event)) {
          handled.push_back("show");
          window.set_visible(true);
        } else if (event::get_if<WindowEvent::Hide>(w->window_event)) {
          handled.push_back("hide");
          window.set_visible(false);
        } else if (const auto* emit = event::get_if<WindowEvent::Emit>(w->window_event)) {
          handled.push_back("emit");
          view.evaluate_script(std::string("document.dispatchEvent(new CustomEvent('") +
                               std::string(event::display_name(emit->event_name)) + "', {'detail': " +
                               nlohmann::json(emit->payload).dump() + "}));");
        }
      }
    }
    if (done()) {
      auto registry = state->lock();
      if (registry->linked_sessions.size() == 1) session = registry->linked_sessions.begin()->first.to_string();
      flow = webview_shell::ControlFlow::exit(0);
    }
    if (std::chrono::steady_clock::now() >= deadline) flow = webview_shell::ControlFlow::exit(0);
  });
  finished = true;
  terminal.join();

  ASSERT_TRUE(done()) << "posted " << posted.size();
  EXPECT_TRUE(typed);
  // Each hook sends its notification, its platform event and a Show; a newer one of each may
  // replace the older before the loop takes it (only the newest edit buffer matters), so each
  // kind arrives once or twice, and nothing else arrives.
  for (const char* kind : {"emit", "platform", "show"}) {
    auto n = std::count(handled.begin(), handled.end(), kind);
    EXPECT_TRUE(n == 1 || n == 2) << kind << " " << n;
  }
  EXPECT_LE(handled.size(), 6u);
  const auto& last = posted.back();
  EXPECT_EQ(last["id"], 42);
  EXPECT_EQ(last["cursor"], 2);
  EXPECT_EQ(last["session"], session);
}

}  // namespace
}  // namespace kiv_desktop::remote_ipc
