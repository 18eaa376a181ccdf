// Window events against real windows and a real page. The page records the DOM events it gets
// and the changes of `window.kiv.enabled`, and posts each back as JSON through `window.ipc`.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_remote_ipc/kivterm.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"
#include "webview_shell/detail/window_impl.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace kiv_desktop::webview::window {
namespace {

using event::EmitEventName;
using event::WindowEvent;
using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::KivtermState;
using nlohmann::json;
using window_id::AUTOCOMPLETE_ID;
using window_id::DASHBOARD_ID;
using webview_shell::testing::pump_until;
using webview_shell::testing::run_capture;

constexpr const char* RECORDER_PAGE = R"(<html><body><script>
(function () {
  const post = (o) => window.ipc.postMessage(JSON.stringify(o));
  for (const name of ['KivProtoMessageReceived', 'KivGlobalErrorOccurred']) {
    document.addEventListener(name, (e) => post({event: name, detail: e.detail}));
  }
  let enabled = null;
  window.kiv = {};
  Object.defineProperty(window.kiv, 'enabled', {
    get() { return enabled; },
    set(v) { enabled = v; post({enabled: v}); },
  });
  // Also when the page comes back from the back-forward cache without running again.
  window.addEventListener('pageshow', () => post({loaded: location.href, injected: window.injected === 1}));
})();
</script></body></html>)";

// Settings are read from a private data directory (none there: the defaults apply) while the
// window lives.
std::shared_ptr<test_support::ScopedEnv> private_settings() {
  static test_support::TempDir data;
  return std::make_shared<test_support::ScopedEnv>("XDG_DATA_HOME", data.path().string());
}

// What `handle` is given besides the event.
struct Services {
  std::shared_ptr<KivtermState> kivterm = std::make_shared<KivtermState>();
  testing::ChannelProxy proxy = testing::ChannelProxy::make();
  std::shared_ptr<platform::PlatformState> platform = platform::PlatformState::create(proxy.proxy);
  notification::WebviewNotificationsState notifications;
  std::pair<ApiSender, base::mpsc::Receiver<ApiRequest>> api = base::mpsc::unbounded<ApiRequest>();

  void handle(WindowState& w, WindowEvent e) {
    w.handle(std::move(e), *kivterm, *platform, notifications, webview_shell::testing::window_target(), api.first);
  }
};

// A window with the recorder page on the "kivtest" scheme.
struct RecordedWindow {
  std::shared_ptr<test_support::ScopedEnv> settings = private_settings();
  std::shared_ptr<std::vector<json>> messages = std::make_shared<std::vector<json>>();
  std::shared_ptr<WindowState> state;
  std::size_t seen = 0;

  // The next message the page posts.
  json next() {
    bool arrived = pump_until([&] { return messages->size() > seen; });
    if (!arrived) {
      ADD_FAILURE() << "the page posted nothing";
      return json();
    }
    return (*messages)[seen++];
  }
  // Pumps until the page has posted every script run so far: a marker is emitted and must be
  // the next message.
  void expect_nothing_before_marker(Services& s) {
    s.handle(*state, WindowEvent::Emit{EmitEventName::ProtoMessageReceived, "marker"});
    EXPECT_EQ(next()["detail"], "marker");
  }
};

webview_shell::WindowAttributes attributes(std::string title, bool visible) {
  webview_shell::WindowAttributes a;
  a.title = std::move(title);
  a.inner_size = webview_shell::LogicalSize{300, 200};
  a.visible = visible;
  a.focused = visible;
  return a;
}

webview_shell::WindowAttributes popup_attributes(bool visible) {
  auto a = attributes("Kiv Autocomplete", visible);
  a.inner_size = webview_shell::LogicalSize{300, 140};
  a.decorations = false;
  a.transparent = true;
  a.always_on_top = true;
  a.focused = false;
  return a;
}

