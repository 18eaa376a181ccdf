// The window manager's windows and its event loop handler on a private desktop, with the real
// event loop run by a script of steps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/webview/loop_handler.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace {

using namespace std::chrono_literals;
using kiv_desktop::event::Event;
using kiv_desktop::event::WindowEvent;
using kiv_desktop::platform::platform_bound_event::AppWindowFocusChanged;
using kiv_desktop::webview::window_id::AUTOCOMPLETE_ID;
using kiv_desktop::webview::window_id::DASHBOARD_ID;
using webview_shell::testing::run_capture;

// One step of a script: its action runs once, then the loop turns until `done` holds.
struct Step {
  std::function<void()> action;
  std::function<bool()> done = [] { return true; };
};

// The window manager of one process (its globals can be set once), both windows built. Going
// away, it ends the web contexts as a quit does, so that the web engine has let go of their data
// directories (and writes nothing more there, also once this process has ended) before the
// temporary directory that holds them goes.
class Manager {
 public:
  Manager(bool popup_enabled, bool dashboard_visible = true) {
    auto m = kiv_desktop::webview::WebviewManager::create(kiv_os_shim::Context::create());
    EXPECT_TRUE(m.has_value());
    kiv_desktop::webview::DashboardOptions options{std::nullopt, true, dashboard_visible};
    EXPECT_TRUE(m->build_webview(DASHBOARD_ID, options, true));
    EXPECT_TRUE(m->build_webview(AUTOCOMPLETE_ID, std::nullopt, popup_enabled));
    proxy_ = m->proxy();
    windows_ = m->windows_by_id();
    shared_ = kiv_desktop::webview::ApiShared{m->kivterm_state(), m->intercept_state(), m->notifications_state(), proxy_, m->dash_kv_store()};
    auto [tx, rx] = base::mpsc::unbounded<kiv_desktop::webview::ApiItem>();
    api_rx_.emplace(std::move(rx));
    loop_ = std::move(*m).into_loop(std::move(tx), std::nullopt);
  }

  ~Manager() { EXPECT_TRUE(webview_shell::end_web_contexts(std::chrono::seconds(10))); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  kiv_desktop::webview::WindowState& window(const kiv_desktop::webview::WindowId& id) { return *windows_.at(id); }
  const kiv_desktop::event::Proxy& proxy() const { return proxy_; }
  base::mpsc::Receiver<kiv_desktop::webview::ApiItem>& api_rx() { return *api_rx_; }
  // The process-wide objects the manager made, as the API tasks take them.
  const kiv_desktop::webview::ApiShared& shared() const { return *shared_; }
  void send(Event e) { ASSERT_TRUE(proxy_.send(std::move(e))); }

  // The user events the loop has handled so far, in their debug form.
  const std::vector<std::string>& seen() const { return seen_; }
  bool saw(std::string_view text) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // The API replies the loop has delivered to the popup's page, in order.
  const std::vector<::kiv::ServerOriginatedMessage>& popup_replies() const { return popup_replies_; }
  // The control flow the handler left after each call.
  const std::vector<webview_shell::ControlFlow::Kind>& flows() const { return flows_; }
  size_t step() const { return step_; }

  // Runs the loop through the steps; false when they did not finish in time (then `step()`
  // names the step that did not).
  bool run(std::vector<Step> steps, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t& at = step_;
    bool started = false;
    bool finished = false;
    loop_.event_loop->run([&](webview_shell::LoopEvent<Event> e, const webview_shell::EventLoopWindowTarget& t,
                              webview_shell::ControlFlow& flow) {
      if (auto* user = std::get_if<webview_shell::UserEvent<Event>>(&e)) {
        seen_.push_back(base::debug_string(user->event));
        record_popup_reply(user->event);
      }
      (*loop_.handler)(std::move(e), t, flow);
      flows_.push_back(flow.kind());
      while (at < steps.size()) {
        if (!started) {
          steps[at].action();
          started = true;
        }
        if (!steps[at].done()) break;
        ++at;
        started = false;
      }
      if (at == steps.size()) {
        finished = true;
        flow = webview_shell::ControlFlow::exit(0);
      } else if (std::chrono::steady_clock::now() > deadline) {
        flow = webview_shell::ControlFlow::exit(1);
      } else if (flow.kind() == webview_shell::ControlFlow::Kind::Wait) {
        flow = webview_shell::ControlFlow::wait_until(std::chrono::steady_clock::now() + 20ms);
      }
    });
    return finished;
  }

 private:
  void record_popup_reply(const Event& e) {
    const auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(e);
    if (!w || w->window_id != AUTOCOMPLETE_ID) return;
    const auto* emit = kiv_desktop::event::get_if<WindowEvent::Emit>(w->window_event);
    if (!emit || emit->event_name != kiv_desktop::event::EmitEventName::ProtoMessageReceived) return;
    auto bytes = base::base64::decode(emit->payload);
    ::kiv::ServerOriginatedMessage reply;
    if (bytes && reply.ParseFromString(*bytes)) popup_replies_.push_back(std::move(reply));
  }

  test_support::TempDir data_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (data_ / "data").string()};
  kiv_desktop::event::Proxy proxy_{nullptr};
  kiv_desktop::webview::WindowsById windows_;
  std::optional<kiv_desktop::webview::ApiShared> shared_;
  std::optional<base::mpsc::Receiver<kiv_desktop::webview::ApiItem>> api_rx_;
  kiv_desktop::webview::WebviewManager::Loop loop_;
  std::vector<std::string> seen_;
  std::vector<::kiv::ServerOriginatedMessage> popup_replies_;
  std::vector<webview_shell::ControlFlow::Kind> flows_;
  size_t step_ = 0;
};

