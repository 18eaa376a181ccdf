#pragma once
// The event vocabulary of the GUI thread.
//
// Every thread and task that wants a window, the tray icon or the platform layer to act builds
// an `Event` and sends it through a `Proxy` of the event loop; the proxy is the only way into the
// main thread. The main thread takes the events one at a time, in the order the proxy delivers
// them (events sent from one thread arrive in the order they were sent).
//
//   proxy.send(Event(Event::WindowEvent{AUTOCOMPLETE_ID, WindowEvent::Show{}}));
//
// Replies that must come back from the main thread travel inside the event itself: the `tx` of
// `UpdateWindowGeometry` and the `buttons_result` of `ShowMessageNotification`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/url.hpp"
#include "kiv_desktop/platform/platform_state.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "webview_shell/control_flow.hpp"
#include "webview_shell/dialog.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/geometry.hpp"

namespace kiv_desktop::event {

using webview::WindowId;

// The kind of a DOM event dispatched into a page. `Notification` and `ProtoMessageReceived`
// reach the page under the same DOM event name; a disabled window accepts only the last two.
enum class EmitEventName { Notification, ProtoMessageReceived, GlobalErrorOccurred };

// The DOM event name: "KivProtoMessageReceived" or "KivGlobalErrorOccurred".
std::string_view display_name(EmitEventName name);
// The variant name.
void fmt_debug(base::DebugFormatter& f, EmitEventName name);

// The answer of a geometry update.
struct WindowGeometryResult {
  bool is_above = false;    // placed above the caret
  bool is_clipped = false;  // clipped to the monitor
  bool operator==(const WindowGeometryResult&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// A position or a size, in logical or physical pixels.
using Position = std::variant<webview_shell::LogicalPosition, webview_shell::PhysicalPosition>;
using Size = std::variant<webview_shell::LogicalSize, webview_shell::PhysicalSize>;

// The corner the caret coordinates are measured from.
enum class CaretOrigin { TopLeft, BottomLeft };
void fmt_debug(base::DebugFormatter& f, CaretOrigin origin);

// Where `UpdateWindowGeometry` puts a window.
struct WindowPosition {
  struct Absolute {
    Position position;
    bool operator==(const Absolute&) const = default;
  };
  struct Centered {
    bool operator==(const Centered&) const = default;
  };
  struct RelativeToCaret {
    Position caret_position;
    Size caret_size;
    CaretOrigin origin = CaretOrigin::TopLeft;
    bool operator==(const RelativeToCaret&) const = default;
  };
  using Variant = std::variant<Absolute, Centered, RelativeToCaret>;

  Variant value;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  WindowPosition(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  bool operator==(const WindowPosition&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// A window's theme override.
enum class Theme { Dark, Light, Auto };
void fmt_debug(base::DebugFormatter& f, Theme theme);

// An instruction to one window. Copying is a deep copy: texts, URLs and lists are copied, and a
// copied `tx` is a second sending end of the same channel.
class WindowEvent {
 public:
  struct SetEnabled {
    bool enabled = false;
  };
  struct SetTheme {
    std::optional<Theme> theme;
  };
  struct UpdateWindowGeometry {
    std::optional<WindowPosition> position;
    std::optional<webview_shell::LogicalSize> size;
    // Its width and height are an x and y offset.
    std::optional<webview_shell::LogicalSize> anchor;
    bool dry_run = false;
    std::optional<base::mpsc::Sender<WindowGeometryResult>> tx;
  };
  struct Hide {};
  struct Show {};
  struct Emit {
    EmitEventName event_name = EmitEventName::Notification;
    std::string payload;
  };
  struct NavigateRelative {
    std::string path;
  };
  struct NavigateAbsolute {
    base::Url url;
  };
  struct NavigateForward {};
  struct NavigateBack {};
  // An event notification for the page.
  struct Event {
    std::string event_name;
    std::optional<std::string> payload;
  };
  struct Reload {};
  // A page's API request, base64 text.
  struct Api {
    std::string payload;
  };
  struct Devtools {};
  struct DebugMode {
    bool enabled = false;
  };
  struct Drag {};
  struct Batch {
    std::vector<WindowEvent> events;
  };

  using Variant = std::variant<SetEnabled, SetTheme, UpdateWindowGeometry, Hide, Show, Emit, NavigateRelative,
                               NavigateAbsolute, NavigateForward, NavigateBack, Event, Reload, Api, Devtools,
                               DebugMode, Drag, Batch>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  WindowEvent(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  // True for SetEnabled, Hide, Api, and Emit of ProtoMessageReceived or GlobalErrorOccurred:
  // what a disabled window still receives. A Batch never is.
  bool is_allowed_while_disabled() const;

  void fmt_debug(base::DebugFormatter& f) const;

  Variant value;
};

// The dialog facility's button sets and answers.
using webview_shell::MessageButtons;
using webview_shell::MessageDialogResult;

// A request to show a message dialog. The sender creates the result channel and keeps its
// receiving end; no `buttons_result` means nobody waits for the answer.
struct ShowMessageNotification {
  std::string title;
  std::string body;
  std::optional<WindowId> parent;
  std::optional<MessageButtons> buttons;
  std::optional<base::mpsc::BoundedSender<MessageDialogResult>> buttons_result;

  void fmt_debug(base::DebugFormatter& f) const;
};

// The event loop's user event. Moved from its sender to the main thread, never copied.
class Event {
 public:
  // Hand the window event to that one window.
  struct WindowEvent {
    WindowId window_id;
    event::WindowEvent window_event;
  };
  // Hand a copy of the window event to every window.
  struct WindowEventAll {
    event::WindowEvent window_event;
  };
  struct PlatformBoundEvent {
    platform::PlatformBoundEvent event;
  };
  struct ControlFlow {
    webview_shell::ControlFlow flow;
  };
  struct SetTrayVisible {
    bool visible = false;
  };
  struct ReloadCredentials {};
  struct ReloadAccessibility {};
  struct ReloadTray {
    bool is_logged_in = false;
  };
  struct ShowMessageNotification {
    event::ShowMessageNotification notification;
  };

  using Variant = std::variant<WindowEvent, WindowEventAll, PlatformBoundEvent, ControlFlow, SetTrayVisible,
                               ReloadCredentials, ReloadAccessibility, ReloadTray, ShowMessageNotification>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Event(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  // The window event `e` for the window `id`.
  static Event window(WindowId id, event::WindowEvent e) { return Event(WindowEvent{std::move(id), std::move(e)}); }

  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void fmt_debug(base::DebugFormatter& f) const;

  Variant value;
};

// The alternative V of an event's value, or null: get_if<WindowEvent::Show>(e).
template <class V, class E>
  requires requires(const E& e) { e.value; }
const V* get_if(const E& e) {
  return std::get_if<V>(&e.value);
}

// A send after the event loop has ended; the event comes back.
struct EventLoopClosed {
  Event event;
  std::string message() const { return "event loop closed"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("EventLoopClosed").field(event).finish(); }
};

// What a proxy sends through: the GUI loop's queue, or a test's channel. A send queues the event
// and wakes the main loop without waiting for the event to be handled; it fails only once the
// loop has ended, handing the event back.
class EventSender {
 public:
  virtual ~EventSender() = default;
  virtual std::expected<void, Event> send(Event event) const = 0;
  // A send that may also drop the event of the same `key` still queued from an earlier
  // `send_latest`. A sender without such a queue sends plainly.
  virtual std::expected<void, Event> send_latest(std::string_view key, Event event) const {
    (void)key;
    return send(std::move(event));
  }
};

// A handle of the event loop's proxy; any thread may hold and copy it.
class Proxy {
 public:
  explicit Proxy(std::shared_ptr<const EventSender> sender) : sender_(std::move(sender)) {}

  // Through the web-view shell's loop proxy.
  static Proxy from_loop(webview_shell::EventLoopProxy<Event> loop_proxy);

  std::expected<void, EventLoopClosed> send(Event event) const {
    auto r = sender_->send(std::move(event));
    if (!r) return std::unexpected(EventLoopClosed{std::move(r).error()});
    return {};
  }

  // For state where only the newest value matters (a window's visibility, one session's edit
  // buffer): an event sent earlier with the same `key` that the main thread has not taken yet is
  // dropped, and this one is queued behind everything sent before it. So a flood of such events
  // keeps one of each key waiting, and the main thread still sees the events in the order they
  // were sent. Events sent with `send` are never dropped.
  // The key is only looked at during the call: a sender that keeps it makes its own copy.
  std::expected<void, EventLoopClosed> send_latest(std::string_view key, Event event) const {
    auto r = sender_->send_latest(key, std::move(event));
    if (!r) return std::unexpected(EventLoopClosed{std::move(r).error()});
    return {};
  }

 private:
  std::shared_ptr<const EventSender> sender_;
};

}  // namespace kiv_desktop::event

BASE_FMT_DISPLAY(kiv_desktop::event::EventLoopClosed);
