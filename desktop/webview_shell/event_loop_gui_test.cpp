/*
 * Drives event loops and GTK windows on an X display and checks what their handlers see: exit
 * codes, sends from other threads, wake-ups, timed resumes, close requests, themes and focus.
 * Apart from one case that only pumps the main context, a case passes `run` a handler that records
 * into locals and ends the loop by assigning ControlFlow::exit; most checks follow once `run` has
 * returned. Within one handler call a later assignment to `flow` replaces an earlier one, so the
 * order of those lines matters. Cases in one process share GTK's settings, so some filter or put
 * back what others would trip over.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <csignal>
#include <atomic>
#include <thread>
#include <vector>

#include "webview_shell/event_loop.hpp"
#include "test_support/child.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/signal_handler.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {
namespace {

using testing::pump_until;
using testing::run_capture;

WindowAttributes titled(std::string title, LogicalSize size = {200, 200}) {
  WindowAttributes a;
  a.title = std::move(title);
  a.inner_size = size;
  return a;
}

// Ends a loop that waits for something that never comes, so a broken test fails instead of hanging.
struct Deadline {
  // Fixed when the object is made, so cases declare it after their windows or threads are set up.
  // It is noticed only when a handler call asks `passed()`, which is why several handlers also set
  // a `wait_until`: a loop asleep for good would never look.
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool passed() const { return std::chrono::steady_clock::now() > at; }
};

// `thread` tells senders (or kinds of event) apart and `seq` is the position within one of them,
// so a handler can check order per sender without any shared state.
struct Msg {
  int thread = 0;
  int seq = 0;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Msg").field(thread).field(seq).finish(); }
};

TEST(EventLoopGui, ExitCodeEndsTheLoopAndLaterSendsHandTheEventBack) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  auto proxy = loop.create_proxy();
  std::vector<int> seen;
  bool destroyed = false;
  // Both events are queued before the loop starts, so the second is already waiting when the first
  // one sets Exit.
  ASSERT_TRUE(proxy.send_event(Msg{0, 1}).has_value());
  ASSERT_TRUE(proxy.send_event(Msg{0, 2}).has_value());
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    if (auto* u = std::get_if<UserEvent<Msg>>(&ev)) {
      seen.push_back(u->event.seq);
      if (u->event.seq == 1) flow = ControlFlow::exit(3);
    }
    if (std::holds_alternative<LoopDestroyed>(ev)) destroyed = true;
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, std::vector<int>{1});  // the loop ends after the call that set Exit
  EXPECT_TRUE(destroyed);
  // The loop object is still alive here; it is the end of `run` that closes it to senders. The
  // error carries the unsent event, so both fields of Msg{7, 9} must come back unchanged.
  auto late = proxy.send_event(Msg{7, 9});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().event.thread, 7);
  EXPECT_EQ(late.error().event.seq, 9);
  EXPECT_EQ(late.error().message(), "event loop closed");
}

// A quit signal wakes the event loop's wait, and its quit runs on the loop's thread, where it ends
// the loop through a proxy; the process then ends by the signal. (In a child: a process that has
// taken a quit signal is ending.)
TEST(EventLoopGui, AQuitSignalReachesItsQuitOnTheLoopsThread) {
  REQUIRE_DISPLAY();
  // The parent reruns this same test in a child and judges it by the signal that ended it and the
  // values it reported; the code below this block runs only in the child.
  if (!test_support::in_child()) {
    auto r = test_support::run_current_test_in_child(test_support::current_environment(), {},
                                                     test_support::ChildEnd::kEndsTheProcess);
    EXPECT_EQ(r.signal, SIGTERM) << r.output;
    EXPECT_EQ(r.values["code"], "7");
    EXPECT_EQ(r.values["on the loop's thread"], "yes");
    return;
  }
  // An ignored signal stays ignored across exec, so the child first sets the default action rather
  // than rely on what it inherited.
  std::signal(SIGTERM, SIG_DFL);
  auto loop = EventLoop<Msg>::create().value();
  auto proxy = loop.create_proxy();
  std::thread::id handled_on;
  // Declared after `proxy` and `handled_on`, which its callback uses by reference, so it is
  // destroyed before them.
  SignalHandler signals({SIGTERM}, [&](int) {
    handled_on = std::this_thread::get_id();
    (void)proxy.send_event(Msg{0, 1});
  });
  Deadline deadline;
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    // Raised from the Init event, so the signal comes when the loop is certainly running, and sent
    // to the process as a whole rather than to this thread.
    if (auto* e = std::get_if<NewEvents>(&ev); e && e->cause == StartCause::Init) ::kill(::getpid(), SIGTERM);
    if (std::holds_alternative<UserEvent<Msg>>(ev)) flow = ControlFlow::exit(7);
    // Comes last so that a timeout overrides the 7; the parent then reads "-1" and fails.
    if (deadline.passed()) flow = ControlFlow::exit(-1);
  });
  // Both reports have to go out before the raise below, which ends the process.
  test_support::child_report("code", std::to_string(code));
  test_support::child_report("on the loop's thread", handled_on == std::this_thread::get_id() ? "yes" : "no");
  // `signals` is still in scope, so the default action is set again; the raise then kills the
  // child by SIGTERM, which the parent expects to find in `r.signal`.
  std::signal(SIGTERM, SIG_DFL);
  std::raise(SIGTERM);
}

TEST(EventLoopGui, EventsFromManyThreadsArriveInEachThreadsOrder) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its own proxy, made on this thread before the sender starts. Sends may
    // begin before `run` does; those events have to wait in the queue and still count.
    senders.emplace_back([proxy = loop.create_proxy(), t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(proxy.send_event(Msg{t, i}).has_value());
    });
  }
  // `next[t]` is the `seq` expected from sender t. If 0 were followed by 2, `next[t]` would be 1
  // and `in_order` would turn false and stay false, while the count carries on so the loop still
  // ends.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  bool in_order = true;
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    // Set first on each call, so the loop sleeps between events and has to be woken by the
    // senders; the exit below replaces it at event 4 × 500 = 2000.
    flow = ControlFlow::wait();
    if (auto* u = std::get_if<UserEvent<Msg>>(&ev)) {
      in_order = in_order && u->event.seq == next[u->event.thread];
      next[u->event.thread] = u->event.seq + 1;
      if (++total == kThreads * kPerThread) flow = ControlFlow::exit(0);
    }
  });
  for (auto& s : senders) s.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(total, kThreads * kPerThread);
}

// Each sender waits until the loop has taken its last burst before it sends the next, so most
// bursts land while the loop finds its queue empty and goes to wait, or while it is still taking
// the previous one. An event left queued without a wake-up would sit there until the deadline.
TEST(EventLoopGui, BurstsRacingWithTheLoopGoingToWaitAreAllDelivered) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  constexpr int kThreads = 4, kRounds = 150;
  // One counter per sender, raised on the loop's thread and read by that sender to learn when its
  // burst has been taken.
  std::array<std::atomic<int>, kThreads> taken{};
  int expected = 0;
  // Bursts cycle through 1, 2 and 3 events, so 150 rounds make 50 × 6 = 300 per sender and 1200 in
  // all.
  for (int r = 0; r < kRounds; ++r) expected += 1 + r % 3;
  std::atomic<bool> stop = false;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([proxy = loop.create_proxy(), t, &taken, &stop] {
      int sent = 0;
      for (int r = 0; r < kRounds && !stop; ++r) {
        for (int k = 0; k <= r % 3; ++k) ASSERT_TRUE(proxy.send_event(Msg{t, sent++}).has_value());
        while (taken[t].load() < sent && !stop) std::this_thread::yield();
      }
    });
  }
  Deadline deadline;
  int total = 0;
  loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    // Waiting until the deadline, not for ever, makes a missed wake-up end as a failed test.
    flow = ControlFlow::wait_until(deadline.at);
    if (auto* u = std::get_if<UserEvent<Msg>>(&ev)) {
      taken[u->event.thread].fetch_add(1);
      ++total;
    }
    if (total == kThreads * expected || deadline.passed()) flow = ControlFlow::exit(0);
  });
  // Must come before the joins: after a timeout a sender may still be spinning on a count that no
  // longer rises, and only `stop` lets it out.
  stop = true;
  for (auto& s : senders) s.join();
  EXPECT_FALSE(deadline.passed());
  EXPECT_EQ(total, kThreads * expected);
}

// While the handler is busy, keyed sends pile onto the queue: the loop then delivers the plain
// events all, and of each key only the latest, in the order they were sent.
TEST(EventLoopGui, KeyedSendsWhileTheLoopIsBusyDeliverTheLatestOfEachKey) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  auto proxy = loop.create_proxy();
  ASSERT_TRUE(proxy.send_event(Msg{0, 0}).has_value());
  std::vector<std::pair<int, int>> seen;
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    auto* u = std::get_if<UserEvent<Msg>>(&ev);
    if (u == nullptr) return;
    seen.emplace_back(u->event.thread, u->event.seq);
    if (u->event.thread == 0 && u->event.seq == 0) {
      // All of these sends happen inside one handler call, so the loop can take none of them in
      // between and the keyed ones must replace each other in the queue.
      for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(proxy.send_latest("visibility", Msg{1, i}).has_value());
        ASSERT_TRUE(proxy.send_latest("buffer", Msg{2, i}).has_value());
        if (i % 50 == 0) {
          ASSERT_TRUE(proxy.send_event(Msg{3, i}).has_value());
        }
      }
      ASSERT_TRUE(proxy.send_event(Msg{9, 0}).has_value());
    }
    if (u->event.thread == 9) flow = ControlFlow::exit(0);
  });
  EXPECT_EQ(code, 0);
  // A keyed event takes the place of its latest send, not of its first: "visibility" was first
  // sent before {3, 50}, yet {1, 100} comes after it. At i = 100 the order is visibility, buffer,
  // then the plain {3, 100}, and {9, 0} closes the list.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {3, 50}, {1, 100}, {2, 100}, {3, 100}, {9, 0}}));
}

// A handler that sends a new event for each one it takes never finds the queue empty; the loop
// still finishes each round with MainEventsCleared and runs its GLib sources.
TEST(EventLoopGui, AnEndlessStreamOfEventsStillEndsEveryRound) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  auto proxy = loop.create_proxy();
  ASSERT_TRUE(proxy.send_event(Msg{0, 0}).has_value());
  bool idle_ran = false;
  // Added at default priority instead of the lower one `g_idle_add` uses, so it competes on equal
  // terms with ordinary sources. The callback writes to a local through the pointer, and removes
  // itself after one run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &idle_ran, nullptr);
  int taken = 0;
  int cleared = 0;
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    if (auto* u = std::get_if<UserEvent<Msg>>(&ev)) {
      ++taken;
      // One event is sent for each one taken, so the queue always holds another by the time the
      // handler returns.
      ASSERT_TRUE(proxy.send_event(Msg{0, u->event.seq + 1}).has_value());
    }
    if (std::holds_alternative<MainEventsCleared>(ev) && ++cleared == 5) flow = ControlFlow::exit(0);
    // Ends a loop that never reaches MainEventsCleared; exit code 1 then fails the check below.
    if (taken > 100'000) flow = ControlFlow::exit(1);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(idle_ran);
  // Five rounds may take at most five events: one sent during a round waits for the next. A loop
  // that drained until the queue was empty would run up to the 100'000 guard instead.
  EXPECT_LE(taken, 5);
}

TEST(EventLoopGui, WaitUntilResumesWhenTheTimeIsReached) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  std::vector<StartCause> causes;
  auto start = std::chrono::steady_clock::now();
  int polls = 0;
  loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    if (auto* n = std::get_if<NewEvents>(&ev)) {
      causes.push_back(n->cause);
      if (n->cause == StartCause::ResumeTimeReached) {
        flow = ControlFlow::exit(0);
        return;
      }
      // Only Poll causes are counted, since `++polls` is not evaluated for others. The third one
      // switches to a timed wait, and from then on `polls < 3` is false, so MainEventsCleared
      // below no longer puts polling back.
      if (n->cause == StartCause::Poll && ++polls == 3) {
        flow = ControlFlow::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        return;
      }
    }
    if (std::holds_alternative<MainEventsCleared>(ev) && polls < 3) flow = ControlFlow::poll();
  });
  // The resume time was taken after `start`, so the whole run lasts at least 50 ms unless the loop
  // resumed early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_FALSE(causes.empty());
  EXPECT_EQ(causes.front(), StartCause::Init);
  EXPECT_EQ(causes.back(), StartCause::ResumeTimeReached);
}

// A handler that takes one menu click per call still sees every click queued at once.
TEST(EventLoopGui, QueuedMenuClicksKeepTheLoopTurning) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  // Empties the click queue first, so a click left over from before cannot be counted among the
  // five.
  while (try_recv_menu_event()) {
  }
  for (int i = 0; i < 5; ++i) send_menu_event(MenuEvent{"item-" + std::to_string(i)});
  std::vector<std::string> clicks;
  Deadline deadline;
  loop.run([&](LoopEvent<Msg>, const EventLoopWindowTarget&, ControlFlow& flow) {
    // Asks to wait even while clicks remain queued; the loop has to call the handler again for
    // them by itself.
    flow = ControlFlow::wait();
    if (auto click = try_recv_menu_event()) clicks.push_back(click->id);
    if (clicks.size() == 5 || deadline.passed()) flow = ControlFlow::exit(0);
  });
  EXPECT_EQ(clicks, (std::vector<std::string>{"item-0", "item-1", "item-2", "item-3", "item-4"}));
}

TEST(EventLoopGui, DeleteWindowMessageIsACloseRequestNotADestroy) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  WindowAttributes attrs;
  attrs.title = "close me";
  attrs.inner_size = LogicalSize{200, 100};
  auto window = Window::create(loop.window_target(), attrs).value();
  ASSERT_TRUE(pump_until([&] { return window.x11_window_id().has_value(); }));
  uint64_t xid = *window.x11_window_id();
  // A window manager only asks mapped windows to close.
  ASSERT_TRUE(pump_until([&] {
    // Asks the X server through a separate client, so it sees the window's real state. An error
    // message from the tool merely lacks "IsViewable" and the pump tries again.
    return run_capture("xwininfo -id " + std::to_string(xid) + " 2>&1").find("IsViewable") != std::string::npos;
  }));
  // Each message (a user clicking the close button again and again) is one close request; none
  // is lost or merged.
  constexpr int kCloses = 10;
  std::vector<WindowEvent> events;
  int closes = 0;
  bool sent = false;
  Deadline deadline;
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    // Wakes the handler at least about every 20 ms, so the deadline is checked even when no event
    // comes.
    flow = ControlFlow::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (deadline.passed()) flow = ControlFlow::exit(99);
    // Sends from inside the running loop, and `sent` keeps later rounds from sending another ten.
    if (std::holds_alternative<MainEventsCleared>(ev) && !sent) {
      sent = true;
      for (int i = 0; i < kCloses; ++i) testing::send_wm_delete(xid);
    }
    if (auto* n = std::get_if<NativeEvent>(&ev)) {
      // Windows of earlier cases in this process can still have events queued (their destruction).
      if (n->window_id != window.id()) return;
      events.push_back(n->event);
      if (n->event.kind == WindowEvent::Kind::CloseRequested && ++closes == kCloses) flow = ControlFlow::exit(5);
    }
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(closes, kCloses);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), WindowEvent::close_requested());
  // After ten close requests the window must still be shown, both by its own account and, in the
  // next check, by the X server's: closing is left to the handler.
  EXPECT_TRUE(window.is_visible());
  EXPECT_NE(run_capture("xwininfo -id " + std::to_string(xid) + " 2>&1").find("IsViewable"), std::string::npos);
}

TEST(EventLoopGui, RoleTypeHintAndOverrideRedirectReachTheXServer) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  WindowAttributes attrs;
  attrs.title = "Kiv Autocomplete";
  attrs.inner_size = LogicalSize{1, 1};
  attrs.decorations = false;
  attrs.transparent = true;
  attrs.always_on_top = true;
  attrs.focused = false;
  auto popup = Window::create(loop.window_target(), attrs).value();
  // Role, type hint, focus and override-redirect are all set before the main context is pumped for
  // the X window id.
  popup.set_role("autocomplete");
  popup.set_type_hint(WindowTypeHint::Utility);
  popup.set_accept_focus(false);
  popup.set_decorations(false);
  ASSERT_TRUE(popup.set_override_redirect(true).has_value());
  ASSERT_TRUE(pump_until([&] { return popup.x11_window_id().has_value(); }));
  std::string id = std::to_string(*popup.x11_window_id());
  std::string props;
  ASSERT_TRUE(pump_until([&] {
    // `props` keeps the text of the last try, and the three checks below read that same capture.
    props = run_capture("xprop -id " + id + " WM_WINDOW_ROLE _NET_WM_WINDOW_TYPE WM_HINTS 2>&1");
    return props.find("autocomplete") != std::string::npos;
  }));
  EXPECT_NE(props.find("WM_WINDOW_ROLE(STRING) = \"autocomplete\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
  EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
  EXPECT_NE(run_capture("xwininfo -id " + id + " 2>&1").find("Override Redirect State: yes"), std::string::npos);
  EXPECT_NE(run_capture("xwininfo -id " + id + " 2>&1").find("Depth: 32"), std::string::npos);  // RGBA visual
}

TEST(EventLoopGui, ThemeChangeOfTheDesktopIsReportedPerWindow) {
  REQUIRE_DISPLAY();
  auto loop = EventLoop<Msg>::create().value();
  auto window = Window::create(loop.window_target(), titled("theme")).value();
  EXPECT_EQ(window.theme(), Theme::Light);
  // A theme set on the window wins over the desktop's; nullopt gives it up, and the window follows
  // the desktop again, here back to Light.
  window.set_theme(Theme::Dark);
  EXPECT_EQ(window.theme(), Theme::Dark);
  window.set_theme(std::nullopt);
  EXPECT_EQ(window.theme(), Theme::Light);
  std::vector<WindowEvent> events;
  bool changed = false;
  Deadline deadline;
  // The theme is the process's: put back as it was.
  gchar* theme_before = nullptr;
  // `g_object_get` hands out a newly allocated string, which PutBack owns and frees.
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_before, nullptr);
  // A destructor, so the theme is restored on a failed ASSERT's early return too. Being declared
  // after `window` and `loop`, it runs while both still exist.
  struct PutBack {
    gchar* name;
    ~PutBack() {
      g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr);
      g_free(name);
    }
  } put_back{theme_before};
  loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    flow = ControlFlow::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (deadline.passed()) flow = ControlFlow::exit(99);
    // The theme changes on the handler's first call, whatever the event, so the report has to
    // arrive through the running loop.
    if (!changed) {
      changed = true;
      g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita-dark", nullptr);
    }
    if (auto* n = std::get_if<NativeEvent>(&ev)) {
      // A window of an earlier case can still have a report queued (the theme put back at its end).
      if (n->window_id != window.id()) return;
      events.push_back(n->event);
      if (n->event.kind == WindowEvent::Kind::ThemeChanged) flow = ControlFlow::exit(0);
    }
  });
  // `back()` on an empty vector is undefined, so a run that timed out without a report has to stop
  // here.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), WindowEvent::theme_changed(Theme::Dark));
  EXPECT_EQ(window.theme(), Theme::Dark);
}

TEST(EventLoopGui, FocusChangesUnderAWindowManager) {
  // Declared before the loop and the windows, so the display and its window manager outlive them.
  REQUIRE_PRIVATE_DESKTOP(desktop);
  auto loop = EventLoop<Msg>::create().value();
  auto a = Window::create(loop.window_target(), titled("a")).value();
  auto b = Window::create(loop.window_target(), titled("b")).value();
  std::vector<std::pair<uint64_t, bool>> focus;
  // 0: nothing asked yet; 1: focus asked for `a`; 2: `a` had it and focus was asked for `b`.
  int step = 0;
  int rounds = 0;
  Deadline deadline;
  // Other tests may share the display, so focus requests are repeated until they stick.
  int code = loop.run([&](LoopEvent<Msg> ev, const EventLoopWindowTarget&, ControlFlow& flow) {
    flow = ControlFlow::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    if (deadline.passed()) flow = ControlFlow::exit(99);
    if (auto* n = std::get_if<NativeEvent>(&ev); n && n->event.kind == WindowEvent::Kind::Focused) {
      focus.emplace_back(n->window_id.value, n->event.focused);
    }
    if (!std::holds_alternative<MainEventsCleared>(ev)) return;
    // Only the newest entry counts as the present state: after (a, true), (a, false), (b, true)
    // `a_focused` is false and `b_focused` true.
    bool a_focused = !focus.empty() && focus.back() == std::pair(a.id().value, true);
    bool b_focused = !focus.empty() && focus.back() == std::pair(b.id().value, true);
    // True on every 20th finished round. With a wake-up at least about every 50 ms that is roughly
    // a second or less, which leaves a request time to take effect before it is repeated.
    bool retry = ++rounds % 20 == 0;
    if (step == 0 || (step == 1 && !a_focused && retry)) {
      a.focus();
      step = 1;
    } else if (step == 1 && a_focused) {
      b.focus();
      step = 2;
    } else if (step == 2 && !b_focused && retry) {
      b.focus();
    } else if (step == 2 && b_focused) {
      flow = ControlFlow::exit(0);
    }
  });
  EXPECT_EQ(code, 0);
  // Searches the whole log, as repeated requests can add entries. The loop ending with 0 already
  // implies `a` and `b` gained focus; the check for (a, false) adds that the loss was reported as
  // well.
  auto has = [&](uint64_t id, bool f) { return std::find(focus.begin(), focus.end(), std::pair(id, f)) != focus.end(); };
  EXPECT_TRUE(has(a.id().value, true));
  EXPECT_TRUE(has(a.id().value, false));
  EXPECT_TRUE(has(b.id().value, true));
}

}  // namespace
}  // namespace webview_shell