// What the requests of the API tasks did, in order ("begin 1", "end 1", ...).
class Trace {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // Where `step` stands, or -1.
  long at(const std::string& step) {
    auto s = steps();
    auto it = std::find(s.begin(), s.end(), step);
    return it == s.end() ? -1 : long(it - s.begin());
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// The real request of the API tasks, traced; the request with id `held` waits for `gate` first,
// and the one with id `opener` opens it once answered.
struct Gate {
  std::pair<base::mpsc::Sender<int>, base::mpsc::Receiver<int>> channel = base::mpsc::unbounded<int>();
};
base::awaitable<void> traced_request(std::shared_ptr<Trace> trace, std::shared_ptr<Gate> gate, int64_t held,
                                     int64_t opener, kiv_desktop::webview::WindowId window,
                                     kiv_desktop::request::DecodeResult request, kiv_desktop::webview::ApiShared shared) {
  const int64_t id = request && request->has_id() ? request->id() : -1;
  trace->add(fmt::format("begin {}", id));
  if (id == held) {
    auto opened = gate->channel.second.recv();
    (void)co_await std::move(opened);
  }
  auto inner = kiv_desktop::webview::default_api_request();
  auto running = inner(std::move(window), std::move(request), std::move(shared));
  co_await std::move(running);
  trace->add(fmt::format("end {}", id));
  if (id == opener) (void)gate->channel.first.send(1);
}

std::string placement(int64_t id, float width, float height, float x, float y) {
  ::kiv::ClientOriginatedMessage m;
  m.set_id(id);
  auto* p = m.mutable_position_window_request();
  p->mutable_size()->set_width(width);
  p->mutable_size()->set_height(height);
  p->mutable_anchor()->set_x(x);
  p->mutable_anchor()->set_y(y);
  return base::base64::encode(m.SerializeAsString());
}

std::string ping(int64_t id) {
  ::kiv::ClientOriginatedMessage m;
  m.set_id(id);
  m.mutable_ping_request();
  return base::base64::encode(m.SerializeAsString());
}

std::string hex(uint64_t xid) { return fmt::format("0x{:x}", xid); }

TEST(LoopHandlerGui, CloseHidesAndFocusOnTheDashboardHidesThePopup) {
  REQUIRE_PRIVATE_DESKTOP(desktop);  // also a process of its own: the manager sets globals once
  kiv_desktop::platform::linux::WM_REVICED_DATA.store(true);
  Manager m(/*popup_enabled=*/true);
  auto& dashboard = m.window(DASHBOARD_ID);
  auto& popup = m.window(AUTOCOMPLETE_ID);
  auto dashboard_xid = [&] { return dashboard.window().x11_window_id(); };
  auto popup_xid = [&] { return popup.window().x11_window_id(); };
  ASSERT_TRUE(m.run({
      // The dashboard has taken the focus, which hid the popup.
      {[] {},
       [&] {
         return dashboard_xid() && popup_xid() && dashboard.window().is_visible() && !popup.window().is_visible() &&
                m.saw("AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), focused: true");
       }},
      {[&] { m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Show{})); }, [&] { return popup.window().is_visible(); }},
      // Closing the popup hides it and reports nothing.
      {[&] { webview_shell::testing::send_wm_delete(*popup_xid()); }, [&] { return !popup.window().is_visible(); }},
      // Closing the dashboard hides it and reports it focused, not full-screen, invisible.
      {[&] { webview_shell::testing::send_wm_delete(*dashboard_xid()); },
       [&] { return !dashboard.window().is_visible() && m.saw("AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), focused: true, fullscreen: false, visible: false }"); }},
      // Activating the dashboard hides the popup that was shown.
      {[&] {
         m.send(Event::window(DASHBOARD_ID, WindowEvent::Show{}));
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Show{}));
       },
       [&] { return dashboard.window().is_visible() && popup.window().is_visible(); }},
      {[&] { run_capture("xdotool windowactivate " + hex(*dashboard_xid()) + " 2>/dev/null"); },
       [&] {
         return !popup.window().is_visible() &&
                m.saw("AppWindowFocusChanged { window_id: WindowId(\"dashboard\"), focused: true");
       }},
  })) << "stuck at step " << m.step() << ": " << base::debug_string(m.seen());
  // The popup's close reported nothing (and the popup never takes the focus).
  EXPECT_FALSE(m.saw("AppWindowFocusChanged { window_id: WindowId(\"autocomplete\")"));
}

