#include "kiv_desktop/standins/change_propagation.hpp"

#include "base/log.hpp"

namespace kiv_desktop::file_watcher {

base::awaitable<void> file_watcher_task(std::unique_ptr<Watcher> watcher, event::Proxy,
                                        base::mpsc::Receiver<WatchResult> results, std::optional<std::filesystem::path>,
                                        std::optional<std::filesystem::path>,
                                        std::shared_ptr<webview::notification::WebviewNotificationsState>) {
  while (auto result = co_await results.recv()) {
    if (*result) {
      KIV_TRACE({{"event", base::dbg(**result)}}, "File watcher event");
    } else {
      KIV_WARN({{"err", result->error()}}, "File watcher error");
    }
  }
  watcher.reset();
}

}  // namespace kiv_desktop::file_watcher

namespace kiv_desktop::auth_watcher {
void spawn_auth_watcher() {}
}  // namespace kiv_desktop::auth_watcher

namespace kiv_desktop::webview {
void init_webview_notification_listeners(event::Proxy) {}
}  // namespace kiv_desktop::webview