RecordedWindow open_window(WindowId id, std::string first_url, std::string stored_url,
                           webview_shell::WindowAttributes attributes = {}) {
  RecordedWindow out;
  if (attributes.title.empty()) attributes.title = std::string(id.text());
  if (!attributes.inner_size) attributes.inner_size = webview_shell::LogicalSize{300, 200};
  auto window = webview_shell::Window::create(webview_shell::testing::window_target(), std::move(attributes)).value();
  auto context = webview_shell::WebContext::create(std::nullopt).value();
  webview_shell::WebViewAttributes attrs;
  attrs.url = std::move(first_url);
  attrs.custom_protocols.push_back(
      {"kivtest",
       [](webview_shell::WebViewId, webview_shell::http::Request, webview_shell::Responder responder) {
         webview_shell::http::Response r;
         r.headers.insert("Content-Type", "text/html");
         r.body = webview_shell::http::Body(std::string_view(RECORDER_PAGE));
         std::move(responder).respond(std::move(r));
       },
       {}});
  attrs.ipc_handler = [messages = out.messages](std::string m) { messages->push_back(json::parse(m)); };
  attrs.devtools = true;
  auto view = webview_shell::WebView::create(window, context, std::move(attrs)).value();
  out.state = WindowState::create(std::move(window), std::move(view), std::move(context), std::move(id),
                                  base::Url::parse(stored_url).value(), true);
  return out;
}

const std::string PAGE_A = "kivtest://page/a";

TEST(WindowGui, EmitDeliversThePayloadUnchangedUnderTheEventName) {
  REQUIRE_DISPLAY();
  Services s;
  auto w = open_window(DASHBOARD_ID, PAGE_A, PAGE_A);
  EXPECT_EQ(w.next()["loaded"], PAGE_A);

  const std::string tricky = "it's \"quoted\" \\ back\\slash \xE2\x80\xA8 line \xE2\x80\xA9 para </script> ');x=1;//";
  s.handle(*w.state, WindowEvent::Emit{EmitEventName::ProtoMessageReceived, tricky});
  s.handle(*w.state, WindowEvent::Emit{EmitEventName::Notification, "n"});
  s.handle(*w.state, WindowEvent::Emit{EmitEventName::GlobalErrorOccurred, "e"});
  EXPECT_EQ(w.next(), (json{{"event", "KivProtoMessageReceived"}, {"detail", tricky}}));
  EXPECT_EQ(w.next(), (json{{"event", "KivProtoMessageReceived"}, {"detail", "n"}}));
  EXPECT_EQ(w.next(), (json{{"event", "KivGlobalErrorOccurred"}, {"detail", "e"}}));
}

TEST(WindowGui, SetEnabledRunsTheScriptThenStoresTheFlag) {
  REQUIRE_DISPLAY();
  Services s;
  auto w = open_window(AUTOCOMPLETE_ID, PAGE_A, PAGE_A);
  w.next();
  s.handle(*w.state, WindowEvent::SetEnabled{false});
  EXPECT_FALSE(w.state->enabled());
  EXPECT_EQ(w.next(), (json{{"enabled", false}}));
  s.handle(*w.state, WindowEvent::SetEnabled{true});
  EXPECT_TRUE(w.state->enabled());
  EXPECT_EQ(w.next(), (json{{"enabled", true}}));
}

// The event notification inside a KivProtoMessageReceived detail.
::kiv::ServerOriginatedMessage decode_detail(const json& message) {
  EXPECT_EQ(message["event"], "KivProtoMessageReceived");
  auto bytes = base::base64::decode(message["detail"].get<std::string>());
  ::kiv::ServerOriginatedMessage out;
  EXPECT_TRUE(bytes && out.ParseFromString(*bytes));
  return out;
}

