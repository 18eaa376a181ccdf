/*
 * Runs the desktop socket's server as a chain of coroutines: a background task binds the listener,
 * and every accepted connection gets its own task with a receive loop. Within one connection
 * messages are handled strictly in turn: a command's handler is awaited and its reply sent before
 * the next message is read. Connections share the application's state through handles and reach
 * the event loop through the proxy. An ended event loop comes back as a failed result from a
 * command or hook, and that finishes the connection.
 */
#include "kiv_desktop/local_ipc/mod.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <utility>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/local_ipc/hooks.hpp"
#include "kiv_ipc/send_message.hpp"
#include "kiv_ipc/unix_socket.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/local_channel.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop::local_ipc {

namespace {

// Also passed to the accept loop. hooks.cpp uses the same text, so records of both carry one
// target.
constexpr std::string_view log_target = "kiv_desktop::local_ipc";

using commands::CommandOutcome;
using commands::Handled;

// What one connection's commands work with.
struct Connection {
  PlatformStateHandle platform;
  KivtermStateHandle kivterm;
  NotificationsHandle notifications;
  event::Proxy proxy;
  LocalIpcContext context;
};

// Runs the command's handler. Quit only answers here: the connection asks the event loop to
// exit once its reply is out.
base::awaitable<Handled> run_command(const ::local::Command& command, const Connection& c) {
  using C = ::local::Command;
  // A result without a value means the event loop has ended, and the caller closes the connection
  // without replying. A command that merely fails returns CommandOutcome::error, which is a value:
  // the client gets it as an answer and the connection goes on. Keep the two apart when adding a
  // case.
  switch (command.command_case()) {
    case C::COMMAND_NOT_SET:
      // A command message without a kind is still answered, so a client waiting for a reply is not
      // left hanging.
      co_return CommandOutcome::error(std::string(kiv_proto::local_channel::COMMAND_NONE));
    case C::kLogout:
      co_return co_await commands::logout(c.proxy);
    case C::kQuit:
      co_return CommandOutcome::success();
    case C::kUpdate:
      co_return co_await commands::update(c.context);
    case C::kDiagnostics:
      co_return commands::diagnostic(*c.kivterm);
    case C::kOpenUiElement:
      co_return commands::open_ui_element(command.open_ui_element(), c.proxy);
    case C::kDebugMode:
      co_return commands::debug(command.debug_mode(), c.proxy);
    case C::kPromptAccessibility:
      co_return commands::prompt_for_accessibility_permission();
    case C::kOpenBrowser:
      co_return co_await commands::open_browser(command.open_browser());
    case C::kLogLevel:
      co_return commands::log_level(command.log_level());
    case C::kDumpState:
      co_return commands::dump_state(command.dump_state().type(), *c.kivterm, *c.notifications, *c.platform);
    case C::kDevtools:
      co_return commands::devtools(command.devtools(), c.proxy);
    case C::kLogin:
      co_return commands::login(c.proxy);
    case C::kConnectToIbus:
      co_return co_await commands::connect_to_ibus(c.proxy, c.platform);
    case C::kBundleMetadata:
      co_return co_await commands::bundle_metadata(c.context);
    // Kinds without a case above are logged at debug level and answered with an error; the
    // connection stays open.
    default:
      KIV_DEBUG({{"command", base::dbg(command)}}, "{}", kiv_proto::local_channel::UNHANDLED_COMMAND_LOG);
      co_return CommandOutcome::error(std::string(kiv_proto::local_channel::UNKNOWN_COMMAND));
  }
}

// Takes its parameters by value because spawn_local_ipc returns while this task is still running;
// references to the caller's variables could dangle.
base::awaitable<void> run_local_ipc(PlatformStateHandle platform, KivtermStateHandle kivterm,
                                    NotificationsHandle notifications, event::Proxy proxy) {
  auto started = co_await start_local_ipc(std::move(platform), std::move(kivterm), std::move(notifications),
                                          std::move(proxy));
  if (!started) {
    // The target is named explicitly, so this record appears under kiv_desktop::webview and not
    // under log_target.
    KIV_LOG_AT(base::log::Level::Error, "kiv_desktop::webview", "Unable to start local ipc: {}",
               base::DisplayErrorContext(started.error()));
  }
}

}  // namespace

