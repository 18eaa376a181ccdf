#pragma once
// The process table, real or a fake set of process names.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"

namespace kiv_os_shim::sysinfo {

class SysInfo {
 public:
  // The host process table.
  SysInfo() = default;
  static SysInfo real() { return SysInfo(); }
  // A fake holding exactly these process names, shared by every copy of the returned value.
  static SysInfo fake(std::initializer_list<std::string> names = {});

  bool is_real() const { return fake_ == nullptr; }

  // Real: a fresh snapshot of the process table; true when some process's name contains `name`
  // (case-sensitive). Fake: true when the set holds exactly `name`.
  bool is_process_running(std::string_view name) const;

  // Changing a fake (tests); aborts on the real form.
  void add_process(std::string name) const;
  void remove_process(std::string_view name) const;

 private:
  struct Fake;
  Fake& fake_or_abort() const;
  std::shared_ptr<Fake> fake_;
};

// The names of every process in the table. A process's name is its command name; when the
// kernel has cut that to 15 bytes, the longer file name of its executable or of its first
// argument that starts with it.
std::vector<std::string> process_names();

// One process of the table. What cannot be read (another user's executable, a process that
// ended while being read) is unknown.
struct ProcessEntry {
  std::string name;  // as process_names() gives it
  int32_t pid = 0;
  std::optional<int32_t> parent_pid;
  std::optional<uint32_t> user_id;  // the real user id
  std::optional<std::filesystem::path> exe;

  void fmt_debug(base::DebugFormatter& f) const;
};

// A fresh read of the process table: processes only (one entry per process, never its
// threads), in the order /proc lists them.
std::vector<ProcessEntry> process_table();

}  // namespace kiv_os_shim::sysinfo