TEST(WindowGui, NavigateRelativeReachesThePageOnlyWithAnEventSubscription) {
  REQUIRE_DISPLAY();
  base::log::ScopedCapture logs;
  Services s;
  auto w = open_window(DASHBOARD_ID, PAGE_A, PAGE_A);
  w.next();

  s.handle(*w.state, WindowEvent::NavigateRelative{"/settings"});
  w.expect_nothing_before_marker(s);
  EXPECT_TRUE(logs.contains("No subscriptions for window"));

  auto subscriptions = s.notifications.window_or_insert(DASHBOARD_ID);
  subscriptions->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 7);
  s.handle(*w.state, WindowEvent::NavigateRelative{"/settings"});
  w.expect_nothing_before_marker(s);
  EXPECT_TRUE(logs.contains("No subscription for notification type"));

  subscriptions->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 42);
  s.handle(*w.state, WindowEvent::NavigateRelative{"/settings"});
  auto m = decode_detail(w.next());
  EXPECT_EQ(m.id(), 42);
  ASSERT_TRUE(m.has_notification() && m.notification().has_event_notification());
  EXPECT_EQ(m.notification().event_notification().event_name(), "dashboard.navigate");
  EXPECT_EQ(m.notification().event_notification().payload(), R"({"path":"/settings"})");
  EXPECT_TRUE(logs.contains("Sending notification"));

  s.handle(*w.state, WindowEvent::Event{"clear-cache", std::nullopt});
  m = decode_detail(w.next());
  EXPECT_EQ(m.notification().event_notification().event_name(), "clear-cache");
  EXPECT_FALSE(m.notification().event_notification().has_payload());
}

TEST(WindowGui, NavigationHistoryAndReloadOfAboutBlank) {
  REQUIRE_DISPLAY();
  base::log::ScopedCapture logs;
  Services s;
  auto w = open_window(DASHBOARD_ID, "about:blank", PAGE_A);

  // The page is about:blank: Reload goes to the stored URL.
  s.handle(*w.state, WindowEvent::Reload{});
  EXPECT_EQ(w.next()["loaded"], PAGE_A);
  EXPECT_TRUE(logs.contains("Reloading window"));

  // A quote in the URL stays inside the string: nothing runs in the page.
  auto b = base::Url::parse("kivtest://page/b?q=');window.injected=1;//").value();
  ASSERT_NE(b.href().find('\''), std::string::npos) << b.href();
  s.handle(*w.state, WindowEvent::NavigateAbsolute{b});
  auto loaded = w.next();
  EXPECT_EQ(loaded["loaded"], b.href());
  EXPECT_EQ(loaded["injected"], false);
  EXPECT_EQ(w.state->url(), b);

  s.handle(*w.state, WindowEvent::NavigateBack{});
  EXPECT_EQ(w.next()["loaded"], PAGE_A);
  s.handle(*w.state, WindowEvent::NavigateForward{});
  EXPECT_EQ(w.next()["loaded"], b.href());
  EXPECT_EQ(w.state->url(), b) << "history moves keep the stored URL";

  // Another page than about:blank reloads itself.
  s.handle(*w.state, WindowEvent::Reload{});
  EXPECT_EQ(w.next()["loaded"], b.href());

  // NavigateAbsolute then Reload on about:blank goes to the new URL.
  auto c = base::Url::parse("kivtest://page/c").value();
  s.handle(*w.state, WindowEvent::NavigateAbsolute{c});
  EXPECT_EQ(w.next()["loaded"], c.href());
  w.state->webview().load_url("about:blank");
  ASSERT_TRUE(pump_until([&] { return w.state->webview().url() == "about:blank" && !w.state->webview().is_loading(); }));
  s.handle(*w.state, WindowEvent::Reload{});
  EXPECT_EQ(w.next()["loaded"], c.href());
}

