/*
 * Carries out the events sent to one web-view window. The event's variant picks the member to run:
 * work for the page goes out as script text, work for the shell goes to the window itself, and the
 * popup's visibility is also passed to the terminal sessions. A notification is matched to the
 * page's subscription, encoded as a protobuf message, turned into base64 and dispatched in the
 * page as a DOM event. Placement is computed from the stored geometry and then applied through the
 * platform state. Payloads and URLs enter a script as quoted literals.
 */
#include "kiv_desktop/webview/window.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_proto/api.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_remote_ipc/kivterm.hpp"
#include "kiv_settings/settings.hpp"

namespace kiv_desktop::webview::window {

using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermState;
using window_id::AUTOCOMPLETE_TEXT;

namespace {

// The popup's greatest height, from the settings.
constexpr std::string_view AUTOCOMPLETE_HEIGHT_KEY = "autocomplete.height";
constexpr std::int64_t AUTOCOMPLETE_HEIGHT_DEFAULT = 140;

const ::kiv::NotificationType EVENT_NOTIFICATION_TYPE = ::kiv::NOTIFICATION_TYPE_NOTIFY_ON_EVENT;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: an empty string is found at every position and the
  // loop would not end.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Queues the visibility command on every session of the registry, dead ones included; a
// session whose queue is closed is skipped. Only sends, which never wait, run under the lock.
void send_visibility(KivtermState& kivterm_state, bool visible) {
  auto inner = kivterm_state.lock();
  for (auto& [id, session] : inner->linked_sessions) {
    (void)session.sender.send(KivtermCommand(KivtermCommand::SetVisible{visible}));
  }
}

// What placement reads: the loop's monitors, the window's own monitor and scale, and the
// platform's active window.
class ShellPlacementEnvironment final : public PlacementEnvironment {
 public:
  ShellPlacementEnvironment(const webview_shell::EventLoopWindowTarget& target, const webview_shell::Window& window,
                            const platform::PlatformState& platform)
      : target_(target), window_(window), platform_(platform) {}
  std::vector<Monitor> monitors() const override { return target_.monitors(); }
  std::optional<Monitor> primary_monitor() const override { return target_.primary_monitor(); }
  std::optional<Monitor> current_monitor() const override { return window_.current_monitor(); }
  double window_scale_factor() const override { return window_.scale_factor(); }
  std::optional<utils::Rect> active_window() const override { return platform_.get_active_window(); }

