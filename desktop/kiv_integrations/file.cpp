/*
 * Keeps one whole file equal to a given text by checking, writing or deleting it. Reads, directory
 * creation, opening, writing and unlinking are jobs passed to base::blocking_io and awaited one
 * after another, while the directory checks run directly in the coroutine. install() begins with
 * is_installed() and touches the disk only when that fails. Most failures pass through
 * error::with_path to gain a path; a failed write becomes Io directly.
 */
#include "kiv_integrations/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/blocking_io.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace kiv_integrations::file {

namespace {

constexpr std::string_view log_target = "kiv_integrations::file";

using base::IoError;
using base::IoErrorKind;
template <class T>
using IoResult = std::expected<T, IoError>;

// Checks every directory above `path`, nearest first, until one grants read, write and search
// access to the real user. The failure reported is that of the highest directory that failed,
// the one just below the first accessible ancestor: FileDoesNotExist when it is missing,
// PermissionDenied otherwise. The walk ends at the root.
Result check_directories(const std::filesystem::path& path) {
  std::optional<Error> failure;
  std::filesystem::path current = path;
  for (;;) {
    std::filesystem::path parent = current.parent_path();
    // The parent of "/" is "/" itself and that of a bare file name is empty; either ends the walk.
    if (parent.empty() || parent == current) break;
    int err = 0;
    // access() would stop reading at an embedded NUL and test a shorter path than the one meant.
    if (parent.native().find('\0') != std::string::npos) {
      err = EINVAL;
    } else if (::access(parent.c_str(), R_OK | W_OK | X_OK) != 0) {
      err = errno;
    }
    if (err == 0) break;
    // Each failure replaces the one before it. With only /t present, /t/a/b/file fails for /t/a/b,
    // then /t/a, and stops at /t, so /t/a is reported.
    failure = err == ENOENT ? Error::file_does_not_exist(parent)
                            : Error::permission_denied(parent, IoError::from_errno(err));
    current = std::move(parent);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

bool is_existing_directory(const std::filesystem::path& p) {
  // stat() follows links, so a link to a directory counts; any failure to stat counts as no
  // directory.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = base::file::read_file(path);
  if (!bytes) return bytes;
  if (auto valid = base::utf8::validate(*bytes); !valid) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return bytes;
}

std::string FileIntegration::describe() const { return "file " + base::utf8::lossy(path.native()); }

base::awaitable<Result> FileIntegration::is_installed() const {
  // Runs before the read so that a missing or closed directory is named instead of the file.
  if (auto dirs = check_directories(path); !dirs) co_return dirs;

  auto job = [p = path] { return read_utf8_file(p); };
  auto text = error::with_path(co_await base::blocking_io(std::move(job)), path);
  if (!text) {
    // with_path leaves a missing file as Io, so it is given its own kind here.
    if (text.error().is_io_kind(IoErrorKind::NotFound)) co_return std::unexpected(Error::file_does_not_exist(path));
    co_return std::unexpected(std::move(text).error());
  }
  // An exact comparison: even a missing final newline counts as an improper installation.
  if (*text != contents) {
    co_return std::unexpected(
        Error::improper_installation(base::utf8::lossy(path.native()) + " should contain:\n" + contents));
  }
  co_return Result{};
}

base::awaitable<Result> FileIntegration::install() const {
  // Any failure of the check leads on to writing, not just wrong contents; if the cause persists,
  // a later step reports it.
  if (auto installed = co_await is_installed(); installed) co_return Result{};

  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) co_return std::unexpected(Error::custom("Could not get integration file directory"));
  if (!is_existing_directory(dir)) {
    auto mkdir = [dir]() -> IoResult<void> {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      // The error code decides, not the return value, which is also false when the directory
      // already exists.
      if (ec) return std::unexpected(IoError::from_error_code(ec));
      return {};
    };
    if (auto made = error::with_path(co_await base::blocking_io(std::move(mkdir)), dir); !made) co_return made;
  }

  const auto create_mode = static_cast<mode_t>(mode.value_or(0666));
  auto open = [p = path, create_mode]() -> IoResult<int> {
    // O_TRUNC drops the old text, so shorter contents leave no tail behind. create_mode takes
    // effect only when the file is created.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return fd;
  };
  auto opened = error::with_path(co_await base::blocking_io(std::move(open)), path);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  auto fd = std::make_shared<base::OwnedFd>(*opened);

  KIV_DEBUG({{"path", base::dbg(path)}}, "Writing file integrations");
  auto write = [fd, c = contents]() -> IoResult<void> {
    auto written = base::file::write_all(fd->get(), c);
    // Lets go of the descriptor inside the job instead of waiting for the coroutine's own
    // reference to end.
    fd->reset();
    return written;
  };
  if (auto written = co_await base::blocking_io(std::move(write)); !written) {
    co_return std::unexpected(Error(std::move(written).error()));
  }
  co_return Result{};
}

base::awaitable<Result> FileIntegration::uninstall() const {
  auto remove = [p = path]() -> IoResult<void> {
    if (::unlink(p.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  };
  auto removed = co_await base::blocking_io(std::move(remove));
  // Must be tested before with_path, which would turn the missing file into an Io failure.
  if (!removed && removed.error().kind() == IoErrorKind::NotFound) co_return Result{};
  co_return error::with_path(std::move(removed), path);
}

base::awaitable<Result> FileIntegration::migrate() const { co_return co_await install(); }

}  // namespace kiv_integrations::file