TEST(WindowGui, NestedBatchesRunInOrder) {
  REQUIRE_DISPLAY();
  Services s;
  auto w = open_window(DASHBOARD_ID, PAGE_A, PAGE_A);
  w.next();
  auto emit = [](std::string p) { return WindowEvent(WindowEvent::Emit{EmitEventName::ProtoMessageReceived, p}); };
  std::vector<WindowEvent> innermost{emit("3"), WindowEvent::SetEnabled{false}};
  std::vector<WindowEvent> inner{emit("2"), WindowEvent::Batch{std::move(innermost)}};
  std::vector<WindowEvent> outer{emit("1"), WindowEvent::Batch{std::move(inner)}, emit("4")};
  s.handle(*w.state, WindowEvent::Batch{std::move(outer)});
  EXPECT_EQ(w.next()["detail"], "1");
  EXPECT_EQ(w.next()["detail"], "2");
  EXPECT_EQ(w.next()["detail"], "3");
  EXPECT_EQ(w.next(), (json{{"enabled", false}}));
  EXPECT_EQ(w.next()["detail"], "4");
}

TEST(WindowGui, ApiDevtoolsDebugModeThemeAndDrag) {
  REQUIRE_DISPLAY();
  base::log::ScopedCapture logs;
  Services s;
  auto w = open_window(AUTOCOMPLETE_ID, PAGE_A, PAGE_A);
  w.next();

  s.handle(*w.state, WindowEvent::Api{"AAEC"});
  auto request = s.api.second.try_recv();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->first, AUTOCOMPLETE_ID);
  EXPECT_EQ(request->second, "AAEC");

  s.handle(*w.state, WindowEvent::Devtools{});
  EXPECT_TRUE(pump_until([&] { return w.state->webview().is_devtools_open(); }));
  s.handle(*w.state, WindowEvent::Devtools{});
  EXPECT_TRUE(pump_until([&] { return !w.state->webview().is_devtools_open(); }));

  s.handle(*w.state, WindowEvent::DebugMode{true});
  s.handle(*w.state, WindowEvent::DebugMode{false});

  s.handle(*w.state, WindowEvent::SetTheme{event::Theme::Dark});
  EXPECT_EQ(w.state->window().theme(), webview_shell::Theme::Dark);
  s.handle(*w.state, WindowEvent::SetTheme{event::Theme::Light});
  EXPECT_EQ(w.state->window().theme(), webview_shell::Theme::Light);
  s.handle(*w.state, WindowEvent::SetTheme{event::Theme::Dark});
  s.handle(*w.state, WindowEvent::SetTheme{event::Theme::Auto});
  EXPECT_EQ(w.state->window().theme(), webview_shell::detail::system_theme());

  // A window that was never shown has nothing to drag.
  auto hidden = open_window(DASHBOARD_ID, "about:blank", PAGE_A, attributes("hidden", false));
  s.handle(*hidden.state, WindowEvent::Drag{});
  EXPECT_TRUE(logs.contains("Failed to drag window"));
}

// Checks, inside GTK's show and hide signals, that another thread can take the session
// registry's lock, i.e. that nobody holds it across the GTK call.
struct LockProbe {
  std::shared_ptr<KivtermState> kivterm;
  int calls = 0;
  int held = 0;

  static void on_signal(GtkWidget*, gpointer data) {
    auto* self = static_cast<LockProbe*>(data);
    ++self->calls;
    auto acquired = std::make_shared<std::atomic<bool>>(false);
    std::thread([kivterm = self->kivterm, acquired] {
      auto guard = kivterm->lock();
      acquired->store(true);
    }).detach();
    if (!test_support::wait_until([&] { return acquired->load(); }, std::chrono::seconds(5))) ++self->held;
  }
  void attach(webview_shell::Window& w) {
    g_signal_connect(w.impl().window, "show", G_CALLBACK(on_signal), this);
    g_signal_connect(w.impl().window, "hide", G_CALLBACK(on_signal), this);
  }
};

// Every visibility command queued so far.
std::vector<bool> drain_visibility(base::mpsc::Receiver<KivtermCommand>& rx) {
  std::vector<bool> out;
  while (auto c = rx.try_recv()) {
    auto* v = std::get_if<KivtermCommand::SetVisible>(&c->value);
    EXPECT_NE(v, nullptr);
    if (v) out.push_back(v->visible);
  }
  return out;
}