// Two placements of the popup go through the ordered lane strictly one after the other, each to
// its reply from the real window, while a ping posted after them is answered first.
TEST(LoopHandlerGui, PlacementsRunInOrderWhileAPingOvertakesThem) {
  REQUIRE_OWN_PROCESS();  // the manager sets process-wide globals once
  REQUIRE_DISPLAY();
  kiv_desktop::platform::linux::WM_REVICED_DATA.store(true);  // a terminal has been seen: the popup may show
  // The dashboard stays hidden: its taking the focus would hide the popup.
  Manager m(/*popup_enabled=*/true, /*dashboard_visible=*/false);
  auto& popup = m.window(AUTOCOMPLETE_ID);
  auto trace = std::make_shared<Trace>();
  auto gate = std::make_shared<Gate>();
  // The first placement is held in the lane until the ping has been answered: the second one is
  // queued behind it all that time and must not start before it ends.
  kiv_desktop::webview::ApiRequestFn run = [trace, gate](kiv_desktop::webview::WindowId w,
                                                         kiv_desktop::request::DecodeResult r,
                                                         kiv_desktop::webview::ApiShared s) {
    return traced_request(trace, gate, /*held=*/1, /*opener=*/3, std::move(w), std::move(r), std::move(s));
  };
  auto [ordered_tx, ordered_rx] = base::mpsc::unbounded<kiv_desktop::webview::OrderedItem>();
  base::spawn(kiv_desktop::webview::ordered_task(std::move(ordered_rx), m.shared(), run), "api-ordered");
  base::spawn(kiv_desktop::webview::decode_task(std::move(m.api_rx()), std::move(ordered_tx), m.shared(), run),
              "api-decode");

  ASSERT_TRUE(m.run({
      {[&] {
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Api{placement(1, 300, 140, 10, 20)}));
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Api{placement(2, 200, 100, 50, 60)}));
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Api{ping(3)}));
       },
       [&] { return m.popup_replies().size() == 3 && trace->at("end 2") >= 0; }},
      // The window took the second placement last: shown, at its size (the X server confirms
      // a resize a little later).
      {[] {},
       [&] {
         auto size = popup.window().inner_size();
         return popup.window().is_visible() && size.width == 200 && size.height == 100;
       }},
  })) << "stuck at step " << m.step() << ": " << base::debug_string(trace->steps()) << " "
      << popup.window().inner_size().width << "x" << popup.window().inner_size().height;

  // The lane: the second placement began only after the first had its reply.
  EXPECT_LT(trace->at("end 1"), trace->at("begin 2")) << base::debug_string(trace->steps());
  EXPECT_LT(trace->at("end 3"), trace->at("end 1")) << base::debug_string(trace->steps());
  // The page got the ping's reply first, then the two placements' in their order.
  const auto& replies = m.popup_replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].id(), 3);
  EXPECT_TRUE(replies[0].has_ping_response());
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(replies[i].id(), int64_t(i)) << replies[i].DebugString();
    EXPECT_TRUE(replies[i].has_position_window_response()) << replies[i].DebugString();
  }
}

