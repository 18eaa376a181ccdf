#pragma once
// A private temporary directory for one test, removed (recursively) when the object goes away.
//
// Every TempDir of a test process lies in one folder of that process, "kiv-test-XXXXXX" in
// TMPDIR, and that folder goes when the process has ended, however it ended (a SIGKILL and a stack
// overflow included): the process names it on its record (test_support/record.hpp), and its judge
// (or the parent of a child of run_current_test_in_child) removes what the record names once the
// process has ended. A process that nobody judges (under a tracer or a debugger) removes it as it
// exits. A process the test starts makes its TempDirs in the folder of the test process instead,
// when it inherits the environment (a helper, a forked child) or is started by
// run_current_test_in_child; a death test's child always does, and makes no folder of its own.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes `content` to `rel` (parents created) and returns the full path.
  std::filesystem::path write(std::string_view rel, std::string_view content) const;
  // Reads a whole file; fails the test when it cannot be read.
  static std::string read(const std::filesystem::path& path);

 protected:
  // A directory of mode `mode` made in `parent` (ReadableDir).
  TempDir(const std::filesystem::path& parent, std::filesystem::perms mode);

 private:
  std::filesystem::path path_;
};

// What is left of the directory tree `root`, for an expectation: "-" when nothing is there,
// otherwise "." and the paths below it, relative to it and sorted, one space apart.
std::string left_of(const std::filesystem::path& root);

// The records a peer appends to the file at `path`, one per line: its non-empty lines that end in
// a newline (a last line still being written is not a record yet); none while there is no file.
std::vector<std::string> whole_lines(const std::filesystem::path& path);

// The folders of a test process's temporary directories.
namespace temp_root {

// Name the folders of the test process to its children.
inline constexpr const char* kVariable = "KIV_TEST_TEMP_ROOT";
inline constexpr const char* kReadableVariable = "KIV_TEST_READABLE_ROOT";

// Makes (or takes from the test process that started this one) the folders, once: main does,
// before any case. A death test's child may not make its own (`may_make_own`).
void set_up(bool may_make_own);
// The folder TempDirs are made in: this process's own, or the one of the test process that
// started this one. Empty where none could be made.
const std::filesystem::path& path();
// The folder ReadableDirs are made in (test_support/readable.hpp): in TMPDIR when every user can
// traverse it, otherwise in the first of /tmp, /var/tmp and /dev/shm that they can; named at the
// start and made at the first call, and removed with the process's own. Empty when none can be
// made.
const std::filesystem::path& readable_path();
// The variables that hand both folders on, for a child started with an environment of its own.
std::map<std::string, std::string> child_environment();
// Removes the folders a process's record named, once it has ended: each that is a directory of
// this user's (not a link), with all it holds.
void remove_left(const std::vector<std::string>& folders);

}  // namespace temp_root

}  // namespace test_support