KivtermSession fake_session(std::string_view id, std::optional<base::mpsc::Receiver<KivtermCommand>>& commands) {
  auto [tx, rx] = base::mpsc::unbounded<KivtermCommand>();
  commands.emplace(std::move(rx));
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  return KivtermSession::create(*base::Uuid::parse(id), "secret", std::move(tx), std::nullopt, std::move(close_tx));
}

TEST(WindowGui, PopupShowAndHideQueueVisibilityOnEverySession) {
  REQUIRE_DISPLAY();
  Services s;
  std::optional<base::mpsc::Receiver<KivtermCommand>> live, dead, gone;
  s.kivterm->insert(fake_session("00000000-0000-4000-8000-00000000000a", live));
  auto dead_session = fake_session("00000000-0000-4000-8000-00000000000b", dead);
  dead_session.dead_since = std::chrono::steady_clock::now();
  s.kivterm->insert(std::move(dead_session));
  s.kivterm->insert(fake_session("00000000-0000-4000-8000-00000000000c", gone));
  gone.reset();  // a closed command queue is skipped

  auto w = open_window(AUTOCOMPLETE_ID, PAGE_A, PAGE_A, popup_attributes(false));
  LockProbe probe{s.kivterm};
  probe.attach(w.state->window());

  // Before the window manager has reported any focused window the popup stays hidden.
  platform::linux::WM_REVICED_DATA = false;
  s.handle(*w.state, WindowEvent::Show{});
  EXPECT_FALSE(w.state->window().is_visible());
  EXPECT_TRUE(drain_visibility(*live).empty());

  // Hiding a hidden popup sends nothing.
  s.handle(*w.state, WindowEvent::Hide{});
  EXPECT_TRUE(drain_visibility(*live).empty());

  platform::linux::WM_REVICED_DATA = true;
  s.handle(*w.state, WindowEvent::Show{});
  EXPECT_TRUE(w.state->window().is_visible());
  s.handle(*w.state, WindowEvent::Show{});
  EXPECT_EQ(drain_visibility(*live), (std::vector<bool>{true, true})) << "a second Show sends again";
  EXPECT_EQ(drain_visibility(*dead), (std::vector<bool>{true, true})) << "dead sessions too";

  s.handle(*w.state, WindowEvent::Hide{});
  EXPECT_FALSE(w.state->window().is_visible());
  s.handle(*w.state, WindowEvent::Hide{});
  EXPECT_EQ(drain_visibility(*live), (std::vector<bool>{false}));
  EXPECT_EQ(drain_visibility(*dead), (std::vector<bool>{false}));

  EXPECT_GE(probe.calls, 2);
  EXPECT_EQ(probe.held, 0) << "a GTK call ran while the registry was locked";
}

TEST(WindowGui, DashboardHideSendsNoVisibilityCommands) {
  REQUIRE_DISPLAY();
  Services s;
  std::optional<base::mpsc::Receiver<KivtermCommand>> live;
  s.kivterm->insert(fake_session("00000000-0000-4000-8000-00000000000a", live));
  auto w = open_window(DASHBOARD_ID, PAGE_A, PAGE_A);
  s.handle(*w.state, WindowEvent::Hide{});
  EXPECT_FALSE(w.state->window().is_visible());
  s.handle(*w.state, WindowEvent::Show{});
  EXPECT_TRUE(w.state->window().is_visible());
  EXPECT_TRUE(drain_visibility(*live).empty());
}

