#pragma once
// Paths a reader of files that come from outside must refuse at once, without blocking on them
// or reading them whole: a symbolic link to /dev/zero, a FIFO nobody writes to, a (sparse) file
// one byte over the reader's cap and a directory.
//
//   test_support::HostileFiles files(cap);
//   for (auto kind : test_support::kHostileKinds) {
//     files.make(kind, home / ".nxr/config");       // replaces what was there
//     ... read it; expect files.reason(kind) in the error, within a second
//   }
//
// A FIFO made here that a reader has blocked on (a reader that opens it without O_NONBLOCK) gets
// a writer that closes at once after a few seconds, so such a reader fails its case instead of
// hanging the test executable.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

enum class Hostile { DevZero, Fifo, OverCap, Directory };

inline constexpr Hostile kHostileKinds[] = {Hostile::DevZero, Hostile::Fifo, Hostile::OverCap, Hostile::Directory};

class HostileFiles {
 public:
  explicit HostileFiles(std::uint64_t cap, std::chrono::milliseconds unblock_after = std::chrono::seconds(3));
  ~HostileFiles();
  HostileFiles(const HostileFiles&) = delete;
  HostileFiles& operator=(const HostileFiles&) = delete;

  // Makes `kind` at `path`, its parent directories created and anything already there removed.
  void make(Hostile kind, const std::filesystem::path& path);

  // "a link to /dev/zero", "a FIFO", "a file one byte over the cap", "a directory".
  static std::string_view name(Hostile kind);
  // What the refusal says: "not a regular file", "larger than <cap> bytes" or "Is a directory".
  std::string reason(Hostile kind) const;

 private:
  void watch();

  std::uint64_t cap_;
  std::chrono::milliseconds unblock_after_;
  std::mutex mutex_;
  std::vector<std::pair<std::filesystem::path, std::chrono::steady_clock::time_point>> fifos_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace test_support
