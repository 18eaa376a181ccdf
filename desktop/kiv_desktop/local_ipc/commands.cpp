#include "kiv_desktop/local_ipc/commands.hpp"

#include <cstdlib>
#include <utility>

#include "base/log.hpp"
#include "base/overload.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_desktop/platform/linux/ibus.hpp"
#include "kiv_log/lib.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/local_channel.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/manifest.hpp"
#include "kiv_util/open.hpp"

namespace kiv_desktop::local_ipc::commands {

using event::Event;
using event::WindowEvent;
using kiv_remote_ipc::kivterm::InterceptMode;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

constinit base::Locked<bool> DEBUG_MODE{false};

namespace {

// Sends the event; a failure (the event loop has ended) is logged with the event and passed over.
void send_logged(const event::Proxy& proxy, Event e) {
  if (auto sent = proxy.send(std::move(e)); !sent) KIV_ERROR({{"err", base::dbg(sent.error().event)}}, "");
}

WindowEvent batch(std::vector<WindowEvent> events) { return WindowEvent(WindowEvent::Batch{std::move(events)}); }

// Sends the dashboard a batch; the connection ends when the event loop is gone.
Handled to_dashboard(const event::Proxy& proxy, std::vector<WindowEvent> events) {
  auto sent = proxy.send(Event::window(DASHBOARD_ID, batch(std::move(events))));
  if (!sent) return std::unexpected(std::move(sent).error());
  return CommandOutcome::success();
}

}  // namespace

::local::CommandResponse CommandOutcome::into_response(const ::local::Command& command) && {
  auto reply = kiv_proto::local_channel::reply_to(command);
  std::visit(base::Overload{
                 [&](Error& e) {
                   auto* out = reply.mutable_error();
                   if (e.exit_code) out->set_exit_code(*e.exit_code);
                   if (e.message) out->set_message(std::move(*e.message));
                 },
                 [&](Success& s) {
                   auto* out = reply.mutable_success();
                   if (s.message) out->set_message(std::move(*s.message));
                 },
                 [&](Response& r) {
                   r.response.clear_id();
                   if (command.has_id()) r.response.set_id(command.id());
                   reply = std::move(r.response);
                 },
             },
             value);
  return reply;
}

void CommandOutcome::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const Error& e) {
                   f.debug_struct("Error").field("exit_code", e.exit_code).field("message", e.message).finish();
                 },
                 [&](const Success& s) { f.debug_struct("Success").field("message", s.message).finish(); },
                 [&](const Response& r) { f.debug_tuple("Response").field(r.response).finish(); },
             },
             value);
}

Handled debug(const ::local::DebugModeCommand& command, const event::Proxy& proxy) {
  bool mode = DEBUG_MODE.with([&](bool& value) {
    if (command.has_set_debug_mode()) {
      value = command.set_debug_mode();
    } else if (command.has_toggle_debug_mode() && command.toggle_debug_mode()) {
      value = !value;
    }
    return value;
  });
  auto sent = proxy.send(Event::window(AUTOCOMPLETE_ID, WindowEvent(WindowEvent::DebugMode{mode})));
  if (!sent) return std::unexpected(std::move(sent).error());
  return CommandOutcome::success();
}

Handled open_ui_element(const ::local::OpenUiElementCommand& command, const event::Proxy& proxy) {
  switch (command.element()) {
    case ::local::UI_ELEMENT_SETTINGS:
      return to_dashboard(proxy, {WindowEvent::NavigateRelative{"/preferences"}, WindowEvent::Show{}});
    case ::local::UI_ELEMENT_MISSION_CONTROL:
      if (command.has_route()) {
        return to_dashboard(proxy, {WindowEvent::NavigateRelative{command.route()}, WindowEvent::Show{}});
      }
      return to_dashboard(proxy, {WindowEvent::Show{}});
    case ::local::UI_ELEMENT_INPUT_METHOD_PROMPT:
      KIV_ERROR("Opening input method prompt is unimplemented");
      return CommandOutcome::success();
    default:
      KIV_ERROR("Opening menu bar is unimplemented");
      return CommandOutcome::success();
  }
}

void quit(const event::Proxy& proxy) {
  if (proxy.send(Event(Event::ControlFlow{webview_shell::ControlFlow::exit(0)}))) return;
  // Nobody is left to end the process in order.
  base::log::flush();
  std::_Exit(0);
}

CommandOutcome diagnostic(kiv_remote_ipc::kivterm::KivtermState& kivterm) {
  ::local::CommandResponse response;
  auto* d = response.mutable_diagnostics();
  if (auto session = kivterm.most_recent()) {
    const auto& s = **session;
    d->set_edit_buffer_string(s.edit_buffer.text);
    d->set_edit_buffer_cursor(s.edit_buffer.cursor);
    if (s.context) *d->mutable_shell_context() = *s.context;
    d->set_intercept_enabled(s.intercept == InterceptMode::Locked);
    d->set_intercept_global_enabled(s.intercept_global == InterceptMode::Locked);
  }
  d->set_autocomplete_active(platform::linux::autocomplete_active());
  return CommandOutcome::response(std::move(response));
}

