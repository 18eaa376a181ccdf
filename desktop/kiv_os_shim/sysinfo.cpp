#include "kiv_os_shim/sysinfo.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "kiv_os_shim/fs.hpp"

namespace kiv_os_shim::sysinfo {

struct SysInfo::Fake {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

SysInfo SysInfo::fake(std::initializer_list<std::string> names) {
  SysInfo s;
  s.fake_ = std::make_shared<Fake>();
  s.fake_->names.insert(names.begin(), names.end());
  return s;
}

namespace {

// The kernel keeps at most this many bytes of a command name.
constexpr std::size_t kCommLimit = 15;

// The file's content, or nothing when it cannot be read (the process may be gone).
std::string slurp(const std::string& path) { return fs::read_host_file(path).value_or(std::string()); }

std::string base_name(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string process_name(const std::string& dir) {
  std::string comm = slurp(dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm.size() < kCommLimit) return comm;
  // Possibly cut: look for the full name.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
  if (!ec) {
    auto name = base_name(exe.native());
    if (name.starts_with(comm)) return name;
  }
  std::string cmdline = slurp(dir + "/cmdline");
  auto arg0 = base_name(std::string_view(cmdline.c_str()));
  if (arg0.starts_with(comm)) return arg0;
  return comm;
}

// Calls `f(pid_text)` for every process directory of /proc (not the threads: those live under
// /proc/<pid>/task and are not listed at the top).
template <class F>
void for_each_process_dir(F f) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos) continue;
    f(std::string(n));
  }
  ::closedir(d);
}

// The parent pid from /proc/<pid>/stat: the fourth field, counted after the command name's
// closing parenthesis (the name itself may hold spaces and parentheses).
std::optional<int32_t> parent_pid(const std::string& dir) {
  std::string stat = slurp(dir + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  int32_t ppid = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return std::nullopt;
  return ppid;
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
std::optional<uint32_t> real_user_id(const std::string& dir) {
  std::string status = slurp(dir + "/status");
  auto at = status.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  unsigned long uid = 0;
  if (std::sscanf(status.c_str() + at + 5, " %lu", &uid) != 1) return std::nullopt;
  return static_cast<uint32_t>(uid);
}

}  // namespace

std::vector<std::string> process_names() {
  std::vector<std::string> out;
  for_each_process_dir([&](const std::string& pid) {
    auto name = process_name("/proc/" + pid);
    if (!name.empty()) out.push_back(std::move(name));
  });
  return out;
}

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> out;
  for_each_process_dir([&](const std::string& pid) {
    std::string dir = "/proc/" + pid;
    ProcessEntry e;
    e.name = process_name(dir);
    if (e.name.empty()) return;  // gone while being read
    e.pid = static_cast<int32_t>(std::stol(pid));
    e.parent_pid = parent_pid(dir);
    e.user_id = real_user_id(dir);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec) e.exe = std::move(exe);
    out.push_back(std::move(e));
  });
  return out;
}

void ProcessEntry::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Process")
      .field("name", name)
      .field("pid", pid)
      .field("parent_pid", parent_pid)
      .field("user_id", user_id)
      .field("exe", exe)
      .finish();
}

bool SysInfo::is_process_running(std::string_view name) const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    return fake_->names.find(name) != fake_->names.end();
  }
  for (const auto& n : process_names()) {
    if (n.find(name) != std::string::npos) return true;
  }
  return false;
}

SysInfo::Fake& SysInfo::fake_or_abort() const {
  if (!fake_) {
    std::fputs("SysInfo: the real process table cannot be changed\n", stderr);
    std::abort();
  }
  return *fake_;
}

void SysInfo::add_process(std::string name) const {
  auto& f = fake_or_abort();
  std::lock_guard lock(f.mutex);
  f.names.insert(std::move(name));
}

void SysInfo::remove_process(std::string_view name) const {
  auto& f = fake_or_abort();
  std::lock_guard lock(f.mutex);
  if (auto it = f.names.find(name); it != f.names.end()) f.names.erase(it);
}

}  // namespace kiv_os_shim::sysinfo
