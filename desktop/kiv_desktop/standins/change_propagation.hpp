#pragma once
// STAND-IN for change propagation (kiv_desktop's notification bus and listeners), which is not
// built yet: the tasks the run step starts exist, but no change reaches the windows. The
// file-watcher task keeps the watcher alive and takes its results without acting on them; the
// log-in watcher and the settings listeners start nothing. Replaced by the real subsystem when
// it lands; the names are the ones it will have.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/file_watcher.hpp"
#include "kiv_desktop/webview/notification.hpp"

namespace kiv_desktop::file_watcher {
// Runs for the life of the process (until the watcher's channel closes).
base::awaitable<void> file_watcher_task(std::unique_ptr<Watcher> watcher, event::Proxy proxy,
                                        base::mpsc::Receiver<WatchResult> results,
                                        std::optional<std::filesystem::path> settings_path,
                                        std::optional<std::filesystem::path> cardo_path,
                                        std::shared_ptr<webview::notification::WebviewNotificationsState> notifications);
}  // namespace kiv_desktop::file_watcher

namespace kiv_desktop::auth_watcher {
// Starts the log-in watcher task and returns at once.
void spawn_auth_watcher();
}  // namespace kiv_desktop::auth_watcher

namespace kiv_desktop::webview {
// Starts the eight settings-key listeners and the corporate-auth cookie listener.
void init_webview_notification_listeners(event::Proxy proxy);
}  // namespace kiv_desktop::webview
