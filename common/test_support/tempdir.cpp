#include "test_support/tempdir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/file.hpp"
#include "base/hex.hpp"
#include "test_support/own_process.hpp"
#include "test_support/record.hpp"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Removes `path` and everything under it, first making the directories the tests chmod-ed
// enterable again.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path, ec);
}

// Whether this process may make folders of its own (not a death test's child).
bool g_may_make_own = true;

// 16 random hex digits: the readable folder's name is chosen before it is made (by a child, or
// by the process that names it), in a directory every user can write to, so it must not be
// guessed.
std::string random_name() {
  std::uint8_t bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
    std::memcpy(bytes, &seed, sizeof bytes < sizeof seed ? sizeof bytes : sizeof seed);
  }
  return base::hex_lower(bytes);
}

// `length` random letters and digits, as mkdtemp chooses them.
std::string random_name(std::size_t length) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  while (name.size() < length) {
    std::uint8_t bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      return (name + random_name()).substr(0, length);  // the fallback's hex digits
    }
    for (const std::uint8_t b : bytes) {
      // A byte below 4 x 62 picks each letter as often as any other.
      if (b < 4 * kLetters.size() && name.size() < length) name += kLetters[b % kLetters.size()];
    }
  }
  return name;
}

// Whether any user can reach `dir` (every directory from the root down to it lets others
// through) and this one can make entries in it.
bool traversable_by_all(const fs::path& dir) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return false;
  for (fs::path at = canonical;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) break;
  }
  return ::access(canonical.c_str(), W_OK | X_OK) == 0;
}

const char* inherited(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

struct Roots {
  fs::path own;
  fs::path readable;
  // Which of them this process made (or, for the readable one, named to make).
  bool made_own = false;
  bool named_readable = false;
  std::mutex mutex;
  bool readable_ready = false;
};

Roots& roots();

// Where nobody reads the process's record (under a tracer or a debugger), it removes its folders
// itself as it exits.
void remove_at_exit() {
  if (!own_process::is_this()) return;
  const Roots& r = roots();
  std::vector<std::string> made;
  if (r.made_own) made.push_back(r.own.string());
  if (r.named_readable) made.push_back(r.readable.string());
  temp_root::remove_left(made);
}

// Made once, at the first call (main makes the first, before any case and any thread of its
// own), and never destroyed: the end of the process reads it after the static objects are gone.
Roots& roots() {
  static Roots* const made = [] {
    auto* r = new Roots;
    // The channel first: the folders made here are named on it.
    (void)record::take_from_parent();
    // No signal ends the process between a folder's making and its naming on the record.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::error_code ec;
    // Absolute paths, so that they name the same folders however a case changes the working
    // directory (TMPDIR may be a relative one).
    if (const char* parent = inherited(temp_root::kVariable); parent != nullptr && fs::is_directory(parent, ec)) {
      r->own = fs::absolute(parent, ec);
    } else if (g_may_make_own) {
      fs::path base = fs::temp_directory_path(ec);
      if (ec) base = "/tmp";
      base = fs::absolute(base, ec);
      for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = base / ("kiv-test-" + random_name(6));
        if (::mkdir(path.c_str(), 0700) == 0) {
          r->own = path;
          r->made_own = true;
          break;
        }
        if (errno != EEXIST) break;
      }
    }
    if (const char* parent = inherited(temp_root::kReadableVariable); parent != nullptr) {
      r->readable = fs::absolute(parent, ec);
    } else if (g_may_make_own) {
      std::error_code tmp_ec;
      const fs::path tmpdir = fs::temp_directory_path(tmp_ec);
      for (const fs::path& base : {tmp_ec ? fs::path("/tmp") : tmpdir, fs::path("/tmp"), fs::path("/var/tmp"),
                                   fs::path("/dev/shm")}) {
        if (!traversable_by_all(base)) continue;
        const fs::path path = fs::canonical(base, tmp_ec) / ("kiv-test-readable-" + random_name());
        if (!tmp_ec) {
          r->readable = path;
          r->named_readable = true;
        }
        break;
      }
    }
    if (r->made_own || r->named_readable) {
      if (record::has_channel()) {
        record::write_folders(r->made_own ? r->own.native() : "", r->named_readable ? r->readable.native() : "");
      } else {
        std::atexit(remove_at_exit);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // For the processes this one starts.
    if (!r->own.empty()) ::setenv(temp_root::kVariable, r->own.c_str(), 1);
    if (!r->readable.empty()) ::setenv(temp_root::kReadableVariable, r->readable.c_str(), 1);
    return r;
  }();
  return *made;
}

}  // namespace

namespace temp_root {

const fs::path& path() { return roots().own; }

const fs::path& readable_path() {
  static const fs::path none;
  Roots& r = roots();
  std::lock_guard lock(r.mutex);
  if (r.readable_ready) return r.readable;
  if (r.readable.empty()) return none;
  if (::mkdir(r.readable.c_str(), 0755) == 0) {
    ::chmod(r.readable.c_str(), 0755);  // whatever the umask took away
  } else {
    // Made by another process of this test (a child, or the parent that named it): only when
    // it is a real directory of this user.
    struct stat st {};
    if (errno != EEXIST || ::lstat(r.readable.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      return none;
    }
  }
  r.readable_ready = true;
  return r.readable;
}

std::map<std::string, std::string> child_environment() {
  std::map<std::string, std::string> env;
  if (!path().empty()) env[kVariable] = path().string();
  const Roots& r = roots();
  if (!r.readable.empty()) env[kReadableVariable] = r.readable.string();
  return env;
}

void set_up(bool may_make_own) {
  g_may_make_own = may_make_own;
  (void)roots();
}

void remove_left(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    // Only a directory of this user's: never a link, nor what another user put at a chosen name.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    remove_tree(folder);
  }
}

}  // namespace temp_root

TempDir::TempDir() : TempDir(temp_root::path(), fs::perms::owner_all) {}

TempDir::TempDir(const fs::path& parent, fs::perms mode) {
  std::string tmpl = (parent / "XXXXXX").string();
  if (parent.empty()) {
    ADD_FAILURE() << "no folder for the test's temporary directories could be made";
  } else if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp in " << parent << " failed: " << std::strerror(errno);
  } else {
    std::error_code ec;
    fs::permissions(tmpl, mode, ec);
  }
  path_ = tmpl;
}

TempDir::~TempDir() { remove_tree(path_); }

std::filesystem::path TempDir::write(std::string_view rel, std::string_view content) const {
  auto full = path_ / rel;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    ADD_FAILURE() << "cannot write " << full;
  }
  return full;
}

std::string TempDir::read(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) {
    ADD_FAILURE() << "cannot read " << path << ": " << text.error().message();
    return {};
  }
  return std::move(*text);
}

std::vector<std::string> whole_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  auto text = base::file::read_file(path);
  if (!text) {
    if (text.error().kind() != base::IoErrorKind::NotFound) {
      ADD_FAILURE() << "cannot read " << path << ": " << text.error().message();
    }
    return lines;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(text->substr(start, end - start));
  }
  return lines;
}

std::string left_of(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return "-";
  std::vector<std::string> paths{"."};
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : " ") + p;
  return out;
}

}  // namespace test_support
