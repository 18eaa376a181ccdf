#include "kiv_log/lib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/file.hpp"
#include "kiv_log/writer.hpp"
#include "kiv_os_shim/env.hpp"

namespace kiv_log {

constinit base::Locked<std::optional<std::string>> TAVI_LOG_LEVEL_GLOBAL;
constinit base::Locked<std::optional<ReloadHandle>> ENV_FILTER_RELOADABLE_HANDLE;

namespace {

namespace fs = std::filesystem;

// Set while a LogGuard lives: logging is installed once at a time.
std::atomic<bool> g_installed{false};
// Serialises the store-build-install steps of set_log_level, so that the stored text and the
// installed filter always belong to the same call.
std::mutex g_set_level_mutex;

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// "TAVI_LOG_LEVEL" of the process environment, when set and valid UTF-8.
std::optional<std::string> env_level_text() {
  auto value = kiv_os_shim::env::Env::real().tavi_log_level();
  if (!value) return std::nullopt;
  return *std::move(value);
}

std::optional<std::string> runtime_level_text() { return TAVI_LOG_LEVEL_GLOBAL.get(); }

struct OpenedFile {
  int fd = -1;
  std::uintmax_t size_at_open = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

// `e` with the path it concerns in front: "\"/tmp/tavilog\": Permission denied (os error 13)".
base::IoError at_path(const fs::path& path, const base::IoError& e) {
  return base::IoError::custom(e.kind(), fmt::format("{}: {}", base::debug_string(path.string()), e.message()));
}

// Makes the log directory ready. It may lie in a shared sticky directory (/tmp when there is no
// XDG_RUNTIME_DIR) where another user could have put something first, so a missing one is
// created 0700 and an existing one must be a real directory (never followed through a
// symbolic link) owned by this user; one of ours with a wider mode (an older version created it
// 0755) is narrowed to 0700.
std::expected<void, base::IoError> prepare_log_dir(const fs::path& dir) {
  if (dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(at_path(dir.parent_path(), base::IoError::from_error_code(ec)));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(at_path(dir, base::IoError::last_os_error()));
  auto fd = base::file::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(at_path(dir, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(at_path(dir, base::IoError::last_os_error()));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(base::IoError::custom(
        base::IoErrorKind::PermissionDenied,
        fmt::format("log directory {} is owned by uid {}, not by uid {}", base::debug_string(dir.string()), st.st_uid,
                    ::geteuid())));
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd->get(), 0700) != 0) {
    return std::unexpected(at_path(dir, base::IoError::last_os_error()));
  }
  return {};
}

// Opens the log file for appending, creating it with mode 0600. A symbolic link at the path is
// refused rather than followed, and so is a file that is not a regular file, that another user
// owns or that has another name (a hard link): the lines would reach someone else.
std::expected<OpenedFile, base::IoError> open_log_file(const fs::path& path) {
  auto opened = base::file::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!opened) return std::unexpected(at_path(path, opened.error()));
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return std::unexpected(at_path(path, base::IoError::last_os_error()));
  auto refuse = [&](std::string why) {
    return std::unexpected(base::IoError::custom(base::IoErrorKind::PermissionDenied,
                                                 fmt::format("log file {} {}", base::debug_string(path.string()), why)));
  };
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  if (st.st_uid != ::geteuid()) return refuse(fmt::format("is owned by uid {}, not by uid {}", st.st_uid, ::geteuid()));
  if (st.st_nlink != 1) return refuse(fmt::format("has {} links", st.st_nlink));
  // Writes block as they always did; O_NONBLOCK was only for a FIFO planted at the path.
  int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK);
  (void)::fchmod(opened->get(), 0600);  // a file that existed keeps working even when its mode cannot be set
  OpenedFile file{opened->release()};
  file.size_at_open = static_cast<std::uintmax_t>(st.st_size);
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  return file;
}

// Deletes the file at `path` when it is larger than MAX_LOG_FILE_SIZE. With `opened`, only
// when the path still names that file (and it was too large when opened). True when deleted.
std::expected<bool, base::IoError> delete_oversized(const fs::path& path, const OpenedFile* opened) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(at_path(path, base::IoError::last_os_error()));
  }
  std::uintmax_t size = opened ? opened->size_at_open : static_cast<std::uintmax_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size <= MAX_LOG_FILE_SIZE) return false;
  if (opened && (st.st_dev != opened->dev || st.st_ino != opened->ino)) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(at_path(path, base::IoError::last_os_error()));
  return true;
}

}  // namespace

// What a LogGuard owns.
class LogWriters {
 public:
  std::optional<fs::path> path;
  OpenedFile file;
  bool size_rule_pending = false;
  std::shared_ptr<LineWriter> file_writer;
  std::shared_ptr<LineWriter> stdout_writer;
  std::vector<base::log::SinkId> sinks;

  ~LogWriters() {
    for (auto id : sinks) base::log::remove_sink(id);
    for (auto* w : {&file_writer, &stdout_writer}) {
      if (!*w) continue;
      (*w)->release();
      (*w)->flush();
      w->reset();
    }
    g_installed.store(false);
  }
};

