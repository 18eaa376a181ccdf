/*
 * Turns each decoded hook into events for the event loop: handle_hook picks a handler by the
 * hook's kind, and the handlers send through the proxy. Two error types steer what follows.
 * Handlers that return EventLoopClosed make handle_hook return false on failure, which ends the
 * connection, while those that return base::Error only cause a log line. Nothing is remembered
 * between hooks.
 */
#include "kiv_desktop/local_ipc/hooks.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "base/log.hpp"
#include "kiv_desktop/platform/linux/integrations.hpp"
#include "kiv_proto/local_channel.hpp"

namespace kiv_desktop::local_ipc::hooks {

namespace {

constexpr std::string_view log_target = "kiv_desktop::local_ipc";

using kiv_desktop::event::Event;
using kiv_desktop::event::WindowEvent;
using webview::window_id::AUTOCOMPLETE_ID;

// A handler's failure: logged, and the connection goes on.
void log_hook_error(const base::Error& e) { KIV_ERROR("Error processing hook: {}", base::DisplayErrorContext(e)); }

}  // namespace

std::expected<void, base::Error> caret_position(const ::local::CaretPositionHook& hook, const Proxy& proxy) {
  // Only an explicit bottom left is tested for, so a number outside the enum, such as 5, becomes
  // TopLeft without an error.
  auto origin = hook.has_origin() && hook.origin() == ::local::CaretPositionHook::ORIGIN_BOTTOM_LEFT
                    ? kiv_desktop::event::CaretOrigin::BottomLeft
                    : kiv_desktop::event::CaretOrigin::TopLeft;
  // Only the position is filled in; size and anchor stay unset in the event.
  WindowEvent::UpdateWindowGeometry geometry;
  geometry.position = kiv_desktop::event::WindowPosition::RelativeToCaret{
      webview_shell::LogicalPosition{hook.x(), hook.y()}, webview_shell::LogicalSize{hook.width(), hook.height()},
      origin};
  (void)proxy.send(Event::window(AUTOCOMPLETE_ID, std::move(geometry)));
  // The send's result is discarded above, so a closed event loop does not end the connection here
  // as it does in focus_change.
  return {};
}

std::expected<void, EventLoopClosed> focus_change(const Proxy& proxy) {
  return proxy.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Hide{}));
}

std::expected<void, base::Error> file_changed(const ::local::FileChangedHook&) { return {}; }

std::expected<void, base::Error> focused_window_data(const ::local::FocusedWindowDataHook& hook,
                                                     const PlatformStateHandle& platform, const Proxy& proxy) {
  return platform::linux::integrations::from_hook(hook, platform, proxy);
}

std::expected<void, EventLoopClosed> event(const ::local::EventHook& hook, const Proxy& proxy) {
  // An absent payload becomes nullopt, while a present but empty one stays an empty string;
  // receivers can tell the two apart.
  WindowEvent page_event = WindowEvent::Event{
      hook.event_name(), hook.has_payload() ? std::optional<std::string>(hook.payload()) : std::nullopt};
  // The event may be moved here because this path returns; the loop below copies it, since each
  // named window needs its own.
  if (hook.apps().empty()) return proxy.send(Event(Event::WindowEventAll{std::move(page_event)}));
  for (const auto& app : hook.apps()) {
    // The first failed send stops the loop; windows earlier in the list have already been sent the
    // event.
    if (auto sent = proxy.send(Event::window(webview::WindowId::owned(app), page_event)); !sent) return sent;
  }
  return {};
}

std::expected<void, base::Error> clear_autocomplete_cache(const ::local::ClearAutocompleteCacheHook& hook,
                                                          const Proxy& proxy) {
  std::string clis;
  // dump() throws on a string that is not valid UTF-8; catching it turns that into a logged hook
  // error.
  try {
    // Going through a vector gives an array even without entries: "git" and "npm run" become
    // ["git","npm run"], none becomes [].
    clis = nlohmann::json(std::vector<std::string>(hook.clis().begin(), hook.clis().end())).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(base::Error(e.what()));
  }
  auto sent = proxy.send(Event::window(AUTOCOMPLETE_ID, WindowEvent::Event{"clear-cache", std::move(clis)}));
  if (!sent) return std::unexpected(base::Error::from(sent.error()));
  return {};
}

bool handle_hook(const ::local::Hook& hook, const PlatformStateHandle& platform, const Proxy& proxy) {
  using H = ::local::Hook;
  // Starts as success, so the cases that only log a warning pass the error check at the end.
  std::expected<void, base::Error> handled;
  switch (hook.hook_case()) {
    case H::kKeyboardFocusChanged:
    case H::kFocusChange:
      // Returns past the shared error logging: a closed event loop ends the connection without a
      // log line from here.
      return focus_change(proxy).has_value();
    case H::kEvent:
      return event(hook.event(), proxy).has_value();
    case H::kCaretPosition:
      handled = caret_position(hook.caret_position(), proxy);
      break;
    case H::kFileChanged:
      handled = file_changed(hook.file_changed());
      break;
    case H::kFocusedWindowData:
      handled = focused_window_data(hook.focused_window_data(), platform, proxy);
      break;
    case H::kClearAutocompleteCache:
      handled = clear_autocomplete_cache(hook.clear_autocomplete_cache(), proxy);
      break;
    case H::HOOK_NOT_SET:
      KIV_WARN("Received unknown or empty hook");
      break;
    default:
      KIV_WARN("received legacy hook `{}`", kiv_proto::local_channel::hook_kind_name(hook));
      break;
  }
  if (!handled) log_hook_error(handled.error());
  return true;
}

}  // namespace kiv_desktop::local_ipc::hooks