base::awaitable<std::expected<void, base::Error>> start_local_ipc(PlatformStateHandle platform,
                                                                  KivtermStateHandle kivterm,
                                                                  NotificationsHandle notifications,
                                                                  event::Proxy proxy) {
  auto path = kiv_util::directories::desktop_socket_path();
  if (!path) co_return std::unexpected(base::Error::from(path.error()));
  auto acceptor = co_await kiv_ipc::listener::bind_listener(*path);
  if (!acceptor) co_return std::unexpected(std::move(acceptor).error());
  // Suspends for as long as connections are accepted, so the success returned below means that
  // serving has ended, not that it has begun.
  co_await serve_local_ipc(std::move(*acceptor), std::move(platform), std::move(kivterm), std::move(notifications),
                           std::move(proxy));
  co_return std::expected<void, base::Error>{};
}

base::awaitable<void> serve_local_ipc(kiv_ipc::listener::Acceptor acceptor, PlatformStateHandle platform,
                                      KivtermStateHandle kivterm, NotificationsHandle notifications,
                                      event::Proxy proxy) {
  // The callback captures by reference, which holds because this coroutine awaits the accept loop
  // and its parameters live in its frame until then.
  co_await kiv_ipc::listener::accept_connections(
      acceptor, {log_target, "local", kiv_ipc::listener::OnAcceptFailure::Pause},
      [&](kiv_ipc::unix_socket::UnixStream socket) {
        // The handles and the proxy are copied into the connection's own coroutine, so it can
        // outlive this function. Each connection also gets a newly created LocalIpcContext.
        base::spawn(handle_local_ipc(LocalStream(std::move(socket)), platform, kivterm, notifications, proxy,
                                     LocalIpcContext::create()),
                    "local ipc connection");
      });
}

void spawn_local_ipc(PlatformStateHandle platform, KivtermStateHandle kivterm, NotificationsHandle notifications,
                     event::Proxy proxy) {
  base::spawn(run_local_ipc(std::move(platform), std::move(kivterm), std::move(notifications), std::move(proxy)),
              "local ipc");
}

base::awaitable<void> handle_local_ipc(LocalStream stream, PlatformStateHandle platform, KivtermStateHandle kivterm,
                                       NotificationsHandle notifications, event::Proxy proxy,
                                       LocalIpcContext context) {
  // Lives in the coroutine frame for the whole connection, so the reference given to run_command
  // stays valid while a handler is suspended.
  const Connection c{std::move(platform), std::move(kivterm), std::move(notifications), std::move(proxy),
                     std::move(context)};
  for (;;) {
    // Three outcomes: an error, an empty optional when the peer has closed, or a message.
    auto received = co_await stream.recv_message<::local::LocalMessage>();
    if (!received) {
      // A peer that disconnects is ordinary and ends the task quietly; other receive errors are
      // logged first. Neither is retried.
      if (!received.error().is_disconnect()) KIV_ERROR("Failed receiving local message: {}", received.error());
      co_return;
    }
    if (!*received) co_return;  // the peer closed between messages
    // Refers into `received`, which lives until the end of this iteration, so the message and its
    // command stay valid across the awaits below.
    const ::local::LocalMessage& message = **received;
    KIV_TRACE("Received local message: {}", base::dbg(message));

    if (message.has_hook()) {
      // A hook handler's own error is already logged inside; false comes only from the hooks that
      // treat a closed event loop as final.
      if (!hooks::handle_hook(message.hook(), c.platform, c.proxy)) co_return;
      continue;
    }
    if (!message.has_command()) {
      KIV_WARN("Received empty local message");
      continue;
    }

    const ::local::Command& command = message.command();
    auto outcome = co_await run_command(command, c);
    if (!outcome) co_return;  // the event loop has ended
    // Stays true when the command wants no reply, so such a command does not close the connection.
    bool replied = true;
    if (kiv_proto::local_channel::wants_reply(command)) {
      // Consumes the outcome and takes the command along so that the reply can be matched to it:
      // quit with id 1 is answered `id: 1 success { }`.
      auto reply = std::move(*outcome).into_response(command);
      auto sent = co_await kiv_ipc::send_message::send_message(stream, reply);
      if (!sent) {
        KIV_ERROR({{"err", sent.error()}}, "Failed sending local response");
        replied = false;
      }
    }
    // Has to come after the send: asking the event loop to exit earlier could end the process
    // before the client has its answer. It also has to run when the send failed, which is why the
    // failure is only noted in `replied` and the return comes afterwards.
    if (command.has_quit()) commands::quit(c.proxy);
    if (!replied) co_return;
  }
}

}  // namespace kiv_desktop::local_ipc
