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
#include "kiv_desktop/standins/change_propagation.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop::file_watcher {

void FsEvent::fmt_debug(base::DebugFormatter& f) const {
  static constexpr const char* names[] = {"Create", "Modify", "Remove", "Rename", "Other"};
  f.debug_struct("FsEvent").field("kind", std::string_view(names[static_cast<int>(kind)])).field("path", path).finish();
}

namespace {

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

FsEvent::Kind kind_of(uint32_t mask) {
  if (mask & IN_CREATE) return FsEvent::Kind::Create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return FsEvent::Kind::Modify;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return FsEvent::Kind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return FsEvent::Kind::Rename;
  return FsEvent::Kind::Other;
}

}  // namespace

std::expected<std::unique_ptr<Watcher>, base::IoError> Watcher::create(Handler handler) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(base::IoError::last_os_error());
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    auto e = base::IoError::last_os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  std::unique_ptr<Watcher> w(new Watcher(fd, stop, std::move(handler)));
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

Watcher::Watcher(int inotify_fd, int stop_fd, Handler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

Watcher::~Watcher() {
  uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

std::expected<void, base::IoError> Watcher::watch(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), WATCH_MASK);
  if (wd < 0) return std::unexpected(base::IoError::last_os_error());
  dirs_[wd] = dir;
  return {};
}

void Watcher::run() {
  alignas(inotify_event) std::array<char, 16384> buf{};
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{inotify_fd_, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      handler_(std::unexpected(base::IoError::last_os_error()));
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(inotify_fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      handler_(std::unexpected(base::IoError::last_os_error()));
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        handler_(std::unexpected(base::IoError::custom(base::IoErrorKind::Other, "file watcher queue overflowed")));
        continue;
      }
      if (e->mask & IN_IGNORED) continue;
      std::filesystem::path dir;
      {
        std::lock_guard lock(mutex_);
        auto it = dirs_.find(e->wd);
        if (it == dirs_.end()) continue;
        dir = it->second;
      }
      FsEvent event{kind_of(e->mask), e->len > 0 ? dir / e->name : dir};
      handler_(std::move(event));
    }
  }
}

namespace {

// Watches the parent directory of the file `which`; the file's path when that worked.
std::optional<std::filesystem::path> watch_parent(Watcher& watcher, const kiv_util::directories::PathResult& path,
                                                  std::string_view which) {
  if (!path) {
    KIV_ERROR({{"err", path.error()}}, "failed to get {} file path", which);
    return std::nullopt;
  }
  if (!path->has_parent_path()) {
    KIV_ERROR("failed to get {} file dir", which);
    return std::nullopt;
  }
  if (auto watched = watcher.watch(path->parent_path()); !watched) {
    KIV_ERROR({{"err", watched.error()}}, "failed to watch {} dir", which);
    return std::nullopt;
  }
  KIV_TRACE("watching {} file at {}", which, base::debug_string(*path));
  return *path;
}

}  // namespace

std::expected<void, base::IoError> setup_listeners(
    event::Proxy proxy, std::shared_ptr<webview::notification::WebviewNotificationsState> notifications) {
  auto [tx, rx] = base::mpsc::unbounded<WatchResult>();
  auto watcher = Watcher::create([tx = std::move(tx)](WatchResult r) { (void)tx.send(std::move(r)); });
  if (!watcher) return std::unexpected(watcher.error());
  auto settings = watch_parent(**watcher, kiv_util::directories::settings_path(), "settings");
  auto cardo = watch_parent(**watcher, kiv_util::directories::cardo_cookie_path(), "cardo");
  auto task = file_watcher_task(std::move(*watcher), std::move(proxy), std::move(rx), std::move(settings),
                                std::move(cardo), std::move(notifications));
  base::spawn(std::move(task), "file-watcher");
  return {};
}

}  // namespace kiv_desktop::file_watcher
