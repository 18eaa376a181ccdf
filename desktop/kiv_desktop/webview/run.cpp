// The run step of the window manager: the services, the tray, and the event loop.

#include <csignal>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/auth_watcher.hpp"
#include "kiv_desktop/file_watcher.hpp"
#include "kiv_desktop/remote_ipc/remote_hook.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_desktop/local_ipc/mod.hpp"
#include "kiv_desktop/startup.hpp"
#include "kiv_desktop/tray/mod.hpp"
#include "kiv_desktop/webview/listeners.hpp"
#include "kiv_desktop/webview/loop_handler.hpp"
#include "kiv_desktop/webview/mod.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_remote_ipc/remote.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_util/directories.hpp"
#include "webview_shell/signal_handler.hpp"

namespace kiv_desktop::webview {

namespace {

// The remote IPC server; what becomes of it is not looked at here (it logs its own failures).
void spawn_remote_ipc(std::filesystem::path path, kiv_remote_ipc::KivtermStateHandle kivterm_state,
                      std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> hook) {
  auto task = [](std::filesystem::path path, kiv_remote_ipc::KivtermStateHandle kivterm_state,
                 std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> hook) -> base::awaitable<void> {
    (void)co_await kiv_remote_ipc::remote::start_remote_ipc(std::move(path), std::move(kivterm_state), std::move(hook));
  };
  base::spawn(task(std::move(path), std::move(kivterm_state), std::move(hook)), "remote-ipc");
}

event::Event exit_event(int code) {
  return event::Event(event::Event::ControlFlow{webview_shell::ControlFlow::exit(code)});
}

// SIGTERM (what a session's end sends), SIGINT and SIGHUP (the terminal that started the program
// has closed) quit as the tray's Quit does, the loop's exit code being the shell's for the signal;
// the process then ends by the signal. A second signal ends it at once, and so does the bound when
// the quit takes too long (webview_shell::SignalHandler). A signal that comes once the loop has
// ended finds the quit under way already.
void quit_on_signal(const event::Proxy& proxy, int signal) {
  KIV_INFO({{"signal", signal}}, "Quitting on a signal");
  if (!proxy.send(exit_event(128 + signal))) KIV_INFO("The event loop has ended already: the quit goes on");
}

// The end of an applied update (from its task): the process quits through the loop, and the task
// waits for the main thread to end it. It returns, for the process to end at once, when there is
// no loop left, when called on the main thread (which would wait for itself), or when the quit
// has taken much longer than it may.
void quit_from_task(const event::Proxy& proxy, int code) {
  if (webview_shell::is_main_thread()) return;
  if (!proxy.send(exit_event(code))) return;
  std::this_thread::sleep_for(2 * QUIT_LIMIT);
  KIV_WARN("The quit did not end the process in time");
}

}  // namespace

std::optional<int> quit_signal() { return webview_shell::SignalHandler::received(); }

WebviewManager::Loop WebviewManager::into_loop(ApiSender api_tx, std::optional<webview_shell::TrayIcon> tray) && {
  // Shared, because the loop keeps its handler as a copyable function and the tray icon is not.
  auto handler = std::make_shared<LoopHandler>(proxy(), std::move(tray), std::move(windows_by_id_),
                                               std::move(windows_by_native_id_), std::move(kivterm_state_),
                                               std::move(platform_state_), std::move(notifications_state_),
                                               std::move(api_tx));
  return Loop{std::move(event_loop_), std::move(handler)};
}

int WebviewManager::run() && {
  const auto& target = event_loop_->window_target();
  if (auto initialized = platform_state_->handle(platform::platform_bound_event::Initialize{}, target, windows_by_id_,
                                                 notifications_state_);
      !initialized) {
    print_fatal("Failed to initialize platform state", initialized.error().message());
    return FAILURE_STATUS;
  }

  local_ipc::spawn_local_ipc(platform_state_, kivterm_state_, notifications_state_, proxy());

  auto remote_path = kiv_util::directories::local_remote_socket_path();
  if (!remote_path) {
    print_fatal("Failed to get the remote socket path", remote_path.error().message());
    return FAILURE_STATUS;
  }
  spawn_remote_ipc(std::move(*remote_path), kivterm_state_,
                   std::make_shared<remote_ipc::RemoteHook>(proxy(), notifications_state_));

  auto api_rx = take_api_receiver();
  if (!api_rx) {
    print_fatal("Failed to start the API tasks", "the API channel's receiving end was taken");
    return FAILURE_STATUS;
  }
  start_api_tasks(std::move(*api_rx),
                  ApiShared{kivterm_state_, intercept_state_, notifications_state_, proxy(), dash_kv_store_});
  auto api_tx = api_sender();

  if (auto watching = file_watcher::setup_listeners(proxy(), notifications_state_); !watching) {
    print_fatal("Failed to create the file watcher", watching.error().message());
    return FAILURE_STATUS;
  }
  auth_watcher::spawn_auth_watcher();
  init_webview_notification_listeners(proxy());

  bool logged_in = base::block_on(kiv_auth::mavrin_id::is_logged_in());
  auto tray = tray::build_tray(logged_in);
  if (!tray) {
    print_fatal("Failed to build the tray icon", tray.error().message());
    return FAILURE_STATUS;
  }
  if (auto shown = tray->set_visible(!kiv_settings::settings::get_bool_or("app.hideMenubarIcon", false)); !shown) {
    KIV_ERROR({{"err", shown.error()}}, "Failed to set tray visible");
  }

  event::Event post_run(event::Event::PlatformBoundEvent{platform::platform_bound_event::InitializePostRun{}});
  if (auto sent = proxy().send(std::move(post_run)); !sent) {
    print_fatal("Failed to send post init event", sent.error().message());
    return FAILURE_STATUS;
  }

  auto quit_proxy = proxy();
  webview_shell::SignalHandler signals({SIGTERM, SIGINT, SIGHUP},
                                      [quit_proxy](int signal) { quit_on_signal(quit_proxy, signal); });
  kiv_install::set_exit_handler([quit_proxy](int code) { quit_from_task(quit_proxy, code); });

  auto loop = std::move(*this).into_loop(std::move(api_tx), std::move(*tray));
  int code = loop.event_loop->run([handler = loop.handler](webview_shell::LoopEvent<event::Event> e,
                                                           const webview_shell::EventLoopWindowTarget& t,
                                                           webview_shell::ControlFlow& flow) {
    (*handler)(std::move(e), t, flow);
  });

  // Every quit through the loop comes here: the pages' web processes end and the web engine
  // commits what they stored, which it would otherwise do only about half a second after a write,
  // and lets go of the web data directories; what it brought back of them after an uninstall had
  // removed them is removed again.
  auto ending = std::chrono::steady_clock::now();
  bool ended = webview_shell::end_web_contexts(QUIT_LIMIT);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending);
  if (ended) {
    KIV_INFO({{"elapsed_ms", took.count()}}, "The web contexts have ended");
  } else {
    KIV_WARN({{"elapsed_ms", took.count()}}, "The web contexts did not end in time");
  }
  return code;
}

}  // namespace kiv_desktop::webview