TEST(LoopHandlerGui, ADisabledPopupTakesOnlyWhatIsAllowed) {
  REQUIRE_OWN_PROCESS();  // the manager sets process-wide globals once
  REQUIRE_DISPLAY();
  kiv_desktop::platform::linux::WM_REVICED_DATA.store(true);
  base::log::ScopedCapture capture(base::log::Level::Trace);
  Manager m(/*popup_enabled=*/false);
  auto& dashboard = m.window(DASHBOARD_ID);
  auto& popup = m.window(AUTOCOMPLETE_ID);
  auto ignored = [&] {
    auto r = capture.records();
    return std::count_if(r.begin(), r.end(), [](const auto& e) { return e.message == "Ignoring event for disabled window"; });
  };
  auto [geometry_tx, geometry_rx] = base::mpsc::unbounded<kiv_desktop::event::WindowGeometryResult>();
  std::optional<base::mpsc::Receiver<kiv_desktop::event::WindowGeometryResult>> geometry(std::move(geometry_rx));
  ASSERT_TRUE(m.run({
      {[&] {
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Hide{}));
       },
       [&] { return !popup.window().is_visible(); }},
      {[&] {
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Show{}));
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Emit{kiv_desktop::event::EmitEventName::Notification, "n"}));
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Batch{{WindowEvent::Hide{}}}));
         // Show to every window: only the dashboard takes it.
         m.send(Event(Event::WindowEventAll{WindowEvent::Show{}}));
       },
       [&] { return ignored() == 4; }},
      {[&] {
         m.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Api{"cGF5bG9hZA=="}));
         m.send(Event::window(AUTOCOMPLETE_ID,
                              WindowEvent::Emit{kiv_desktop::event::EmitEventName::ProtoMessageReceived, "r"}));
         m.send(Event::window(AUTOCOMPLETE_ID,
                              WindowEvent::Emit{kiv_desktop::event::EmitEventName::GlobalErrorOccurred, "e"}));
       },
       [&] { return m.api_rx().len() == 1; }},
      // A window event for a window nobody has: dropped with a warning, its reply channel closed.
      {[&] {
         WindowEvent::UpdateWindowGeometry update;
         update.tx = std::move(geometry_tx);
         m.send(Event::window(kiv_desktop::webview::WindowId::owned("nowhere"), std::move(update)));
       },
       [&] {
         auto r = geometry->try_recv();
         return !r && r.error().kind() == base::TryRecvError::Kind::Disconnected;
       }},
      // ReloadCredentials with "autocomplete.disable" unset enables the popup.
      {[&] { m.send(Event(Event::ReloadAccessibility{})); }, [&] { return popup.enabled(); }},
  }));
  EXPECT_TRUE(dashboard.window().is_visible());
  EXPECT_FALSE(popup.window().is_visible());
  EXPECT_EQ(ignored(), 4);
  auto api = m.api_rx().try_recv();
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->first, AUTOCOMPLETE_ID);
  EXPECT_EQ(api->second, "cGF5bG9hZA==");
  auto records = capture.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const auto& r) { return r.message == "No window nowhere available for event"; }));
}

