/*
 * Helpers that search and edit text with RE2 patterns, show paths relative to the home directory,
 * and read, overwrite and back up files. Failures come back as values in std::expected; a path
 * outside a prefix is an empty optional. backup_now copies the file as it stands on disk and
 * write_text truncates on opening, so a backup of the old content has to be taken before the
 * write.
 */
#include "kiv_integrations/text_file.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "kiv_integrations/backup.hpp"
#include "kiv_integrations/file.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::text_file {

std::string display(const std::filesystem::path& p) { return base::utf8::lossy(p.native()); }

std::string escape(std::string_view text) { return RE2::QuoteMeta(re2::StringPiece(text.data(), text.size())); }

std::expected<std::unique_ptr<RE2>, Error> compile(const std::string& pattern) {
  RE2::Options options;
  // RE2 would otherwise log a bad pattern itself; here the returned Error is the only report.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) return std::unexpected(Error::regex(re->error()));
  return re;
}

bool matches(const RE2& re, const std::string& text) { return RE2::PartialMatch(text, re); }

// One pass from left to right: text that only becomes a match once its neighbours are joined
// stays. Removing "ab" from "aabb" leaves "ab".
void remove_all(std::string& text, const RE2& re) { RE2::GlobalReplace(&text, re, ""); }

std::string trimmed(std::string_view text) { return std::string(base::utf8::trim_white_space(text)); }

std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p) {
      // A trailing slash yields an empty component, so "a/b/" and "a/b" compare equal. ".." is
      // kept and compared as written, and links are not resolved.
      if (!c.empty() && c != ".") out.push_back(c);
    }
    return out;
  };
  auto b = components(base);
  auto p = components(path);
  // The size check comes first because std::equal reads as many components from p as b has. Equal
  // paths pass and give an empty path, not nullopt.
  if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin())) return std::nullopt;
  std::filesystem::path rest;
  for (auto it = p.begin() + static_cast<std::ptrdiff_t>(b.size()); it != p.end(); ++it) rest /= *it;
  return rest;
}

std::expected<std::string, Error> below_home(const std::filesystem::path& path) {
  auto home = kiv_util::directories::home_dir();
  if (!home) return std::unexpected(Error(home.error()));
  auto rest = strip_prefix(path, *home);
  if (!rest) return std::unexpected(Error::strip_prefix());
  return rest->native();
}

bool entry_exists(const std::filesystem::path& p) {
  struct stat st {};
  // errno is looked at only after lstat has failed. For "f/x" where f is a regular file it is
  // ENOTDIR, which counts as existing.
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

std::expected<std::string, base::IoError> read_text(const std::filesystem::path& p) { return file::read_utf8_file(p); }

std::expected<void, Error> write_text(const std::filesystem::path& p, std::string_view text, unsigned mode) {
  base::OwnedFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.ok()) return error::with_path(std::expected<void, base::IoError>(std::unexpect, base::IoError::last_os_error()), p);
  if (auto written = base::file::write_all(fd.get(), text); !written) return std::unexpected(Error(written.error()));
  return {};
}

std::expected<void, Error> backup_now(const std::filesystem::path& file) {
  std::optional<std::filesystem::path> dir;
  // Failing to get the dated directory is not returned as an error: dir stays empty and
  // backup_file is called without one.
  if (auto dated = kiv_util::directories::utc_backup_dir()) dir = std::move(*dated);
  if (auto backed_up = backup::backup_file(file, std::move(dir)); !backed_up) return std::unexpected(Error(backed_up.error()));
  return {};
}

}  // namespace kiv_integrations::text_file
