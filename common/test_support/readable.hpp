#pragma once
// Files for a peer that runs as another user (runuser -u nobody). The checkout may sit in a
// directory only its owner can enter (home directories are 0700 on Debian 12), so such a peer
// gets a copy of each file it reads, in a temporary directory anyone can read.
//
//   argv = {"runuser", "-u", "nobody", "--", "/usr/bin/python3",
//           test_support::readable_copy(script).string()};

#include <filesystem>

namespace test_support {

// A copy of `file` (mode 0644) in a directory of mode 0755 kept for the life of the test
// process; copied once per file and process. A directory `file` is copied with its contents.
std::filesystem::path readable_copy(const std::filesystem::path& file);

}  // namespace test_support
