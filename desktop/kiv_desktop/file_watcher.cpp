/*
 * Turns changes in two directories into settings and cookie notifications. A Watcher thread polls
 * inotify together with a stop descriptor, translates the raw records into FsEvents and passes
 * them to a handler, which puts them on a queue. A coroutine takes them off that queue one by one
 * and runs SettingsPropagation on the blocking pool, so its state needs no lock. A settings reload
 * is compared with the map kept from the previous good read, sent whole to the pages first and
 * then key by key to the bus. The watches are added before the first read, so an edit made between
 * the two still waits in the queue.
 */
#include "kiv_desktop/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/notification_bus.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_settings/lib.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop::file_watcher {

// Both tables are indexed by the enumerators' numeric values, so their order must follow the
// enums. The sub-kind is added for Modify alone: a data change prints as Modify(Data), a removal
// as plain Remove.
void FsEvent::fmt_debug(base::DebugFormatter& f) const {
  static constexpr const char* kinds[] = {"Any", "Access", "Create", "Modify", "Remove", "Other"};
  static constexpr const char* modifies[] = {"Any", "Data", "Metadata", "Name", "Other"};
  std::string k = kinds[static_cast<int>(kind)];
  if (kind == Kind::Modify) k += std::string("(") + modifies[static_cast<int>(modify)] + ")";
  f.debug_struct("FsEvent").field_raw("kind", k).field("path", path).finish();
}

namespace {

// IN_ONLYDIR makes adding the watch fail when the path is not a directory. A bit added here also
// needs a branch in kind_of, or its events come out as Other.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One inotify event carries one of the watched bits (IN_IGNORED and IN_Q_OVERFLOW aside).
std::pair<FsEvent::Kind, FsEvent::ModifyKind> kind_of(uint32_t mask) {
  using K = FsEvent::Kind;
  using M = FsEvent::ModifyKind;
  // The bits are tested one by one and not compared as a whole, because the kernel may set further
  // flags such as IN_ISDIR beside them.
  if (mask & IN_CREATE) return {K::Create, M::Any};
  if (mask & IN_MODIFY) return {K::Modify, M::Data};
  if (mask & IN_ATTRIB) return {K::Modify, M::Metadata};
  if (mask & IN_MOVED_TO) return {K::Modify, M::Name};
  // A name moved away is gone from the directory: acting on it as a change of the file would
  // re-read (and so re-create) a file that was just moved aside.
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return {K::Remove, M::Any};
  if (mask & IN_CLOSE_WRITE) return {K::Access, M::Any};
  return {K::Other, M::Any};
}

}  // namespace

