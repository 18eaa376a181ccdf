#pragma once
// The GUI event loop on the GLib main context of the thread that initialised GTK.
//
//   auto loop = webview_shell::EventLoop<MyEvent>::create().value();
//   auto proxy = loop.create_proxy();          // copy it anywhere; send from any thread
//   int code = loop.run([&](webview_shell::LoopEvent<MyEvent> ev, const EventLoopWindowTarget& t,
//                           ControlFlow& flow) { ... flow = ControlFlow::exit(0); });
//
// The handler is called once per event and never re-entered: native window events that GTK
// raises while the handler runs are queued and delivered in later calls. Every round of the
// loop delivers `NewEvents`, then the queued native window events, then the user events sent
// through the proxies (in the order each thread sent them; those queued when the round came to
// them, later ones in the next round), then `MainEventsCleared`; after that the loop waits as
// the control flow says. An Exit control flow ends the loop after the call that set it:
// `LoopDestroyed` is delivered, later sends fail and hand the event back, and `run` returns the
// exit code.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "webview_shell/control_flow.hpp"
#include "webview_shell/detail/user_queue.hpp"
#include "webview_shell/error.hpp"
#include "webview_shell/geometry.hpp"

namespace webview_shell {

// Initialises GTK on the calling thread, which becomes the GUI thread, and acquires the default
// main context for it. A non-empty `program_name` is GTK's program name, and so the X11 WM class
// of every window. Idempotent (a later call on the same thread changes nothing); fails when there
// is no display, and with NotMainThread on another thread once initialised.
std::expected<void, Error> init(std::string_view program_name = {});
// True once GTK has been initialised, on any thread.
bool is_initialised();
// True on the thread that initialised GTK.
bool is_main_thread();

// The shell's id of a top-level window, unique for the life of the process.
struct NativeWindowId {
  uint64_t value = 0;
  bool operator==(const NativeWindowId&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("NativeWindowId").field(value).finish(); }
};

// A native event of one window.
struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the user or the window manager asked to close (WM_DELETE_WINDOW); nothing is destroyed
    Focused,         // keyboard focus gained (`focused` true) or lost
    ThemeChanged,    // the desktop's theme changed to `theme`
  };
  Kind kind = Kind::CloseRequested;
  bool focused = false;
  Theme theme = Theme::Light;

  static WindowEvent close_requested() { return {Kind::CloseRequested}; }
  static WindowEvent focus(bool f) { return {Kind::Focused, f}; }
  static WindowEvent theme_changed(Theme t) { return {Kind::ThemeChanged, false, t}; }
  bool operator==(const WindowEvent&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

enum class StartCause { Init, Poll, WaitCancelled, ResumeTimeReached };
void fmt_debug(base::DebugFormatter& f, StartCause c);

struct NewEvents {
  StartCause cause = StartCause::Init;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("NewEvents").field(cause).finish(); }
};
struct NativeEvent {
  NativeWindowId window_id;
  WindowEvent event;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("WindowEvent").field("window_id", window_id).field("event", event).finish();
  }
};
template <class T>
struct UserEvent {
  T event;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("UserEvent").field(event).finish(); }
};
struct MainEventsCleared {
  void fmt_debug(base::DebugFormatter& f) const { f.write("MainEventsCleared"); }
};
struct LoopDestroyed {
  void fmt_debug(base::DebugFormatter& f) const { f.write("LoopDestroyed"); }
};

template <class T>
using LoopEvent = std::variant<NewEvents, NativeEvent, UserEvent<T>, MainEventsCleared, LoopDestroyed>;

// Main-thread access to what windows and placement need: proof that GTK runs here, and the
// display's monitors.
class EventLoopWindowTarget {
 public:
  // Every monitor of the default display, in the display's order.
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  // The pointer's position on the screen, in logical pixels.
  std::optional<LogicalPosition> cursor_position() const;

 private:
  template <class T>
  friend class EventLoop;
  EventLoopWindowTarget() = default;
};

namespace detail {

// Wakes the main context from any thread.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake() const;

