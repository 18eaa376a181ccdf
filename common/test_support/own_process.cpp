#include "test_support/own_process.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace test_support::own_process {

namespace {

std::atomic<pid_t> g_pid{0};
// The file, once open_file has looked (kept for the whole process).
File* g_file = nullptr;

// Whether the kernel started the dynamic loader itself: it then names no interpreter to the
// program (AT_BASE is 0), though the program has one.
bool started_through_the_loader() {
  if (::getauxval(AT_BASE) != 0) return false;
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const auto count = ::getauxval(AT_PHNUM);
  for (unsigned long i = 0; headers != nullptr && i < count; ++i) {
    if (headers[i].p_type == PT_INTERP) return true;
  }
  return false;
}

// The main program's own file as its mapping names it in /proc/self/maps (the one that holds
// its program headers), or "" where that cannot be read.
std::string main_program_mapping() {
  const auto headers = static_cast<unsigned long>(::getauxval(AT_PHDR));
  std::ifstream maps("/proc/self/maps");
  for (std::string line; headers != 0 && std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || headers < start || headers >= end) continue;
    // start-end perms offset dev inode path
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) at = line.find_first_not_of(' ', at);
    }
    return at == std::string::npos ? std::string() : line.substr(at);
  }
  return {};
}

File find_file() {
  File own;
  const auto open_path = [&own](const std::string& opened) {
    own.fd = ::open(opened.c_str(), O_PATH | O_CLOEXEC);
    if (own.fd < 0) own.problem = "cannot open " + own.path + ": " + std::strerror(errno);
  };
  const bool through_the_loader = started_through_the_loader();
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec) {
    const std::string mapped = through_the_loader ? main_program_mapping() : std::string();
    own.path = mapped.empty() ? exe : mapped;
    open_path(mapped.empty() ? std::string("/proc/self/exe") : mapped);
    return own;
  }
  if (through_the_loader) {
    own.problem = "no /proc tells which program the dynamic loader runs";
    return own;
  }
  const char* asked = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (asked == nullptr || *asked == '\0') {
    own.problem = "no /proc tells which file runs, and the kernel names none";
    return own;
  }
  own.path = std::filesystem::absolute(asked, ec).string();
  if (ec) own.path = asked;
  open_path(own.path);
  return own;
}

}  // namespace

void mark() { g_pid.store(::getpid()); }

bool is_this() { return ::getpid() == g_pid.load(); }

void open_file() {
  if (g_file == nullptr) g_file = new File(find_file());
}

const File& file() {
  static const File none{-1, {}, "the executable's file was not looked for"};
  return g_file != nullptr ? *g_file : none;
}

}  // namespace test_support::own_process