// Both descriptors are non-blocking and must exist before the thread starts. If the second cannot
// be made, the first is closed by its owner on return.
std::expected<std::unique_ptr<Watcher>, base::IoError> Watcher::create(Handler handler) {
  base::OwnedFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return std::unexpected(base::IoError::last_os_error());
  base::OwnedFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return std::unexpected(base::IoError::last_os_error());
  std::unique_ptr<Watcher> w(new Watcher(std::move(fd), std::move(stop), std::move(handler)));
  // The thread keeps a raw pointer, which stays valid when the unique_ptr is moved because the
  // object itself stays on the heap. Starting it after construction means run() finds all the
  // members ready.
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

Watcher::Watcher(base::OwnedFd inotify_fd, base::OwnedFd stop_fd, Handler handler)
    : inotify_fd_(std::move(inotify_fd)), stop_fd_(std::move(stop_fd)), handler_(std::move(handler)) {}

// Writing to the eventfd makes it readable, which wakes poll even when no file changes. The join
// must finish before the members go, since run() uses them. The watcher therefore must not be
// destroyed from inside its own handler, where the thread would be joining itself.
Watcher::~Watcher() {
  uint64_t one = 1;
  (void)::write(stop_fd_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::expected<void, base::IoError> Watcher::watch(const std::filesystem::path& dir) {
  // Held over both the system call and the insertion. An event can arrive as soon as the watch
  // exists, and run() would drop it if it looked up the descriptor before dirs_ had it.
  std::lock_guard lock(mutex_);
  int wd = ::inotify_add_watch(inotify_fd_.get(), dir.c_str(), WATCH_MASK);
  if (wd < 0) return std::unexpected(base::IoError::last_os_error());
  // inotify gives the same descriptor for a directory already watched, so a second call replaces
  // the stored path and adds no second watch.
  dirs_[wd] = dir;
  return {};
}

void Watcher::run() {
  // The records are read in place through an inotify_event pointer, so the buffer needs that
  // type's alignment. One read may fill it with many records.
  alignas(inotify_event) std::array<char, 16384> buf{};
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{inotify_fd_.get(), POLLIN, 0}, pollfd{stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      handler_(std::unexpected(base::IoError::last_os_error()));
      return;
    }
    // Stop is looked at before the inotify descriptor, so events still unread at destruction are
    // dropped.
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(inotify_fd_.get(), buf.data(), buf.size());
    if (n < 0) {
      // Neither is a failure: the descriptor had nothing to read after all, or a signal
      // interrupted the call. Other errors are reported once and end the thread.
      if (errno == EAGAIN || errno == EINTR) continue;
      handler_(std::unexpected(base::IoError::last_os_error()));
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
      // Records vary in length: a fixed header followed by `len` bytes of padded name. Stepping
      // forward here, before the checks, lets each `continue` below go on to the next record
      // instead of repeating this one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // Must come before the lookup, because an overflow record belongs to no watch and its
      // descriptor is -1. The handler learns that events were lost, and watching goes on.
      if (e->mask & IN_Q_OVERFLOW) {
        handler_(std::unexpected(base::IoError::custom(base::IoErrorKind::Other, "file watcher queue overflowed")));
        continue;
      }
      // The kernel sends this when a watch has ended, for instance because its directory was
      // deleted; it describes no change to a file.
      if (e->mask & IN_IGNORED) continue;
      std::filesystem::path dir;
      {
        std::lock_guard lock(mutex_);
        auto it = dirs_.find(e->wd);
        if (it == dirs_.end()) continue;
        // The path is copied so that the lock can be released before the handler runs. A handler
        // may then call watch() without deadlocking.
        dir = it->second;
      }
      auto [kind, modify] = kind_of(e->mask);
      // `len` is 0 when the event concerns the watched directory itself, and then the path is the
      // directory without a name appended.
      FsEvent event{kind, modify, e->len > 0 ? dir / e->name : dir};
      handler_(std::move(event));
    }
  }
}


bool json_equal(const Json& a, const Json& b) {
  using T = Json::value_t;
  auto is_int = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  // The parser's choice between signed and unsigned must not make equal numbers differ, so
  // integers are compared before the general type check. An integer against a float falls through
  // to that check and is unequal.
  if (is_int(a.type()) && is_int(b.type())) {
    if (a.type() == b.type()) return a == b;
    // One signed, one unsigned (the reader gives unsigned for non-negative integers).
    const Json& s = a.type() == T::number_integer ? a : b;
    const Json& u = a.type() == T::number_integer ? b : a;
    auto sv = s.get<std::int64_t>();
    // The sign is tested before the cast: -1 would otherwise become 18446744073709551615 and equal
    // that unsigned value.
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case T::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Pairs the members by position, which relies on object_t iterating in key order. With equal
      // sizes, the first differing key settles the answer.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;  // null, boolean, string, binary; floating point by value
  }
}

void json_map_diff(const SettingsMap& old_map, const SettingsMap& new_map, const NotificationBus& bus) {
  using kiv_settings::json_text::write_compact;
  // Both maps iterate in ascending key order, so each pass walks them side by side.
  auto n = new_map.begin();
  // With old {a:1, c:1} and new {b:2, c:2}, this pass reports a as removed and c as changed, and
  // the second pass adds b. `n` moves forward only, so the two maps are walked once.
  for (const auto& [key, old_value] : old_map) {
    while (n != new_map.end() && n->first < key) ++n;
    if (n != new_map.end() && n->first == key) {
      if (!json_equal(old_value, n->second)) {
        KIV_DEBUG({{"key", key}, {"old", write_compact(old_value)}, {"new", write_compact(n->second)}},
                  "Setting change");
        bus.send_settings_changed(key, old_value, n->second);
      }
    } else {
      KIV_DEBUG({{"key", key}, {"value", write_compact(old_value)}}, "Setting removed");
      bus.send_settings_remove(key, old_value);
    }
  }
  auto o = old_map.begin();
  for (const auto& [key, value] : new_map) {
    while (o != old_map.end() && o->first < key) ++o;
    // Keys present in both maps were dealt with in the first pass, whether or not their values
    // differed.
    if (o != old_map.end() && o->first == key) continue;
    KIV_DEBUG({{"key", key}, {"value", write_compact(value)}}, "Setting added");
    bus.send_settings_new(key, value);
  }
}

SettingsPropagation::SettingsPropagation(event::Proxy proxy,
                                         std::shared_ptr<webview::notification::WebviewNotificationsState> notifications,
                                         std::shared_ptr<const NotificationBus> bus,
                                         std::optional<std::filesystem::path> settings_path,
                                         std::optional<std::filesystem::path> cardo_path)
    : proxy_(std::move(proxy)),
      notifications_(std::move(notifications)),
      bus_(std::move(bus)),
      settings_path_(std::move(settings_path)),
      cardo_path_(std::move(cardo_path)) {}

void SettingsPropagation::start() {
  // Read through the process-wide map too: an edit made since start-up loaded it reaches it.
  if (auto loaded = kiv_settings::OldSettings::reload_into_global()) {
    // When the read fails, previous_ stays empty, so the first good reload reports its keys as
    // new.
    previous_ = std::move(*loaded);
  } else {
    KIV_ERROR({{"err", loaded.error().message()}}, "failed to initialize settings");
  }
  bool enabled = true;
  // The setting is stored in the negative, hence the inversion. A missing key or a non-boolean
  // such as the string "true" leaves the popup enabled.
  if (auto it = previous_.find("autocomplete.disable"); it != previous_.end() && it->second.is_boolean()) {
    enabled = !it->second.get<bool>();
  }
  auto sent = proxy_.send(event::Event::window(webview::window_id::AUTOCOMPLETE_ID, event::WindowEvent::SetEnabled{enabled}));
  if (!sent) KIV_ERROR({{"err", sent.error().message()}}, "failed initializing autocomplete.disable state");
}

bool SettingsPropagation::handle(const FsEvent& event) {
  using K = FsEvent::Kind;
  using M = FsEvent::ModifyKind;
  KIV_TRACE({{"event", base::dbg(event)}}, "Settings event");
  // The whole directory is watched, so events for neighbouring files arrive here too and are told
  // apart by the full path. Removal and closing do not trigger a read.
  if (settings_path_ && event.path == *settings_path_ && (event.kind == K::Create || event.kind == K::Modify)) {
    if (!reload_settings()) return false;
  }
  // A separate test, not an else, so a settings event falls through to it as well. Metadata
  // changes are left out, so a chmod of the cookie gives no signal.
  if (cardo_path_ && event.path == *cardo_path_ &&
      (event.kind == K::Create ||
       (event.kind == K::Modify && (event.modify == M::Any || event.modify == M::Data || event.modify == M::Name)))) {
    KIV_DEBUG("Cardo file changed");
    bus_->send_cardo();
  }
  return true;
}

bool SettingsPropagation::reload_settings() {
  auto loaded = kiv_settings::OldSettings::reload_into_global();
  if (!loaded) {
    KIV_ERROR({{"err", loaded.error().message()}}, "Failed to get settings");
    // A bad file is not a reason to stop: true keeps the task going. previous_ is untouched, so
    // the next good file is compared with the last good one.
    return true;
  }
  KIV_DEBUG("Settings file changed");
  ::kiv::Notification notification;
  notification.mutable_settings_changed_notification()->set_json_blob(kiv_settings::json_text::write_compact(*loaded));
  auto sent = notifications_->broadcast_notification_all(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE,
                                                         std::move(notification), proxy_);
  if (!sent) {
    KIV_ERROR({{"err", sent.error().message()}}, "Failed to send the settings to the pages");
    return false;
  }
  // Runs after the broadcast, so the pages hear first, and before previous_ is replaced, since it
  // needs both the old and the new map.
  json_map_diff(previous_, *loaded, *bus_);
  previous_ = std::move(*loaded);
  return true;
}

namespace {

// Watches the parent directory of the file `which`; the file's path when that worked.
std::optional<std::filesystem::path> watch_parent(Watcher& watcher, const kiv_util::directories::PathResult& path,
                                                  std::string_view which) {
  if (!path) {
    KIV_ERROR({{"err", path.error()}}, "failed to get {} file path", which);
    return std::nullopt;
  }
  // A bare file name such as "settings.json" has no parent part, so there is no directory to
  // watch.
  if (!path->has_parent_path()) {
    KIV_ERROR("failed to get {} file dir", which);
    return std::nullopt;
  }
  auto dir = path->parent_path();
  if (auto watched = watcher.watch(dir); !watched) {
    KIV_ERROR({{"err", watched.error()}}, "failed to watch {} dir", which);
    return std::nullopt;
  }
  KIV_TRACE("watching {} file at {}", which, base::debug_string(dir));
  return *path;
}

}  // namespace

std::expected<WatchedFiles, base::IoError> watch_settings_and_cardo() {
  auto [tx, rx] = base::mpsc::unbounded<FsEvent>();
  // The handler owns the queue's sender, so the queue ends when the watcher is destroyed. Watcher
  // errors are logged here and do not enter the queue.
  auto watcher = Watcher::create([tx = std::move(tx)](WatchResult r) {
    if (!r) {
      KIV_ERROR({{"err", r.error()}}, "notify watcher");
      return;
    }
    if (auto sent = tx.send(std::move(*r)); !sent) KIV_ERROR({{"err", sent.error().message()}}, "failed to send notify event");
  });
  if (!watcher) return std::unexpected(watcher.error());
  // Either call may come back empty without affecting the other. SettingsPropagation then skips
  // the file whose path is missing.
  auto settings = watch_parent(**watcher, kiv_util::directories::settings_path(), "settings");
  auto cardo = watch_parent(**watcher, kiv_util::directories::cardo_cookie_path(), "cardo");
  return WatchedFiles{std::move(*watcher), std::move(rx), std::move(settings), std::move(cardo)};
}

base::awaitable<void> file_watcher_task(std::unique_ptr<Watcher> watcher, base::mpsc::Receiver<FsEvent> events,
                                        SettingsPropagation propagation) {
  // File reads wait for the settings file's locks, which another process may hold: they run on
  // the blocking pool, one event at a time.
  auto start = base::spawn_blocking([&propagation] { propagation.start(); });
  co_await std::move(start);
  for (;;) {
    auto next = co_await events.recv();
    if (!next) break;
    auto work = base::spawn_blocking([&propagation, event = std::move(*next)] { return propagation.handle(event); });
    bool go_on = co_await std::move(work);
    if (!go_on) break;
  }
  // Stops and joins the watcher's thread once the loop has ended, which also destroys the handler
  // and its sender.
  watcher.reset();
}

std::expected<void, base::IoError> setup_listeners(
    event::Proxy proxy, std::shared_ptr<webview::notification::WebviewNotificationsState> notifications) {
  auto watched = watch_settings_and_cardo();
  if (!watched) return std::unexpected(watched.error());
  SettingsPropagation propagation(std::move(proxy), std::move(notifications), notification_bus::NOTIFICATION_BUS(),
                                  std::move(watched->settings_path), std::move(watched->cardo_path));
  // The coroutine takes its arguments by value, so it owns the watcher, queue and propagation
  // after this function has returned.
  auto task = file_watcher_task(std::move(watched->watcher), std::move(watched->events), std::move(propagation));
  base::spawn(std::move(task), "file-watcher");
  return {};
}

}  // namespace kiv_desktop::file_watcher
