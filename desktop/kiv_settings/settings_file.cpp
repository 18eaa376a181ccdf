#include "kiv_settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_settings {

constexpr std::string_view log_target = "kiv_settings";

std::mutex& SETTINGS_FILE_LOCK() {
  static auto* lock = new std::mutex;
  return *lock;
}

namespace settings_file {

namespace {

using base::IoError;

// Paths whose next rewrite must first copy the current content aside. Guarded by
// SETTINGS_FILE_LOCK.
std::optional<std::filesystem::path>& pending_backup() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& path = *new std::optional<std::filesystem::path>();
  return path;
}

// The settings file (or a backup of it), open; closing it releases its flock.
class File {
 public:
  static std::expected<File, IoError> open(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    return File(KIV_TRY(base::file::open(path, flags, mode)));
  }

  std::expected<void, IoError> lock_exclusive() const {
    KIV_TRY(base::file::call([&] { return ::flock(fd_.get(), LOCK_EX); }));
    return {};
  }

  std::expected<std::string, IoError> read_all() const { return base::file::pread_to_end(fd_.get()); }

  // Writes `data` from the first byte and cuts the file to its length.
  std::expected<void, IoError> replace_content(std::string_view data) const {
    KIV_TRY_VOID(base::file::pwrite_all(fd_.get(), data, 0));
    KIV_TRY(base::file::call([&] { return ::ftruncate(fd_.get(), static_cast<off_t>(data.size())); }));
    return {};
  }

  std::expected<void, IoError> sync() const {
    KIV_TRY(base::file::call([&] { return ::fsync(fd_.get()); }));
    return {};
  }

  // Replaces `old_content` with `content`. Space for the new content is reserved before
  // anything is overwritten; if writing still fails, the old content is put back.
  std::expected<void, IoError> rewrite(std::string_view old_content, std::string_view content) const {
    if (content.size() > old_content.size()) {
      if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
          errno != EOPNOTSUPP && errno != ENOSYS) {
        return std::unexpected(IoError::last_os_error());
      }
    }
    if (auto written = replace_content(content); !written) {
      if (replace_content(old_content)) (void)sync();
      return written;
    }
    return sync();
  }

 private:
  explicit File(base::OwnedFd fd) : fd_(std::move(fd)) {}
  base::OwnedFd fd_;
};

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// Copies the content that is about to be replaced to "<name>.bak-<UTC time>" when a backup
// was asked for this path. Called with SETTINGS_FILE_LOCK held.
std::expected<void, Error> backup_if_pending(const std::filesystem::path& path, std::string_view content) {
  auto& pending = pending_backup();
  if (!pending || *pending != path) return {};
  if (!content.empty()) {
    std::filesystem::path target;
    std::optional<File> out;
    for (int n = 0; !out; ++n) {
      target = path;
      target += ".bak-" + utc_stamp() + (n == 0 ? "" : "-" + std::to_string(n));
      auto opened = File::open(target, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (opened) {
        out.emplace(std::move(*opened));
      } else if (opened.error().kind() != base::IoErrorKind::AlreadyExists || n > 100) {
        return std::unexpected(opened.error());
      }
    }
    KIV_TRY_VOID(out->replace_content(content));
    KIV_TRY_VOID(out->sync());
    KIV_WARN({{"backup", target.string()}}, "Settings file could not be parsed; its content was copied aside");
  }
  pending.reset();
  return {};
}

}  // namespace

std::expected<void, Error> prepare(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (parent.empty()) return {};
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0) return {};
  // The data directory holds more than this file: it is private to the user.
  if (auto made = kiv_util::directories::create_private_dir_all(parent); !made) return std::unexpected(made.error());
  return {};
}

std::expected<SettingsMap, Error> load(const std::filesystem::path& path,
                                       const std::function<void(const SettingsMap&)>& while_locked) {
  KIV_TRY_VOID(prepare(path));
  std::lock_guard guard(SETTINGS_FILE_LOCK());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Missing: create it exclusively, so a file another process made meanwhile is read, not cut.
    auto created = File::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created) {
      KIV_TRY_VOID(created->lock_exclusive());
      KIV_TRY_VOID(created->replace_content("{}"));
      SettingsMap empty;
      if (while_locked) while_locked(empty);
      return empty;
    }
    if (created.error().kind() != base::IoErrorKind::AlreadyExists) return std::unexpected(created.error());
  }
  auto file = KIV_TRY(File::open(path, O_RDONLY));
  KIV_TRY_VOID(file.lock_exclusive());
  auto content = file.read_all();
  if (!content) return std::unexpected(JsonError::io(content.error()));
  auto map = KIV_TRY(json_text::parse_settings(*content));
  if (while_locked) while_locked(map);
  return map;
}

std::expected<void, Error> save(const std::filesystem::path& path, const std::function<std::string()>& render) {
  KIV_TRY_VOID(prepare(path));
  std::lock_guard guard(SETTINGS_FILE_LOCK());
  auto file = KIV_TRY(File::open(path, O_RDWR | O_CREAT, 0600));
  KIV_TRY_VOID(file.lock_exclusive());
  auto old_content = KIV_TRY(file.read_all());
  KIV_TRY_VOID(backup_if_pending(path, old_content));
  std::string content = render();
  KIV_TRY_VOID(file.rewrite(old_content, content));
  return {};
}

std::expected<void, Error> modify(const std::filesystem::path& path, const std::function<void(SettingsMap&)>& change) {
  KIV_TRY_VOID(prepare(path));
  std::lock_guard guard(SETTINGS_FILE_LOCK());
  bool created = false;
  auto opened = File::open(path, O_RDWR);
  if (!opened && opened.error().kind() == base::IoErrorKind::NotFound) {
    opened = File::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    created = opened.has_value();
    if (!opened && opened.error().kind() == base::IoErrorKind::AlreadyExists) opened = File::open(path, O_RDWR);
  }
  auto file = KIV_TRY(std::move(opened));
  KIV_TRY_VOID(file.lock_exclusive());
  auto read = file.read_all();
  if (!read) return std::unexpected(JsonError::io(read.error()));
  SettingsMap map;
  if (!created) map = KIV_TRY(json_text::parse_settings(*read));
  change(map);
  KIV_TRY_VOID(backup_if_pending(path, *read));
  KIV_TRY_VOID(file.rewrite(*read, json_text::write_pretty(map)));
  return {};
}

std::expected<std::string, Error> read_text(const std::filesystem::path& path) {
  std::lock_guard guard(SETTINGS_FILE_LOCK());
  auto file = KIV_TRY(File::open(path, O_RDONLY));
  KIV_TRY_VOID(file.lock_exclusive());
  auto content = KIV_TRY(file.read_all());
  if (!base::utf8::is_valid(content)) {
    return std::unexpected(IoError::custom(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return content;
}

void keep_backup_before_rewrite(const std::filesystem::path& path) {
  std::lock_guard guard(SETTINGS_FILE_LOCK());
  pending_backup() = path;
}

}  // namespace settings_file
}  // namespace kiv_settings
