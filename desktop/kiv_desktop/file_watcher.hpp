#pragma once
// Watching the directories of the settings file and the corporate-auth cookie file.
//
// `Watcher` is the file-system watcher: non-recursive directory watches (inotify) read on a
// thread of its own, each result handed to the event handler given at creation.
// `setup_listeners` is the run step's part: it creates the watcher with a handler that sends
// every result into a channel, watches the two directories and starts the file-watcher task,
// which owns the watcher from then on.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"

namespace kiv_desktop::webview::notification {
class WebviewNotificationsState;
}

namespace kiv_desktop::file_watcher {

constexpr std::string_view log_target = "kiv_desktop::file_watcher";

// A change inside a watched directory.
struct FsEvent {
  enum class Kind { Create, Modify, Remove, Rename, Other };
  Kind kind = Kind::Other;
  std::filesystem::path path;  // the directory joined with the entry's name
  void fmt_debug(base::DebugFormatter& f) const;
};

// One result of the watcher: an event or a watcher error (for example an overflowed queue).
using WatchResult = std::expected<FsEvent, base::IoError>;

class Watcher {
 public:
  using Handler = std::function<void(WatchResult)>;

  // Starts the watcher's thread; `handler` runs on it.
  static std::expected<std::unique_ptr<Watcher>, base::IoError> create(Handler handler);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the entries of `dir` (not those of its subdirectories).
  std::expected<void, base::IoError> watch(const std::filesystem::path& dir);

 private:
  Watcher(int inotify_fd, int stop_fd, Handler handler);
  void run();

  int inotify_fd_;
  int stop_fd_;
  Handler handler_;
  std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> directory
  std::thread thread_;
};

// Step 6 of the run. Fails only when the watcher cannot be created; a path that cannot be
// determined or a directory that cannot be watched is logged, and the task runs without it.
std::expected<void, base::IoError> setup_listeners(
    event::Proxy proxy, std::shared_ptr<webview::notification::WebviewNotificationsState> notifications);

}  // namespace kiv_desktop::file_watcher