 private:
  // References, not copies: the object must not outlive the call whose arguments it wraps.
  // update_window_geometry builds one on its stack for each placement.
  const webview_shell::EventLoopWindowTarget& target_;
  const webview_shell::Window& window_;
  const platform::PlatformState& platform_;
};

// Auto and an empty optional both end as nullopt, since an empty optional compares unequal to
// either theme.
std::optional<webview_shell::Theme> shell_theme(std::optional<event::Theme> theme) {
  if (theme == event::Theme::Dark) return webview_shell::Theme::Dark;
  if (theme == event::Theme::Light) return webview_shell::Theme::Light;
  return std::nullopt;
}

// Printable ASCII without quote or backslash (every base64 payload): its literal is the text
// between two quotes, as JSON gives it.
bool is_plain_literal_text(std::string_view text) {
  // Bytes of 0x80 and above fail whether char is signed or not: they are either negative, so below
  // 0x20, or above 0x7E. Empty text passes and becomes a pair of quotes.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

// Appends script_string_literal(text) to `out`.
void append_string_literal(std::string& out, std::string_view text) {
  // The short path copies the text once; the JSON path makes a string, a JSON value and a dumped
  // copy, which counts for large payloads.
  if (is_plain_literal_text(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    // No indentation, and non-ASCII text is kept as it is. The `replace` handler matters: the
    // default one throws on invalid UTF-8.
    auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // These are the UTF-8 bytes of U+2028 and U+2029. JSON allows them raw inside a string, but
    // older script engines read them as line ends, which would break the literal apart.
    replace_all(quoted, "\xE2\x80\xA8", "\\u2028");
    replace_all(quoted, "\xE2\x80\xA9", "\\u2029");
    out += quoted;
  }
}

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out;
  // Two more for the quotes; text that needs escapes can still grow past this.
  out.reserve(text.size() + 2);
  append_string_literal(out, text);
  return out;
}

// Members are initialised in the order they are declared, so window_ is already filled when
// geometry_ asks it for position and size. The `window` parameter has been moved from by then and
// must not be read.
WindowState::WindowState(webview_shell::Window window, webview_shell::WebView webview,
                         webview_shell::WebContext context, WindowId window_id, base::Url url, bool enabled)
    : window_(std::move(window)),
      context_(std::move(context)),
      webview_(std::move(webview)),
      window_id_(std::move(window_id)),
      geometry_{WindowPosition(WindowPosition::Absolute{window_.outer_position()}), window_.inner_size(), {}},
      url_(std::move(url)),
      enabled_(enabled) {}

std::shared_ptr<WindowState> WindowState::create(webview_shell::Window window, webview_shell::WebView webview,
                                                 webview_shell::WebContext context, WindowId window_id, base::Url url,
                                                 bool enabled) {
  return std::make_shared<WindowState>(std::move(window), std::move(webview), std::move(context),
                                       std::move(window_id), std::move(url), enabled);
}

base::Url WindowState::url() const {
  // Returns a copy made under the lock, so the caller keeps a stable value while a later
  // navigation replaces the stored one.
  std::lock_guard lock(url_mutex_);
  return url_;
}

WindowGeometryState WindowState::geometry() const {
  std::lock_guard lock(geometry_mutex_);
  return geometry_;
}

void WindowState::handle(event::WindowEvent event, KivtermState& kivterm_state, platform::PlatformState& platform_state,
                         const notification::WebviewNotificationsState& notifications,
                         const webview_shell::EventLoopWindowTarget& target, const ApiSender& api_tx) {
  using E = event::WindowEvent;
  // The event was taken by value, so the cases may move strings out of it.
  std::visit(
      base::Overload{
          [&](E::SetEnabled& e) { set_enabled(e.enabled); },
          [&](E::SetTheme& e) { set_theme(e.theme); },
          [&](E::UpdateWindowGeometry& e) {
            // Runs before the sender is looked at: the window is placed even when nobody asked for
            // the result.
            auto result =
                update_window_geometry(std::move(e.position), e.size, e.anchor, platform_state, target, e.dry_run);
            if (!e.tx) return;
            if (auto sent = e.tx->send(result); !sent) {
              KIV_ERROR({{"err", sent.error().message()}}, "failed to send window geometry update result");
            }
          },
          [&](E::Hide&) { hide(kivterm_state); },
          [&](E::Show&) { show(kivterm_state); },
          [&](E::Emit& e) { emit(e.event_name, e.payload); },
          [&](E::NavigateRelative& e) {
            // Makes an object, so a path of "/a" reaches the page as the payload text
            // {"path":"/a"}.
            nlohmann::json payload = {{"path", std::move(e.path)}};
            notification(notifications, "dashboard.navigate",
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          },
          [&](E::NavigateAbsolute& e) { navigate_absolute(e.url); },
          [&](E::NavigateForward&) { webview_.evaluate_script("window.history.forward();"); },
          [&](E::NavigateBack&) { webview_.evaluate_script("window.history.back();"); },
          [&](E::Event& e) { notification(notifications, std::move(e.event_name), std::move(e.payload)); },
          [&](E::Reload&) { reload(); },
          // The API task lives as long as the process; a closed channel has nobody to answer.
          [&](E::Api& e) { (void)api_tx.send(ApiRequest{window_id_, std::move(e.payload)}); },
          [&](E::Devtools&) {
            // One event serves as a toggle, decided by the state of the tools at this moment.
            if (webview_.is_devtools_open()) {
              webview_.close_devtools();
            } else {
              webview_.open_devtools();
            }
          },
          [&](E::DebugMode& e) {
            // Opaque red while on, fully transparent while off; an earlier background colour is
            // not restored.
            webview_.set_background_color(e.enabled ? webview_shell::Rgba{255, 0, 0, 255}
                                                    : webview_shell::Rgba{0, 0, 0, 0});
          },
          [&](E::Drag&) {
            if (auto r = window_.start_drag(); !r) KIV_ERROR({{"err", r.error().message()}}, "Failed to drag window");
          },
          [&](E::Batch& b) {
            // Runs the events in their order, each one finished before the next starts. The call
            // is recursive, so a batch inside a batch works too.
            for (auto& inner : b.events) {
              handle(std::move(inner), kivterm_state, platform_state, notifications, target, api_tx);
            }
          },
      },
      event.value);
}

void WindowState::set_enabled(bool enabled) {
  webview_.evaluate_script(fmt::format("window.kiv.enabled = {};", enabled ? "true" : "false"));
  // Atomic, so enabled() needs no lock.
  enabled_.store(enabled);
}

void WindowState::set_theme(std::optional<event::Theme> theme) { window_.set_theme(shell_theme(theme)); }

void WindowState::set_theme(webview_shell::Theme theme) { window_.set_theme(theme); }

void WindowState::emit(event::EmitEventName event_name, std::string_view payload) {
  // Built in one buffer: a reply's payload can be megabytes.
  constexpr std::string_view head = "document.dispatchEvent(new CustomEvent('";
  constexpr std::string_view middle = "', {'detail': ";
  constexpr std::string_view tail = "}));";
  const std::string_view name = event::display_name(event_name);
  std::string script;
  // The 2 is for the quotes around the payload, which makes the size exact for base64; a payload
  // with escapes may make the buffer grow.
  script.reserve(head.size() + name.size() + middle.size() + payload.size() + 2 + tail.size());
  // The name goes between single quotes without escaping, so display names must hold no quote,
  // backslash or line break. With the payload "aGk=" the script ends in {'detail': "aGk="}));
  script.append(head).append(name).append(middle);
  append_string_literal(script, payload);
  script.append(tail);
  webview_.evaluate_script(std::move(script));
}

void WindowState::notification(const notification::WebviewNotificationsState& notifications, std::string event_name,
                               std::optional<std::string> payload) {
  const auto type_name = notification::notification_type_debug(EVENT_NOTIFICATION_TYPE);
  // Two lookups, each with its own warning: first whether the window has subscriptions at all,
  // then whether one of them is for this type.
  auto subscriptions = notifications.window(window_id_);
  if (!subscriptions) {
    KIV_WARN({{"notification_type", type_name}, {"window_id", window_id_}}, "No subscriptions for window");
    return;
  }
  auto message_id = subscriptions->map.get(EVENT_NOTIFICATION_TYPE);
  if (!message_id) {
    KIV_WARN({{"notification_type", type_name}, {"window_id", window_id_}}, "No subscription for notification type");
    return;
  }
  ::kiv::Notification n;
  auto* event_notification = n.mutable_event_notification();
  event_notification->set_event_name(std::move(event_name));
  // Without a payload the field stays unset instead of being given an empty string.
  if (payload) event_notification->set_payload(std::move(*payload));
  // The subscription's message id goes into the message, which ties the notification to the
  // request the page subscribed with.
  auto encoded = kiv_proto::encode_protobuf(kiv_proto::api::notification_message(*message_id, std::move(n)));
  if (!encoded) {
    KIV_ERROR({{"err", encoded.error().message()}}, "Failed to encode notification");
    return;
  }
  KIV_DEBUG({{"notification_type", type_name}, {"window_id", window_id_}}, "Sending notification");
  // Protobuf bytes are not valid script text; base64 makes them plain ASCII, which also takes the
  // short path of append_string_literal.
  emit(event::EmitEventName::ProtoMessageReceived, base::base64::encode(*encoded));
}

void WindowState::hide(KivtermState& kivterm_state) {
  // A repeated Hide stops here, so the sessions are not sent the same visibility command again.
  if (!window_.is_visible()) return;
  window_.set_visible(false);
  // Sent after the window is hidden; show tells the sessions first and then shows the window.
  if (window_id_ == AUTOCOMPLETE_TEXT) send_visibility(kivterm_state, false);
}

void WindowState::show(KivtermState& kivterm_state) {
  // Windows other than the popup are shown and focused, and the sessions hear nothing of it. The
  // popup's path below makes no focus call.
  if (window_id_ != AUTOCOMPLETE_TEXT) {
    window_.set_visible(true);
    window_.focus();
    return;
  }
  // Checked ahead of the sends, so that the sessions are not told of a popup that stays hidden.
  if (!platform::linux::autocomplete_active()) return;
  send_visibility(kivterm_state, true);
  window_.set_visible(true);
  // Set again on each show, after the window has become visible.
  window_.set_always_on_top(true);
}

void WindowState::navigate_absolute(const base::Url& url) {
  // The literal brings its own quotes, so the format string has none around the placeholder.
  webview_.evaluate_script(fmt::format("window.location.href = {};", script_string_literal(url.href())));
  // The lock covers just the store. The new URL is kept because reload falls back on it when the
  // page is blank.
  std::lock_guard lock(url_mutex_);
  url_ = url;
}

void WindowState::reload() {
  KIV_INFO({{"self.window_id", window_id_}}, "Reloading window");
  // url() returns a copy and has released its lock before the script is built.
  const auto u = script_string_literal(url().href());
  // Reloading about:blank would only load the blank page again, so a blank window is sent to the
  // stored URL instead. Any other page reloads where it is, which keeps the place the user has
  // navigated to. Doubled braces are literal ones for fmt, and {0} is used twice.
  webview_.evaluate_script(
      fmt::format("if (window.location.href === 'about:blank') {{console.log('Reloading window to', {0});"
                  "window.location.href = {0};}} else {{console.log('Reloading window');window.location.reload();}}",
                  u));
}

event::WindowGeometryResult WindowState::update_window_geometry(std::optional<event::WindowPosition> position,
                                                                std::optional<webview_shell::LogicalSize> size,
                                                                std::optional<webview_shell::LogicalSize> anchor,
                                                                platform::PlatformState& platform_state,
                                                                const webview_shell::EventLoopWindowTarget& target,
                                                                bool dry_run) {
  // The values are put into text here, before `position` is moved from below.
  auto span = KIV_SPAN(Info, "update_window_geometry",
                       {{"position", base::dbg(position)},
                        {"size", base::dbg(size)},
                        {"anchor", base::dbg(anchor)},
                        {"platform_state", base::dbg(platform_state)},
                        {"dry_run", dry_run}});
  auto entered = span.enter();

  // Held to the end, across the platform calls. The mutex is not recursive, so nothing called from
  // here may call geometry() on this window.
  std::lock_guard lock(geometry_mutex_);
  auto resolved = resolve_geometry(geometry_, std::move(position), size, anchor, dry_run);
  // Read on each call, so a changed setting takes effect at the next update; 140 applies when it
  // gives no integer.
  const double max_height = double(kiv_settings::settings::get_int_or(AUTOCOMPLETE_HEIGHT_KEY, AUTOCOMPLETE_HEIGHT_DEFAULT));
  ShellPlacementEnvironment environment(target, window_, platform_state);
  auto placement = place(resolved, max_height, environment);
  // With no target or in a dry run the window is left untouched, and the caller still gets the
  // computed flags.
  if (!placement.target || dry_run) return placement.result;

  // Bound by position: the names rely on the order of the fields in the result type.
  const auto& [is_above, is_clipped] = placement.result;
  // The order is position, size, position. A failure is logged and does not stop the steps after
  // it, so the size is still applied.
  if (auto r = platform_state.position_window(window_, window_id_, *placement.target); r) {
    KIV_TRACE({{"window_id", window_id_},
               {"position", base::dbg(*placement.target)},
               {"is_above", is_above},
               {"is_clipped", is_clipped}},
              "updated window geometry: first set");
  } else {
    KIV_ERROR({{"err", r.error().message()}, {"window_id", window_id_}}, "failed to position window");
  }
  window_.set_inner_size(resolved.size);
  // The same target once more, so that the position is the last thing applied, even if resizing
  // moved the window.
  if (auto r = platform_state.position_window(window_, window_id_, *placement.target); r) {
    KIV_TRACE({{"window_id", window_id_}}, "updated window geometry: second set");
  } else {
    KIV_ERROR({{"err", r.error().message()}, {"window_id", window_id_}}, "failed to position window");
  }
  // The flags describe the computed placement; they are the same whether or not the positioning
  // calls succeeded.
  return placement.result;
}

}  // namespace kiv_desktop::webview::window
