/*
 * Turns GUI events into debug text, decides which window events still count while a window is
 * disabled, and connects the event loop's queue to the sender interface. Formatting runs from the
 * outside in: the formatter of a user event visits its variant and passes the nested window event
 * or dialog request on as a field, which then formats itself. Sending is separate: the factory at
 * the end wraps a loop proxy in a private sender, and the resulting handle forwards events to it.
 * Apart from that sender, nothing here holds state.
 */
#include "kiv_desktop/event.hpp"

#include "base/overload.hpp"

namespace kiv_desktop::event {

namespace {

// A channel end has no contents to show: "Sender { .. }".
struct ChannelEnd {
  // Only a view is kept, so the text must outlive the formatting; the callers here pass string
  // literals.
  std::string_view name;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct(name).finish_non_exhaustive(); }
};

// Keeps the optional's shape while replacing the channel by a label, so the output tells whether a
// reply is expected without T having to be printable.
template <class T>
std::optional<ChannelEnd> channel_end(std::string_view name, const std::optional<T>& end) {
  if (!end) return std::nullopt;
  return ChannelEnd{name};
}

}  // namespace

// Only GlobalErrorOccurred is tested, so Notification and any enumerator added later get the
// message name.
std::string_view display_name(EmitEventName name) {
  return name == EmitEventName::GlobalErrorOccurred ? "KivGlobalErrorOccurred" : "KivProtoMessageReceived";
}

// Unlike display_name, this keeps Notification and ProtoMessageReceived apart in debug output.
void fmt_debug(base::DebugFormatter& f, EmitEventName name) {
  switch (name) {
    case EmitEventName::Notification:
      f.write("Notification");
      return;
    case EmitEventName::ProtoMessageReceived:
      f.write("ProtoMessageReceived");
      return;
    case EmitEventName::GlobalErrorOccurred:
      f.write("GlobalErrorOccurred");
      return;
  }
}

void WindowGeometryResult::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("WindowGeometryResult").field("is_above", is_above).field("is_clipped", is_clipped).finish();
}

void fmt_debug(base::DebugFormatter& f, CaretOrigin origin) {
  f.write(origin == CaretOrigin::TopLeft ? "TopLeft" : "BottomLeft");
}

void WindowPosition::fmt_debug(base::DebugFormatter& f) const {
  // The lambdas cover the alternatives by exact type with no generic fallback, so a new
  // alternative doesn't compile until it is given a case.
  std::visit(base::Overload{
                 [&](const Absolute& a) { f.debug_tuple("Absolute").field(a.position).finish(); },
                 [&](const Centered&) { f.write("Centered"); },
                 [&](const RelativeToCaret& r) {
                   f.debug_struct("RelativeToCaret")
                       .field("caret_position", r.caret_position)
                       .field("caret_size", r.caret_size)
                       .field("origin", r.origin)
                       .finish();
                 },
             },
             value);
}

void fmt_debug(base::DebugFormatter& f, Theme theme) {
  switch (theme) {
    case Theme::Dark:
      f.write("Dark");
      return;
    case Theme::Light:
      f.write("Light");
      return;
    case Theme::Auto:
      f.write("Auto");
      return;
  }
}

// SetEnabled has to pass, or a disabled window could not be enabled again by an event. A Batch is
// judged as a whole and its contents are not looked at: SetEnabled{true} alone gives true, but a
// Batch holding just that event gives false.
bool WindowEvent::is_allowed_while_disabled() const {
  if (std::holds_alternative<SetEnabled>(value) || std::holds_alternative<Hide>(value) ||
      std::holds_alternative<Api>(value)) {
    return true;
  }
  // The test uses the enumerator because the DOM name is not enough: Notification shares its name
  // with ProtoMessageReceived, yet is refused here.
  if (const auto* emit = std::get_if<Emit>(&value)) {
    return emit->event_name == EmitEventName::ProtoMessageReceived ||
           emit->event_name == EmitEventName::GlobalErrorOccurred;
  }
  return false;
}

