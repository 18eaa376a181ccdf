#pragma once
// The window manager: the GUI event loop, the dashboard window and the autocomplete popup with
// their web views, and the process-wide state objects the services work on.
//
//   auto manager = WebviewManager::create(ctx).value();         // main thread, after GTK
//   manager.build_webview(DASHBOARD_ID, DashboardOptions{page, !logged_in, visible}, true);
//   manager.build_webview(AUTOCOMPLETE_ID, std::nullopt, popup_enabled);
//   int code = std::move(manager).run();                          // never returns before the loop ends

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "base/url.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/intercept_state.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/webview/api_channels.hpp"
#include "kiv_desktop/webview/log_target.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_remote_ipc/lib.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/tray.hpp"
#include "webview_shell/webview.hpp"
#include "webview_shell/window.hpp"

namespace kiv_desktop::webview {

class LoopHandler;

using EventLoop = webview_shell::EventLoop<event::Event>;
using window::WindowState;

using WindowsById = std::unordered_map<WindowId, std::shared_ptr<WindowState>>;
// Keyed by the shell's native window id.
using WindowsByNativeId = std::unordered_map<uint64_t, std::shared_ptr<WindowState>>;

// For code that has no handle passed to it (the "api" scheme's handler).
inline base::SetOnce<event::Proxy> GLOBAL_PROXY{"GLOBAL_PROXY"};
inline base::SetOnce<kiv_remote_ipc::KivtermStateHandle> KIVTERM_STATE{"KIVTERM_STATE"};
inline base::SetOnce<InterceptStateHandle> INTERCEPT_STATE{"INTERCEPT_STATE"};
inline base::SetOnce<std::shared_ptr<notification::WebviewNotificationsState>> NOTIFICATIONS_STATE{"NOTIFICATIONS_STATE"};
inline base::SetOnce<kiv_desktop_api::kv::DashKVStoreHandle> DASH_KV_STORE{"DASH_KV_STORE"};

// The longest a quit waits for the web contexts to end in order, so that what the pages stored
// reaches the disk, before the process ends all the same.
inline constexpr std::chrono::milliseconds QUIT_LIMIT{2000};

// The first quit signal (SIGTERM, SIGINT or SIGHUP) the process received, if one came: the process
// ends by that signal once it has quit in order, as it would have ended without waiting.
std::optional<int> quit_signal();

// The preferred window theme from the setting "app.theme" ("dark" or "light", exactly),
// computed on first use; none follows the desktop.
std::optional<webview_shell::Theme> THEME();
// The same rule for a setting's text.
std::optional<webview_shell::Theme> theme_of(const std::optional<std::string>& setting);

// The options of the dashboard build.
struct DashboardOptions {
  // The page of a deep link: its path with the leading "/", or empty.
  std::optional<std::string> page;
  // Not logged in: the dashboard opens at "/".
  bool show_onboarding = false;
  // Shown and focused at creation (false with `no-dashboard`).
  bool visible = true;
};

// The dashboard's first URL: the page URL with its path set to "/" for onboarding, else to the
// page when there is one.
base::Url dashboard_first_url(base::Url url, const DashboardOptions& options);

// The web context's data directory of a window: "webcontexts/<id>" in the data directory.
kiv_util::directories::PathResult web_context_dir(const WindowId& id);

// The script-message handler of a web view: every text its page posts goes on the API channel as
// the window's request, as the window's `Api` event would put it there, but at once, without a
// round through the event loop's queue (it runs on the main thread, inside the web view's
// signal).
std::function<void(std::string)> script_message_handler(ApiSender api_tx, WindowId window_id);

// The bootstrap script of both web views: `window.kiv.constants`, for the main frame of the
// program's own page origins only.
webview_shell::UserScript bootstrap_script();

// Whether a page at `url` may post script messages: one of the program's own page origins.
bool ipc_origin_allowed(std::string_view url);

class WebviewManager {
 public:
  // Creates the event loop, the state objects and the pages' API channel, and sets the globals.
  // Once per process, on the main thread, after GTK is initialised.
  static std::expected<WebviewManager, webview_shell::Error> create(kiv_os_shim::ContextArc context);