TEST(LoopHandlerGui, ControlFlowLastsOneCallAndMenuClicksOnePerCall) {
  REQUIRE_OWN_PROCESS();  // the manager sets process-wide globals once
  REQUIRE_DISPLAY();
  base::log::ScopedCapture capture(base::log::Level::Info);
  Manager m(/*popup_enabled=*/true);
  auto menu_events = [&] {
    auto r = capture.records();
    return std::count_if(r.begin(), r.end(), [](const auto& e) { return e.message == "Menu Event"; });
  };
  size_t poll_call = 0;
  std::vector<long> menu_counts;
  ASSERT_TRUE(m.run({
      {[&] { m.send(Event(Event::ControlFlow{webview_shell::ControlFlow::poll()})); },
       [&] {
         if (m.flows().back() == webview_shell::ControlFlow::Kind::Poll) poll_call = m.flows().size();
         return poll_call != 0;
       }},
      {[] {}, [&] { return m.flows().size() > poll_call; }},
      {[&] {
         webview_shell::send_menu_event({"dashboard-reload"});
         webview_shell::send_menu_event({"dashboard-quit"});
       },
       [&] {
         menu_counts.push_back(menu_events());
         return menu_events() == 2 && !m.window(DASHBOARD_ID).window().is_visible();
       }},
  }));
  // The call after the one that set Poll is back to waiting.
  EXPECT_EQ(m.flows().at(poll_call), webview_shell::ControlFlow::Kind::Wait);
  // The two clicks were taken in two calls.
  EXPECT_NE(std::find(menu_counts.begin(), menu_counts.end(), 1), menu_counts.end());
  EXPECT_TRUE(m.saw("Reload"));
  EXPECT_TRUE(m.saw("Hide"));
}

// Presses `key` in the dialog titled `title` once it is shown.
bool answer_dialog(const std::string& title, const std::string& key) {
  std::string window = run_capture("xdotool search --name '^" + title + "$' 2>/dev/null | head -1");
  if (window.empty()) return false;
  window.erase(window.find_last_not_of('\n') + 1);
  run_capture("xdotool windowactivate --sync " + window + " 2>/dev/null");
  run_capture("xdotool key " + key + " 2>/dev/null");
  return true;
}

TEST(LoopHandlerGui, TwoDialogsAnswerTheirOwnRequesters) {
  REQUIRE_PRIVATE_DESKTOP(desktop);  // also a process of its own: the manager sets globals once
  Manager m(/*popup_enabled=*/true);
  using webview_shell::MessageButtons;
  using webview_shell::MessageDialogResult;
  auto [a_tx, a_rx] = base::mpsc::bounded<MessageDialogResult>(1);
  auto [b_tx, b_rx] = base::mpsc::bounded<MessageDialogResult>(1);
  std::optional<MessageDialogResult> a, b;
  auto take = [](auto& rx, auto& out) {
    if (auto r = rx.try_recv()) out = std::move(*r);
    return out.has_value();
  };
  ASSERT_TRUE(m.run(
      {
          {[&] {
             m.send(Event(Event::ShowMessageNotification{
                 {"Tavi dialog A", "first", DASHBOARD_ID, MessageButtons::yes_no(), std::move(a_tx)}}));
             m.send(Event(Event::ShowMessageNotification{
                 {"Tavi dialog B", "second", std::nullopt, MessageButtons::yes_no(), std::move(b_tx)}}));
           },
           [&] {
             return !run_capture("xdotool search --name '^Tavi dialog A$' 2>/dev/null").empty() &&
                    !run_capture("xdotool search --name '^Tavi dialog B$' 2>/dev/null").empty();
           }},
          {[] {}, [&] { return (take(b_rx, b) || answer_dialog("Tavi dialog B", "Escape")) && take(b_rx, b); }},
          {[] {}, [&] { return (take(a_rx, a) || answer_dialog("Tavi dialog A", "Return")) && take(a_rx, a); }},
      },
      120s));
  EXPECT_EQ(a, MessageDialogResult::yes());
  EXPECT_EQ(b, MessageDialogResult::no());
}

}  // namespace
