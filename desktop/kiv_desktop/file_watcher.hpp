#pragma once
// Watching the settings file and the corporate-auth cookie file, and spreading their changes.
//
// `Watcher` is the file-system watcher: non-recursive directory watches (inotify) read on a
// thread of its own, each result handed to the event handler given at creation. The two files'
// parent directories are watched, not the files, so a file renamed into place is seen too.
//
// `setup_listeners` (the window manager's run) creates the watcher with a handler that queues
// every event, watches the two directories and spawns the watcher task, which owns the watcher
// from then on. The task hands each event to `SettingsPropagation`:
//   - the settings file created or modified (metadata included): it is re-read, the pages that
//     subscribed to settings changes get the whole settings as JSON text, then `json_map_diff`
//     publishes every removed, changed and added key on the notification bus;
//   - the cookie file created, written or renamed into place (not a metadata-only change): one
//     signal on the bus's cookie channel.
// A re-read also puts the map into the process-wide settings map, under the file's locks.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_desktop::webview::notification {
class WebviewNotificationsState;
}
namespace kiv_desktop::notification_bus {
class NotificationBus;
}

namespace kiv_desktop::file_watcher {

constexpr std::string_view log_target = "kiv_desktop::file_watcher";

using kiv_settings::Json;
using kiv_settings::SettingsMap;
using notification_bus::NotificationBus;

// A change inside a watched directory.
//   create: an entry appeared (IN_CREATE);
//   modify: data (IN_MODIFY), metadata (IN_ATTRIB) or name (IN_MOVED_TO: renamed into the
//           directory or within it, under its new name);
//   remove: an entry went (IN_DELETE, IN_MOVED_FROM under its old name), or the watched
//           directory itself (IN_DELETE_SELF, IN_MOVE_SELF);
//   access: a file open for writing was closed (IN_CLOSE_WRITE).
struct FsEvent {
  enum class Kind { Any, Access, Create, Modify, Remove, Other };
  enum class ModifyKind { Any, Data, Metadata, Name, Other };
  Kind kind = Kind::Other;
  ModifyKind modify = ModifyKind::Any;  // for Modify
  std::filesystem::path path;           // the directory joined with the entry's name

  // FsEvent { kind: Modify(Metadata), path: "/home/u/.cardo/cookie" }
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
  Watcher(base::OwnedFd inotify_fd, base::OwnedFd stop_fd, Handler handler);
  void run();

  base::OwnedFd inotify_fd_;
  base::OwnedFd stop_fd_;
  Handler handler_;
  std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> dirs_;  // watch descriptor -> directory
  std::thread thread_;
};

// JSON equality for settings values: the same type and equal contents, deeply. Integers compare
// by value (signed against unsigned too), as do floating-point numbers, but an integer never
// equals a floating-point number: 1 and 1.0 differ. Objects are equal when they hold the same
// keys with equal values, whatever order they were written in.
bool json_equal(const Json& a, const Json& b);

// Publishes the difference of two settings maps on `bus`: first, in ascending key order, every
// key of `old_map` that `new_map` changed or lacks; then, in ascending key order, every key
// only `new_map` has. Each is logged at debug level.
void json_map_diff(const SettingsMap& old_map, const SettingsMap& new_map, const NotificationBus& bus);

// What the watcher task does with the events, one at a time; only the task touches it.
class SettingsPropagation {
 public:
  SettingsPropagation(event::Proxy proxy, std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
                      std::shared_ptr<const NotificationBus> bus, std::optional<std::filesystem::path> settings_path,
                      std::optional<std::filesystem::path> cardo_path);

  // The task's start: reads the settings (an unreadable file gives an empty map) and tells the
  // autocomplete window whether it is enabled ("autocomplete.disable").
  void start();
  // Acts on one event. False once the pages can no longer be reached (the event loop ended).
  bool handle(const FsEvent& event);
  // Re-reads the settings file and spreads its changes; false as for `handle`. A file that
  // cannot be read or parsed is logged and changes nothing.
  bool reload_settings();

  // The settings read last.
  const SettingsMap& previous() const { return previous_; }

 private:
  event::Proxy proxy_;
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_;
  std::shared_ptr<const NotificationBus> bus_;
  std::optional<std::filesystem::path> settings_path_;
  std::optional<std::filesystem::path> cardo_path_;
  SettingsMap previous_;
};

// The watcher and the queue its handler fills, with the files whose directories are watched.
struct WatchedFiles {
  std::unique_ptr<Watcher> watcher;
  base::mpsc::Receiver<FsEvent> events;
  std::optional<std::filesystem::path> settings_path;
  std::optional<std::filesystem::path> cardo_path;
};

// Creates the watcher and watches the directories of the settings file and the cookie file.
// A path that cannot be determined or a directory that cannot be watched is logged, and that
// file is not tracked. Fails only when the watcher itself cannot be created.
std::expected<WatchedFiles, base::IoError> watch_settings_and_cardo();

// The watcher task: runs `propagation` over the queued events until the queue ends, which it
// does not while the task holds the watcher, or until the pages can no longer be reached.
base::awaitable<void> file_watcher_task(std::unique_ptr<Watcher> watcher, base::mpsc::Receiver<FsEvent> events,
                                        SettingsPropagation propagation);

// The window manager's run step: watches the two files and spawns the watcher task, which
// publishes on NOTIFICATION_BUS. Fails only when the watcher cannot be created.
std::expected<void, base::IoError> setup_listeners(
    event::Proxy proxy, std::shared_ptr<webview::notification::WebviewNotificationsState> notifications);

}  // namespace kiv_desktop::file_watcher
