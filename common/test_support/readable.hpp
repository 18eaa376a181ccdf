#pragma once
// Files for a peer that runs as another user (test_support::as_user_command("nobody")). Neither the checkout nor TMPDIR
// need let another user in (home directories are 0700 on Debian 12, and pam_tmpdir makes TMPDIR
// a 0700 directory of its user), so what such a peer must reach (its script, a socket, files it
// is to be refused) goes in a ReadableDir.
//
//   test_support::ReadableDir dir;                    // the socket the peer connects to
//   argv = *test_support::as_user_command("nobody");
//   argv.insert(argv.end(), {"/usr/bin/python3", test_support::readable_copy(script).string(),
//                            (dir / "s.sock").string()});

#include <filesystem>

#include "test_support/tempdir.hpp"

namespace test_support {

// A temporary directory of mode 0755 in a folder every user can traverse (in TMPDIR when every
// user can reach it, else in /tmp: temp_root::readable_path), removed when the object goes away,
// and with the test process's folders when the process ends first.
class ReadableDir : public TempDir {
 public:
  ReadableDir();
};

// Lets every user through each directory from `dir` (a ReadableDir's) down to the parent of
// `path`, which lies below it: each is made 0755 whatever the umask gave it when it was made.
void open_way_to(const std::filesystem::path& dir, const std::filesystem::path& path);

// A copy of `file` (mode 0644) in a ReadableDir kept for the life of the test process; copied
// once per file and process. A directory `file` is copied with its contents.
std::filesystem::path readable_copy(const std::filesystem::path& file);

}  // namespace test_support