// The X11 window that has the focus, as the window manager says.
std::string active_window() {
  auto out = run_capture("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
  auto hash = out.find('#');
  return hash == std::string::npos ? "" : out.substr(hash + 2, out.find_first_of("\n,", hash) - hash - 2);
}

std::string hex(std::uint64_t xid) { return fmt::format("{:#x}", xid); }

TEST(WindowGui, PopupShowNeverTakesTheFocusDashboardShowTakesIt) {
  REQUIRE_PRIVATE_DESKTOP(desktop);  // GTK on a display of its own, with a window manager
  Services s;
  std::optional<base::mpsc::Receiver<KivtermCommand>> live;
  s.kivterm->insert(fake_session("00000000-0000-4000-8000-00000000000a", live));

  // The terminal: an ordinary window with the focus.
  auto terminal = webview_shell::Window::create(webview_shell::testing::window_target(), attributes("terminal", true))
                      .value();
  ASSERT_TRUE(pump_until([&] {
    if (!terminal.is_focused()) terminal.focus();
    return terminal.is_focused() && terminal.x11_window_id() && active_window() == hex(*terminal.x11_window_id());
  }));

  auto popup = open_window(AUTOCOMPLETE_ID, PAGE_A, PAGE_A, popup_attributes(false));
  // The popup accepts the focus here, so only the window state can keep it from taking it.
  platform::linux::WM_REVICED_DATA = true;
  s.handle(*popup.state, WindowEvent::Show{});
  EXPECT_EQ(popup.next()["loaded"], PAGE_A);  // the popup has been drawn
  ASSERT_TRUE(pump_until([&] { return popup.state->window().x11_window_id().has_value(); }));
  // Give the window manager time to act on the new window.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(popup.state->window().is_visible());
  EXPECT_FALSE(popup.state->window().is_focused());
  EXPECT_TRUE(terminal.is_focused());
  EXPECT_EQ(active_window(), hex(*terminal.x11_window_id()));
  EXPECT_EQ(drain_visibility(*live), (std::vector<bool>{true}));

  auto dashboard = open_window(DASHBOARD_ID, PAGE_A, PAGE_A, attributes("dashboard", false));
  s.handle(*dashboard.state, WindowEvent::Show{});
  EXPECT_TRUE(pump_until([&] { return dashboard.state->window().is_focused(); }));
  EXPECT_TRUE(drain_visibility(*live).empty());
}

}  // namespace
}  // namespace kiv_desktop::webview::window

