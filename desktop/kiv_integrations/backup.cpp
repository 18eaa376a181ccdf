/*
 * Copies a file into a backup directory without replacing an earlier copy. The source is examined
 * first, so that a missing file creates nothing; then the directory is made, a free name is
 * claimed and the contents are copied through descriptors. A copy that fails midway is removed.
 */
#include "kiv_integrations/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::backup {

namespace {

constexpr int kMaxSuffix = 1000;

// Creates the first free name of `name` in `dir` exclusively, private until the copy is done.
std::expected<std::pair<base::OwnedFd, std::filesystem::path>, base::IoError> create_target(
    const std::filesystem::path& dir, const std::string& name) {
  // Tries the plain name and then suffixes 1 to 1000, so 1001 names in all. With .zshrc and
  // .zshrc.1 taken, the result is .zshrc.2.
  for (int n = 0; n <= kMaxSuffix; ++n) {
    auto target = dir / (n == 0 ? name : name + "." + std::to_string(n));
    base::OwnedFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.ok()) return std::pair{std::move(fd), std::move(target)};
    // Only a taken name is worth another try; any other error would recur with the next suffix.
    if (errno != EEXIST) return std::unexpected(base::IoError::last_os_error());
  }
  return std::unexpected(base::IoError::from_errno(EEXIST));
}

}  // namespace

std::expected<void, base::IoError> backup_file(const std::filesystem::path& path,
                                               std::optional<std::filesystem::path> backup_dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};

  const std::string name = base::utf8::lossy(path.filename().native());
  if (!backup_dir) {
    auto dated = kiv_util::directories::utc_backup_dir();
    if (!dated) return std::unexpected(base::IoError::custom(base::IoErrorKind::NotFound, dated.error().message()));
    backup_dir = std::move(*dated);
  }

  std::error_code ec;
  std::filesystem::create_directories(*backup_dir, ec);
  if (ec) return std::unexpected(base::IoError::from_error_code(ec));

  base::OwnedFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return std::unexpected(base::IoError::last_os_error());
  auto target = create_target(*backup_dir, name);
  if (!target) return std::unexpected(target.error());
  auto& [out, target_path] = *target;
  auto copied = base::file::copy_fd(in.get(), out.get());
  // The mode is set on the descriptor after the contents are written. Unlike the mode given to
  // open, fchmod is not reduced by the umask.
  if (copied && ::fchmod(out.get(), st.st_mode & 07777) != 0) {
    copied = std::unexpected(base::IoError::last_os_error());
  }
  if (!copied) {
    ::unlink(target_path.c_str());
    return std::unexpected(copied.error());
  }
  return {};
}

}  // namespace kiv_integrations::backup
