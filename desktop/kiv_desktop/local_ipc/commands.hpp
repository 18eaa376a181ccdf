#pragma once
// The local commands of the desktop socket: what each command kind does, and the outcome it is
// answered with. Windows, the tray and the control flow are reached only through the event-loop
// proxy; the handlers change nothing else by themselves.
//
//   auto outcome = commands::diagnostic(*kivterm);
//   auto reply = std::move(outcome).into_response(command);   // the command's id, the outcome

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_proto/local.pb.h"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_desktop::platform {
class PlatformState;
}  // namespace kiv_desktop::platform

namespace kiv_desktop::local_ipc {

using PlatformStateHandle = std::shared_ptr<platform::PlatformState>;
using KivtermStateHandle = std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState>;
using NotificationsHandle = std::shared_ptr<const webview::notification::WebviewNotificationsState>;

// What one connection's handlers need of the operating system: its own OS shim context.
class LocalIpcContext {
 public:
  // A fresh, real context; every accepted connection gets its own.
  static LocalIpcContext create() { return LocalIpcContext(kiv_os_shim::Context::create()); }
  explicit LocalIpcContext(kiv_os_shim::ContextArc ctx) : ctx_(std::move(ctx)) {}

  // A provider of the context (kiv_os_shim::ContextRef accepts it).
  const kiv_os_shim::Context& context() const { return *ctx_; }
  kiv_os_shim::ContextArc context_arc() const { return ctx_; }

 private:
  kiv_os_shim::ContextArc ctx_;
};

}  // namespace kiv_desktop::local_ipc

namespace kiv_desktop::local_ipc::commands {

inline constexpr std::string_view log_target = "kiv_desktop::local_ipc::commands";

// The fixed answers.
inline constexpr std::string_view ACCESSIBILITY_NOT_SUPPORTED = "Accessibility API not supported on this platform";

// What a command handler yields.
class CommandOutcome {
 public:
  struct Error {
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> message;
  };
  struct Success {
    std::optional<std::string> message;
  };
  // A reply whose `response` member is set (diagnostics, log level, dump state or bundle
  // metadata); its id is filled in by into_response.
  struct Response {
    ::local::CommandResponse response;
  };
  std::variant<Error, Success, Response> value;

  // An error with a message and no exit code.
  static CommandOutcome error(std::string message) { return {Error{std::nullopt, std::move(message)}}; }
  // A success without a message.
  static CommandOutcome success() { return {Success{}}; }
  static CommandOutcome response(::local::CommandResponse response) { return {Response{std::move(response)}}; }

  // The reply to `command`: its id as it came (absent stays absent) and the outcome's member.
  ::local::CommandResponse into_response(const ::local::Command& command) &&;

  void fmt_debug(base::DebugFormatter& f) const;
};

// A handler whose work cannot go on because the event loop has ended: the connection ends
// without a reply.
using Handled = std::expected<CommandOutcome, event::EventLoopClosed>;

// The process-wide debug mode, false at start, shared by every connection.
extern constinit base::Locked<bool> DEBUG_MODE;

// Sets the debug mode (`set_debug_mode` wins), flips it (`toggle_debug_mode` true) or reads it,
// then sends the popup `DebugMode` with it. Success.
Handled debug(const ::local::DebugModeCommand& command, const event::Proxy& proxy);

// Settings: the dashboard goes to "/preferences" and shows. Mission control: the dashboard goes
// to the route, when there is one, and shows. The menu bar (also any value outside the enum) and
// the input-method prompt are not implemented: an error is logged. Success.
Handled open_ui_element(const ::local::OpenUiElementCommand& command, const event::Proxy& proxy);

// Asks the event loop to exit with code 0; when the event loop is already gone the process ends
// at once with exit status 0. The connection sends its reply before calling this.
void quit(const event::Proxy& proxy);

// The most recent terminal session's edit buffer, shell context and intercept modes (absent
// without one), and whether the popup may be shown.
CommandOutcome diagnostic(kiv_remote_ipc::kivterm::KivtermState& kivterm);

// Opens the URL in the user's browser. A URL that begins with "-" is refused, and a failure to
// open is answered with an error.
base::awaitable<CommandOutcome> open_browser(::local::OpenBrowserCommand command);

// Always the error ACCESSIBILITY_NOT_SUPPORTED.
CommandOutcome prompt_for_accessibility_permission();

// Changes the log level; the answer carries the level text that was in force before.
CommandOutcome log_level(const ::local::LogLevelCommand& command);

// Shows the dashboard, resized to 960 x 720 and reloaded, for log-in, and rebuilds the tray as
// logged in. Failed sends are logged. Success.
CommandOutcome login(const event::Proxy& proxy);

// Logs out; see after_logout.
base::awaitable<CommandOutcome> logout(event::Proxy proxy);
// After a log-out: on success the dashboard is reloaded and shown and the tray rebuilt as
// logged out, and the answer is success; a failed log-out is logged and answered with an error,
// and nothing claims that the user is logged out.
CommandOutcome after_logout(const std::expected<void, base::Error>& logged_out, const event::Proxy& proxy);

// The registry, the notification subscriptions or the platform state as JSON indented by two
// spaces ("unable to dump: " and the serialiser's error when it cannot be written). A type
// outside the enum dumps the registry.
CommandOutcome dump_state(::local::DumpStateCommand::Type type, kiv_remote_ipc::kivterm::KivtermState& kivterm,
                          const webview::notification::WebviewNotificationsState& notifications,
                          const platform::PlatformState& platform);

// Connects to IBus for caret tracking.
base::awaitable<CommandOutcome> connect_to_ibus(event::Proxy proxy, PlatformStateHandle platform);

// The bundle metadata file's text.
base::awaitable<CommandOutcome> bundle_metadata(LocalIpcContext context);

// Runs one update to its end with every option off; its progress is not reported. An applied
// update ends the process before this returns.
base::awaitable<CommandOutcome> update(LocalIpcContext context);
// The answer to an update run: success whatever its value, or "Failed to update: " and the error.
CommandOutcome update_outcome(const std::expected<bool, kiv_install::Error>& updated);

// Opens or closes the web inspector of the popup or, for WINDOW_DEVTOOLS_DASHBOARD, of the
// dashboard. A failed send is ignored. Success.
CommandOutcome devtools(const ::local::DevtoolsCommand& command, const event::Proxy& proxy);

}  // namespace kiv_desktop::local_ipc::commands