namespace kiv_desktop::webview::window {
namespace {

// The window's real place on the X server: x, y, width, height.
std::array<int, 4> x_geometry(std::uint64_t xid) {
  auto info = run_capture(fmt::format("xwininfo -id {} 2>/dev/null", xid));
  auto value = [&](std::string_view key) {
    auto at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  return {value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:")};
}

// Two monitors side by side on the X server. GDK takes a monitor only when it has an output,
// and Xvfb has one: the right monitor gets it, so GDK sees a single monitor at x = 640, and the
// left half of the screen lies outside every monitor GDK reports.
TEST(WindowGui, PlacementWithTheRealMonitorValues) {
  REQUIRE_OWN_PROCESS();  // GTK on a display of its own
  // The window manager stays connected, so the server keeps the monitors set below.
  webview_shell::testing::PrivateDesktop desktop;
  ASSERT_TRUE(desktop.ready()) << "no private desktop";
  run_capture("xrandr --setmonitor left 640/169x1024/271+0+0 none 2>&1");
  run_capture("xrandr --setmonitor right 640/169x1024/271+640+0 screen 2>&1");
  ASSERT_NE(run_capture("xrandr --listmonitors").find("Monitors: 2"), std::string::npos);
  REQUIRE_DISPLAY();
  const auto& target = webview_shell::testing::window_target();
  auto monitors = target.monitors();
  ASSERT_EQ(monitors.size(), 1u) << base::debug_string(monitors);
  EXPECT_EQ((std::array{monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height, monitors[0].scale_factor}),
            (std::array{640, 0, 640, 1024, 1}));
  ASSERT_TRUE(target.primary_monitor());
  EXPECT_EQ(target.primary_monitor()->x, 640);

  Services s;
  auto w = open_window(AUTOCOMPLETE_ID, PAGE_A, PAGE_A, popup_attributes(false));
  auto& window = w.state->window();
  // Override-redirect before the first map, so that the window manager never takes the window.
  gtk_widget_realize(window.impl().window);
  ASSERT_TRUE(window.set_override_redirect(true));
  platform::linux::WM_REVICED_DATA = true;
  s.handle(*w.state, WindowEvent::Show{});
  ASSERT_TRUE(pump_until([&] { return window.x11_window_id().has_value(); }));
  const auto xid = *window.x11_window_id();
  auto [tx, rx] = base::mpsc::unbounded<event::WindowGeometryResult>();
  auto update = [&](std::optional<event::WindowPosition> position, std::optional<webview_shell::LogicalSize> size,
                    std::optional<webview_shell::LogicalSize> anchor, bool dry_run) {
    s.handle(*w.state, WindowEvent::UpdateWindowGeometry{std::move(position), size, anchor, dry_run, tx});
    auto r = rx.try_recv();
    EXPECT_TRUE(r) << "no result";
    return r.value_or(event::WindowGeometryResult{});
  };
  auto lands_at = [&](std::array<int, 4> want) {
    std::array<int, 4> got{};
    bool ok = pump_until([&] { return (got = x_geometry(xid)) == want; }, std::chrono::seconds(10));
    EXPECT_TRUE(ok) << got[0] << "," << got[1] << " " << got[2] << "x" << got[3];
  };

  // No position given yet: resized where it is.
  const auto start = window.outer_position();
  EXPECT_EQ(update(std::nullopt, webview_shell::LogicalSize{250, 120}, std::nullopt, false),
            (event::WindowGeometryResult{false, false}));
  lands_at({int(start.x), int(start.y), 250, 120});

  // A caret near the right edge of the right monitor: below it, moved left to stay on it.
  const auto at_caret = event::WindowPosition(event::WindowPosition::RelativeToCaret{
      utils::LogicalPosition{1200, 500}, utils::LogicalSize{2, 20}, event::CaretOrigin::TopLeft});
  EXPECT_EQ(update(at_caret, webview_shell::LogicalSize{300, 140}, std::nullopt, false),
            (event::WindowGeometryResult{false, true}));
  lands_at({980, 520, 300, 140});

  // A dry run computes for another caret and changes nothing.
  const auto low_caret = event::WindowPosition(event::WindowPosition::RelativeToCaret{
      utils::LogicalPosition{700, 950}, utils::LogicalSize{2, 20}, event::CaretOrigin::TopLeft});
  EXPECT_EQ(update(low_caret, webview_shell::LogicalSize{600, 600}, std::nullopt, true),
            (event::WindowGeometryResult{true, false}));
  EXPECT_EQ(w.state->geometry().position, at_caret);
  EXPECT_EQ(w.state->geometry().size, (webview_shell::LogicalSize{300, 140}));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(x_geometry(xid), (std::array{980, 520, 300, 140}));

  // Size and anchor alone keep the last caret.
  EXPECT_EQ(update(std::nullopt, webview_shell::LogicalSize{200, 100}, webview_shell::LogicalSize{0, 5}, false),
            (event::WindowGeometryResult{false, true}));
  lands_at({1080, 525, 200, 100});

  // Centred on the monitor the window is on.
  EXPECT_EQ(update(event::WindowPosition::Centered{}, std::nullopt, std::nullopt, false),
            (event::WindowGeometryResult{false, false}));
  lands_at({640 + 320 - 100, 512 - 50, 200, 100});

  // A caret on no monitor GDK knows: placed next to it, not clamped.
  const auto outside = event::WindowPosition(event::WindowPosition::RelativeToCaret{
      utils::LogicalPosition{100, 300}, utils::LogicalSize{2, 20}, event::CaretOrigin::TopLeft});
  EXPECT_EQ(update(outside, std::nullopt, std::nullopt, false), (event::WindowGeometryResult{false, false}));
  lands_at({100, 325, 200, 100});  // the anchor of before still applies
}

}  // namespace
}  // namespace kiv_desktop::webview::window