  WebviewManager(WebviewManager&&) noexcept = default;
  WebviewManager& operator=(WebviewManager&&) noexcept = default;

  // Builds one window with its web view and enters it in both tables: the dashboard with its
  // options, the popup without.
  std::expected<void, base::Error> build_webview(const WindowId& window_id, std::optional<DashboardOptions> options,
                                                 bool enabled);

  // Wraps the parts into a window state and enters it in both tables (replacing one there).
  void insert_webview(webview_shell::Window window, const WindowId& window_id, webview_shell::WebView webview,
                      webview_shell::WebContext web_context, bool enabled, base::Url url);

  // Starts the services, builds the tray and runs the event loop on this thread until it exits;
  // then ends the web contexts in order (QUIT_LIMIT at most) and returns the loop's exit code,
  // with which the process must exit at once. From then on SIGTERM, SIGINT and SIGHUP, and the end of
  // an applied update, quit through the loop as the tray's Quit does.
  int run() &&;

  // The event loop and its handler, which takes the windows, the tray, the state objects and the
  // API channel's sending end. What `run` finally runs.
  struct Loop {
    std::unique_ptr<EventLoop> event_loop;
    std::shared_ptr<LoopHandler> handler;
  };
  Loop into_loop(ApiSender api_tx, std::optional<webview_shell::TrayIcon> tray) &&;

  EventLoop& event_loop() { return *event_loop_; }
  const WindowsById& windows_by_id() const { return windows_by_id_; }
  const WindowsByNativeId& windows_by_native_id() const { return windows_by_native_id_; }
  const kiv_remote_ipc::KivtermStateHandle& kivterm_state() const { return kivterm_state_; }
  const InterceptStateHandle& intercept_state() const { return intercept_state_; }
  const std::shared_ptr<platform::PlatformState>& platform_state() const { return platform_state_; }
  const std::shared_ptr<notification::WebviewNotificationsState>& notifications_state() const {
    return notifications_state_;
  }
  const kiv_desktop_api::kv::DashKVStoreHandle& dash_kv_store() const { return dash_kv_store_; }
  const kiv_os_shim::ContextArc& context() const { return context_; }
  event::Proxy proxy() const { return event::Proxy::from_loop(event_loop_->create_proxy()); }
  // The pages' API channel: the windows' script-message handlers send on it; `run` starts the
  // API tasks on its receiving end, which can be taken once.
  const ApiSender& api_sender() const { return *api_tx_; }
  std::optional<ApiReceiver> take_api_receiver() { return std::exchange(api_rx_, std::nullopt); }

 private:
  WebviewManager() = default;

  std::unique_ptr<EventLoop> event_loop_;
  WindowsById windows_by_id_;
  WindowsByNativeId windows_by_native_id_;
  kiv_remote_ipc::KivtermStateHandle kivterm_state_;
  InterceptStateHandle intercept_state_;
  std::shared_ptr<platform::PlatformState> platform_state_;
  std::shared_ptr<notification::WebviewNotificationsState> notifications_state_;
  kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store_;
  kiv_os_shim::ContextArc context_;
  std::optional<ApiSender> api_tx_;
  std::optional<ApiReceiver> api_rx_;
};

// The two builders: the window, its attributes and its web view in the given web context.
using BuiltWindow = std::pair<webview_shell::Window, webview_shell::WebView>;
// `api_tx` takes what the page posts.
std::expected<BuiltWindow, webview_shell::Error> build_dashboard(webview_shell::WebContext& web_context,
                                                                 const EventLoop& event_loop,
                                                                 const DashboardOptions& options,
                                                                 kiv_os_shim::ContextArc context, ApiSender api_tx);
std::expected<BuiltWindow, webview_shell::Error> build_autocomplete(webview_shell::WebContext& web_context,
                                                                    const EventLoop& event_loop,
                                                                    kiv_os_shim::ContextArc context, ApiSender api_tx);

}  // namespace kiv_desktop::webview