base::awaitable<CommandOutcome> open_browser(::local::OpenBrowserCommand command) {
  std::string url = command.url();
  auto opened = co_await kiv_util::open::open_url_async(std::move(url));
  if (!opened) {
    KIV_ERROR({{"err", opened.error()}}, "Error opening browser");
    co_return CommandOutcome::error("Error opening browser: " + opened.error().message());
  }
  co_return CommandOutcome::success();
}

CommandOutcome prompt_for_accessibility_permission() {
  return CommandOutcome::error(std::string(ACCESSIBILITY_NOT_SUPPORTED));
}

CommandOutcome log_level(const ::local::LogLevelCommand& command) {
  auto old = kiv_log::set_log_level(command.level());
  if (!old) return CommandOutcome::error("Error setting log level: " + old.error().message());
  ::local::CommandResponse response;
  response.mutable_log_level()->set_old_level(std::move(*old));
  return CommandOutcome::response(std::move(response));
}

CommandOutcome login(const event::Proxy& proxy) {
  WindowEvent::UpdateWindowGeometry resize;
  resize.size = webview_shell::LogicalSize{960, 720};
  send_logged(proxy, Event::window(DASHBOARD_ID, batch({resize, WindowEvent::Reload{}, WindowEvent::Show{}})));
  send_logged(proxy, Event(Event::ReloadTray{true}));
  return CommandOutcome::success();
}

base::awaitable<CommandOutcome> logout(event::Proxy proxy) {
  auto logged_out = co_await kiv_auth::mavrin_id::logout();
  if (!logged_out) co_return after_logout(std::unexpected(base::Error::from(logged_out.error())), proxy);
  co_return after_logout({}, proxy);
}

CommandOutcome after_logout(const std::expected<void, base::Error>& logged_out, const event::Proxy& proxy) {
  if (!logged_out) {
    KIV_ERROR({{"err", base::DisplayErrorContext(logged_out.error())}}, "Failed to log out");
    return CommandOutcome::error("Failed to log out: " + base::error_chain(logged_out.error()));
  }
  send_logged(proxy, Event::window(DASHBOARD_ID, batch({WindowEvent::Reload{}, WindowEvent::Show{}})));
  send_logged(proxy, Event(Event::ReloadTray{false}));
  return CommandOutcome::success();
}

CommandOutcome dump_state(::local::DumpStateCommand::Type type, kiv_remote_ipc::kivterm::KivtermState& kivterm,
                          const webview::notification::WebviewNotificationsState& notifications,
                          const platform::PlatformState& platform) {
  nlohmann::ordered_json dump;
  switch (type) {
    case ::local::DumpStateCommand::TYPE_DUMP_STATE_WEB_NOTIFICATIONS:
      dump = notifications.to_json();
      break;
    case ::local::DumpStateCommand::TYPE_DUMP_STATE_PLATFORM:
      dump = platform.to_json();
      break;
    default:
      dump = kivterm.to_json();
      break;
  }
  ::local::CommandResponse response;
  try {
    response.mutable_dump_state()->set_json(dump.dump(2));
  } catch (const nlohmann::json::exception& e) {
    response.mutable_dump_state()->set_json("unable to dump: " + kiv_util::json_error_text(e));
  }
  return CommandOutcome::response(std::move(response));
}

base::awaitable<CommandOutcome> connect_to_ibus(event::Proxy proxy, PlatformStateHandle platform) {
  auto connected = co_await platform::linux::ibus::launch_ibus_connection(std::move(proxy), platform->inner());
  if (!connected) co_return CommandOutcome::error("Failed connecting to ibus: " + base::DisplayErrorContext(connected.error()));
  co_return CommandOutcome::success();
}

base::awaitable<CommandOutcome> bundle_metadata(LocalIpcContext context) {
  auto json = co_await kiv_util::manifest::bundle_metadata_json(context);
  if (!json) {
    co_return CommandOutcome::error("Failed to get the bundled metadata: " + base::DisplayErrorContext(json.error()));
  }
  ::local::CommandResponse response;
  auto* metadata = response.mutable_bundle_metadata();
  if (*json) metadata->set_json(std::move(**json));
  co_return CommandOutcome::response(std::move(response));
}

base::awaitable<CommandOutcome> update(LocalIpcContext context) {
  kiv_install::StatusCallback on_status = [](base::mpsc::Receiver<kiv_install::UpdateStatus>) {
    constexpr std::string_view log_target = "kiv_desktop::local_ipc";
    KIV_DEBUG("Updating from proto");
  };
  kiv_install::UpdateOptions options;  // every flag off
  auto ctx = context.context_arc();
  auto updated = co_await kiv_install::update(std::move(ctx), std::move(on_status), options);
  co_return update_outcome(updated);
}

CommandOutcome update_outcome(const std::expected<bool, kiv_install::Error>& updated) {
  if (!updated) return CommandOutcome::error("Failed to update: " + updated.error().message());
  return CommandOutcome::success();
}

CommandOutcome devtools(const ::local::DevtoolsCommand& command, const event::Proxy& proxy) {
  const auto& window =
      command.window() == ::local::DevtoolsCommand::WINDOW_DEVTOOLS_DASHBOARD ? DASHBOARD_ID : AUTOCOMPLETE_ID;
  (void)proxy.send(Event::window(window, WindowEvent(WindowEvent::Devtools{})));
  return CommandOutcome::success();
}

}  // namespace kiv_desktop::local_ipc::commands