std::string Error::message() const {
  switch (kind_) {
    case Kind::Io: return io_.message();
    case Kind::FilterReload:
      return reload_ == ReloadFailure::SubscriberGone ? "subscriber no longer exists" : "lock poisoned";
  }
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Io: f.debug_tuple("Io").field(io_).finish(); return;
    case Kind::FilterReload:
      f.debug_tuple("FilterReload")
          .field_raw(reload_ == ReloadFailure::SubscriberGone ? "SubscriberGone" : "Poisoned")
          .finish();
      return;
  }
}

std::expected<void, Error> ReloadHandle::reload(std::shared_ptr<const base::log::Filter> filter) const {
  if (!base::log::set_sink_filters(sinks_, std::move(filter))) {
    return std::unexpected(Error::filter_reload(Error::ReloadFailure::SubscriberGone));
  }
  return {};
}

kiv_util::directories::PathResult desktop_log_file() {
  auto dir = KIV_TRY(kiv_util::directories::logs_dir());
  return dir / LOG_FILE_NAME;
}

std::string get_log_level() {
  if (auto text = runtime_level_text()) return *text;
  if (auto text = env_level_text()) return *text;
  return std::string(DEFAULT_LOG_LEVEL);
}

std::shared_ptr<const DirectiveFilter> create_filter_layer() {
  auto text = runtime_level_text();
  if (!text) text = env_level_text();
  if (!text) return std::make_shared<const DirectiveFilter>(DirectiveFilter::of_level(base::log::Level::Error));
  std::vector<std::string> rejected;
  auto filter = std::make_shared<const DirectiveFilter>(DirectiveFilter::parse(*text, base::log::Level::Error, &rejected));
  for (const auto& r : rejected) std::fprintf(stderr, "%s\n", r.c_str());
  return filter;
}

std::expected<std::string, Error> set_log_level(std::string_view level) {
  KIV_INFO("Setting log level to {}", base::debug_string(level));
  std::lock_guard serial(g_set_level_mutex);
  std::string previous = get_log_level();
  TAVI_LOG_LEVEL_GLOBAL.replace(std::string(level));
  auto filter = create_filter_layer();
  std::optional<ReloadHandle> handle = ENV_FILTER_RELOADABLE_HANDLE.get();
  if (!handle) fatal("set_log_level must not be called before logging is initialized");
  KIV_TRY_VOID(handle->reload(std::move(filter)));
  return previous;
}

LogGuard::LogGuard(std::unique_ptr<LogWriters> writers) : writers_(std::move(writers)) {}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;
LogGuard::~LogGuard() = default;

const std::optional<std::filesystem::path>& LogGuard::log_file() const {
  static const std::optional<std::filesystem::path> none;
  return writers_ ? writers_->path : none;
}

std::expected<void, Error> LogGuard::apply_size_rule() {
  if (!writers_ || !writers_->size_rule_pending) return {};
  LogWriters& w = *writers_;
  w.size_rule_pending = false;
  auto deleted = delete_oversized(*w.path, &w.file);
  if (!deleted) {
    w.file_writer->release();
    return std::unexpected(Error(deleted.error()));
  }
  if (!*deleted) {
    w.file_writer->release();
    return {};
  }
  auto reopened = open_log_file(*w.path);
  if (!reopened) {
    w.file_writer->release();
    return std::unexpected(Error(reopened.error()));
  }
  w.file = *reopened;
  w.file_writer->release(std::make_unique<FdOutput>(w.file.fd, true));
  return {};
}

std::expected<LogGuard, Error> initialize_logging(std::optional<std::filesystem::path> log_file, SizeRule size_rule) {
  if (g_installed.exchange(true)) fatal("failed to set global default subscriber");
  auto writers = std::make_unique<LogWriters>();  // clears g_installed again on every error below
  auto filter = create_filter_layer();

  if (log_file) {
    if (log_file->has_parent_path()) {
      if (auto ready = prepare_log_dir(log_file->parent_path()); !ready) return std::unexpected(Error(ready.error()));
    }
    if (size_rule == SizeRule::AtOpen) {
      auto deleted = delete_oversized(*log_file, nullptr);
      if (!deleted) return std::unexpected(Error(deleted.error()));
    }
    auto file = open_log_file(*log_file);
    if (!file) return std::unexpected(Error(file.error()));
    writers->path = std::move(log_file);
    writers->file = *file;
    writers->size_rule_pending = size_rule == SizeRule::Deferred;
    writers->file_writer = std::make_shared<LineWriter>("kiv-log-file", std::make_unique<FdOutput>(file->fd, true),
                                                        LOG_QUEUE_LINES, writers->size_rule_pending);
    writers->sinks.push_back(base::log::add_sink(std::make_shared<WriterSink>(writers->file_writer), filter));
  }
  writers->stdout_writer =
      std::make_shared<LineWriter>("kiv-log-stdout", std::make_unique<FdOutput>(STDOUT_FILENO, false));
  writers->sinks.push_back(base::log::add_sink(std::make_shared<WriterSink>(writers->stdout_writer), filter));

  ENV_FILTER_RELOADABLE_HANDLE.replace(ReloadHandle(writers->sinks));
  return LogGuard(std::move(writers));
}

}  // namespace kiv_log