// Batch recurses: its events are window events too, so nested batches print at full depth.
void WindowEvent::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const SetEnabled& e) { f.debug_tuple("SetEnabled").field(e.enabled).finish(); },
                 [&](const SetTheme& e) { f.debug_tuple("SetTheme").field(e.theme).finish(); },
                 [&](const UpdateWindowGeometry& e) {
                   f.debug_struct("UpdateWindowGeometry")
                       .field("position", e.position)
                       .field("size", e.size)
                       .field("anchor", e.anchor)
                       .field("dry_run", e.dry_run)
                       .field("tx", channel_end("UnboundedSender", e.tx))
                       .finish();
                 },
                 [&](const Hide&) { f.write("Hide"); },
                 [&](const Show&) { f.write("Show"); },
                 [&](const Emit& e) {
                   f.debug_struct("Emit").field("event_name", e.event_name).field("payload", e.payload).finish();
                 },
                 [&](const NavigateRelative& e) { f.debug_struct("NavigateRelative").field("path", e.path).finish(); },
                 [&](const NavigateAbsolute& e) { f.debug_struct("NavigateAbsolute").field("url", e.url).finish(); },
                 [&](const NavigateForward&) { f.write("NavigateForward"); },
                 [&](const NavigateBack&) { f.write("NavigateBack"); },
                 [&](const Event& e) {
                   // Inside this class, Event means the nested page notification, not the event
                   // loop's user event.
                   f.debug_struct("Event").field("event_name", e.event_name).field("payload", e.payload).finish();
                 },
                 [&](const Reload&) { f.write("Reload"); },
                 [&](const Api& e) { f.debug_struct("Api").field("payload", e.payload).finish(); },
                 [&](const Devtools&) { f.write("Devtools"); },
                 [&](const DebugMode& e) { f.debug_tuple("DebugMode").field(e.enabled).finish(); },
                 [&](const Drag&) { f.write("Drag"); },
                 [&](const Batch& e) { f.debug_tuple("Batch").field(e.events).finish(); },
             },
             value);
}

void ShowMessageNotification::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ShowMessageNotification")
      .field("title", title)
      .field("body", body)
      .field("parent", parent)
      .field("buttons", buttons)
      .field("buttons_result", channel_end("Sender", buttons_result))
      .finish();
}

void Event::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const WindowEvent& e) {
                   // Here WindowEvent is the addressed wrapper nested in Event; its window_event
                   // field is the namespace-level instruction, which prints through its own
                   // fmt_debug.
                   f.debug_struct("WindowEvent")
                       .field("window_id", e.window_id)
                       .field("window_event", e.window_event)
                       .finish();
                 },
                 [&](const WindowEventAll& e) {
                   f.debug_struct("WindowEventAll").field("window_event", e.window_event).finish();
                 },
                 [&](const PlatformBoundEvent& e) { f.debug_tuple("PlatformBoundEvent").field(e.event).finish(); },
                 [&](const ControlFlow& e) { f.debug_tuple("ControlFlow").field(e.flow).finish(); },
                 [&](const SetTrayVisible& e) { f.debug_tuple("SetTrayVisible").field(e.visible).finish(); },
                 [&](const ReloadCredentials&) { f.write("ReloadCredentials"); },
                 [&](const ReloadAccessibility&) { f.write("ReloadAccessibility"); },
                 [&](const ReloadTray& e) { f.debug_struct("ReloadTray").field("is_logged_in", e.is_logged_in).finish(); },
                 [&](const ShowMessageNotification& e) {
                   // The wrapper and the request share a name, so it appears twice: once as the
                   // tuple, once as the struct inside it.
                   f.debug_tuple("ShowMessageNotification").field(e.notification).finish();
                 },
             },
             value);
}

namespace {

// Adapts the shell's loop proxy to EventSender, reducing its error to the bare event that Proxy
// then wraps in EventLoopClosed.
class LoopSender final : public EventSender {
 public:
  explicit LoopSender(webview_shell::EventLoopProxy<Event> proxy) : proxy_(std::move(proxy)) {}
  std::expected<void, Event> send(Event event) const override {
    auto r = proxy_.send_event(std::move(event));
    // Event is move-only and was given away above, so the error holds the one remaining instance;
    // moving it out lets the caller get it back.
    if (!r) return std::unexpected(std::move(r.error().event));
    return {};
  }
  // Without this override the base version would ignore the key and queue each event plainly, so
  // superseded ones would pile up.
  std::expected<void, Event> send_latest(std::string_view key, Event event) const override {
    auto r = proxy_.send_latest(key, std::move(event));
    if (!r) return std::unexpected(std::move(r.error().event));
    return {};
  }

 private:
  webview_shell::EventLoopProxy<Event> proxy_;
};

}  // namespace

// Copies of the returned Proxy share this one sender, which lives until the last of them is gone.
Proxy Proxy::from_loop(webview_shell::EventLoopProxy<Event> loop_proxy) {
  return Proxy(std::make_shared<const LoopSender>(std::move(loop_proxy)));
}

}  // namespace kiv_desktop::event