 private:
  void* context_;  // GMainContext*
};

// The non-generic part of the loop (implemented over GLib).
class LoopCore {
 public:
  static std::expected<std::unique_ptr<LoopCore>, Error> create();
  ~LoopCore();
  std::shared_ptr<const Waker> waker() const { return waker_; }
  // Takes the native window events queued since the last call.
  std::vector<NativeEvent> take_native_events();
  // Waits as `flow` says (not at all when `pending` is set) and runs the GLib sources that
  // became ready; returns the cause of the next round.
  StartCause wait(const ControlFlow& flow, bool pending);
  // Marks the loop running; false when another loop already runs in this process.
  bool begin_run();
  void end_run();

 private:
  LoopCore() = default;
  std::shared_ptr<const Waker> waker_;
};

}  // namespace detail

template <class T>
class EventLoopProxy {
 public:
  // Queues the event and wakes the loop; does not wait for it to be handled. Fails only once
  // the loop has ended, handing the event back.
  std::expected<void, EventLoopClosed<T>> send_event(T event) const { return queue_->push(std::move(event)); }
  // Like `send_event`, and an older event sent with the same `key` that the loop has not taken
  // yet is dropped: for state where only the newest value matters (detail/user_queue.hpp).
  std::expected<void, EventLoopClosed<T>> send_latest(std::string_view key, T event) const {
    return queue_->push_latest(key, std::move(event));
  }

 private:
  template <class>
  friend class EventLoop;
  explicit EventLoopProxy(std::shared_ptr<detail::UserQueue<T>> q) : queue_(std::move(q)) {}
  std::shared_ptr<detail::UserQueue<T>> queue_;
};

template <class T>
class EventLoop {
 public:
  using Handler = std::function<void(LoopEvent<T>, const EventLoopWindowTarget&, ControlFlow&)>;

  // Initialises GTK when needed; must be called on the GUI thread.
  static std::expected<EventLoop, Error> create() {
    auto core = detail::LoopCore::create();
    if (!core) return std::unexpected(core.error());
    return EventLoop(std::move(*core));
  }

  EventLoopProxy<T> create_proxy() const { return EventLoopProxy<T>(queue_); }
  const EventLoopWindowTarget& window_target() const { return target_; }

  // Runs until a handler call sets an Exit control flow; returns its code. Returns -1 at once
  // when called off the GUI thread or while another loop runs.
  int32_t run(Handler handler) {
    if (!core_->begin_run()) return -1;
    ControlFlow flow = ControlFlow::wait();
    auto call = [&](LoopEvent<T> ev) {
      handler(std::move(ev), target_, flow);
      return flow.is_exit();
    };
    StartCause cause = StartCause::Init;
    bool done = false;
    while (!done) {
      if (call(NewEvents{cause})) break;
      for (auto& native : core_->take_native_events()) {
        if ((done = call(std::move(native)))) break;
      }
      if (done) break;
      // Only what is queued now: a sender that keeps up with the handler must not keep the loop
      // from its GLib sources (drawing, the web views' replies); the rest waits one round.
      for (std::size_t n = queue_->size(); n > 0; --n) {
        auto ev = queue_->try_pop();
        if (!ev) break;
        if ((done = call(UserEvent<T>{std::move(*ev)}))) break;
      }
      if (done) break;
      if (call(MainEventsCleared{})) break;
      cause = core_->wait(flow, !queue_->empty());
    }
    queue_->close();
    int32_t code = flow.exit_code();
    handler(LoopDestroyed{}, target_, flow);
    core_->end_run();
    return code;
  }

 private:
  explicit EventLoop(std::unique_ptr<detail::LoopCore> core)
      : core_(std::move(core)), queue_(std::make_shared<detail::UserQueue<T>>([waker = core_->waker()] { waker->wake(); })) {}

  std::unique_ptr<detail::LoopCore> core_;
  std::shared_ptr<detail::UserQueue<T>> queue_;
  EventLoopWindowTarget target_;
};

}  // namespace webview_shell
