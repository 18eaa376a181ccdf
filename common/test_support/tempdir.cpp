#include "test_support/tempdir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "test_support/signal_safe.hpp"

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

// The folders this process made, where a signal handler can read them: set once, before any
// other thread can reach them, and never freed.
constexpr std::size_t kMaxPath = 4096;
char g_own_end[kMaxPath];
char g_readable_end[kMaxPath];
std::atomic<pid_t> g_maker{0};
// How far the removal of the folders is. A signal that comes while the exit's removal runs
// removes what is left before the process goes; an exit that comes while a signal's removal runs
// waits for it to be done.
enum Removal : int { kNotBegun, kBegunAtExit, kBegunBySignal, kDone };
std::atomic<int> g_removal{kNotBegun};
// How long an exit waits for a signal's removal: longer than any removal takes, but a bound.
constexpr long long kRemovalWaitMilliseconds = 30'000;

// A folder's path, kept where a signal's handler reads it: the handler takes a slot whose first
// byte is set, and that byte is set last (and cleared first), so that it never reads a path
// half written, a prefix of the one meant (which rm -rf would take for a folder of its own).
void clear_slot(char (&slot)[kMaxPath]) { std::atomic_ref<char>(slot[0]).store('\0', std::memory_order_release); }

bool keep_for_end(char (&slot)[kMaxPath], const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= kMaxPath) return false;
  clear_slot(slot);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(slot + 1, text.c_str() + 1, text.size());  // the rest, and the terminating zero
  std::atomic_ref<char>(slot[0]).store(text[0], std::memory_order_release);
  return true;
}

bool kept(char (&slot)[kMaxPath]) { return std::atomic_ref<char>(slot[0]).load(std::memory_order_acquire) != '\0'; }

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
  std::mutex mutex;
  bool readable_ready = false;
};

// Made once, at the first call (main makes the first, before any case and any thread of its
// own), and never destroyed: the end of the process reads it after the static objects are gone.
Roots& roots() {
  static Roots* const made = [] {
    auto* r = new Roots;
    bool made_one = false;
    std::error_code ec;
    // Absolute paths, so that they name the same folders however a case changes the working
    // directory (TMPDIR may be a relative one).
    if (const char* parent = inherited(temp_root::kVariable); parent != nullptr && fs::is_directory(parent, ec)) {
      r->own = fs::absolute(parent, ec);
    } else {
      fs::path base = fs::temp_directory_path(ec);
      if (ec) base = "/tmp";
      base = fs::absolute(base, ec);
      // The folder is named where a signal's handler reads it, and marked as this process's, before
      // it is made: a signal that comes as it is made still removes it.
      g_maker.store(::getpid());
      for (int attempt = 0; attempt < 100; ++attempt) {
        if (!keep_for_end(g_own_end, base / ("kiv-test-" + random_name(6)))) break;
        if (::mkdir(g_own_end, 0700) == 0) {
          r->own = g_own_end;
          made_one = true;
          break;
        }
        const int error = errno;
        clear_slot(g_own_end);  // another's, or none
        if (error != EEXIST) break;
      }
    }
    if (const char* parent = inherited(temp_root::kReadableVariable); parent != nullptr) {
      r->readable = fs::absolute(parent, ec);
    } else {
      std::error_code tmp_ec;
      const fs::path tmpdir = fs::temp_directory_path(tmp_ec);
      for (const fs::path& base : {tmp_ec ? fs::path("/tmp") : tmpdir, fs::path("/tmp"), fs::path("/var/tmp"),
                                   fs::path("/dev/shm")}) {
        if (!traversable_by_all(base)) continue;
        const fs::path path = fs::canonical(base, tmp_ec) / ("kiv-test-readable-" + random_name());
        if (!tmp_ec && keep_for_end(g_readable_end, path)) {
          r->readable = path;
          made_one = true;
        }
        break;
      }
    }
    if (made_one) {
      g_maker.store(::getpid());
      std::atexit(temp_root::remove_at_exit);
    }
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

void remove_at_exit() {
  if (g_maker.load() != ::getpid()) return;
  int state = kNotBegun;
  if (g_removal.compare_exchange_strong(state, kBegunAtExit)) {
    if (kept(g_own_end)) remove_tree(g_own_end);
    if (kept(g_readable_end)) remove_tree(g_readable_end);
    g_removal.store(kDone);
    return;
  }
  // A signal's end removes them on another thread: the process ends by that signal, not under
  // its removal.
  if (state == kBegunBySignal) {
    (void)signal_safe::wait_until([] { return g_removal.load() == kDone; }, kRemovalWaitMilliseconds);
  }
}

void remove_for_signal() {
  if (g_maker.load() != ::getpid() || g_removal.load() == kDone) return;
  // Nothing here may take a lock another thread could hold (this runs in a signal handler, or in
  // an _exit called from one): a shell makes the directories the tests chmod-ed removable and
  // removes the folders, in a child made by the bare system call (fork() runs handlers that take
  // locks, and a vfork child, which shares this process's memory and stack, upsets the
  // sanitizers' shadow memory).
  static char sh[] = "sh";
  static char option[] = "-c";
  static char script[] = "chmod -R u+rwx -- \"$@\" 2>/dev/null; rm -rf -- \"$@\"";
  char* argv[] = {sh, option, script, sh, nullptr, nullptr, nullptr};
  int n = 4;
  if (kept(g_own_end)) argv[n++] = g_own_end;
  if (kept(g_readable_end)) argv[n++] = g_readable_end;
  if (n == 4) return;
  static char search_path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {search_path, nullptr};
  const int saved = errno;
  const auto pid = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (pid == 0) {
    ::execve("/bin/sh", argv, envp);
    ::syscall(SYS_exit_group, 127);
  }
  // Where no child could be made, nothing is marked: the exit's removal, if it comes, still runs.
  if (pid > 0) {
    int state = kNotBegun;
    (void)g_removal.compare_exchange_strong(state, kBegunBySignal);  // unless the exit's has begun
    (void)base::file::retry_after_signal([&] { return ::waitpid(pid, nullptr, 0); });
    g_removal.store(kDone);
  }
  errno = saved;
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
