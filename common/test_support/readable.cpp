/*
 * Makes directories and files that other users can get at, setting each mode explicitly because
 * the umask may have narrowed it at creation. readable_copy keeps one ReadableDir, made on first
 * use, and a map from source path to copy, both guarded by one mutex.
 */
#include "test_support/readable.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

ReadableDir::ReadableDir()
    : TempDir(temp_root::readable_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec) {}

void open_way_to(const fs::path& dir, const fs::path& path) {
  // For dir /t/r and path /t/r/a/s.sock this is "a", and the loop opens /t/r/a; for /t/r/s.sock it
  // is ".", which opens /t/r itself.
  const auto rel = path.parent_path().lexically_relative(dir);
  if (rel.empty() || *rel.begin() == "..") {
    ADD_FAILURE() << path << " is not below " << dir;
    return;
  }
  fs::path at = dir;
  for (const auto& part : rel) {
    if (part != ".") at /= part;
    std::error_code ec;
    fs::permissions(at, fs::perms(0755), ec);
    if (ec) ADD_FAILURE() << "cannot open " << at << " to other users: " << ec.message();
  }
}

fs::path readable_copy(const fs::path& file) {
  static std::mutex mutex;
  static std::map<fs::path, fs::path> copies;
  static std::unique_ptr<ReadableDir> dir;
  std::lock_guard lock(mutex);
  // The key is the path as given, and a later change to the source does not reach a copy already
  // made.
  if (auto it = copies.find(file); it != copies.end()) return it->second;
  if (!dir) dir = std::make_unique<ReadableDir>();
  // One subdirectory per copy keeps the file name (scripts and their messages use it).
  auto sub = dir->path() / std::to_string(copies.size());
  std::error_code ec;
  // A failed copy is not entered in the map, so the next call gets the same number: an existing
  // directory is no error here, and leftovers are overwritten.
  fs::create_directory(sub, ec);
  auto target = sub / file.filename();
  if (!ec) fs::copy(file, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    ADD_FAILURE() << "cannot copy " << file << ": " << ec.message();
    return file;
  }
  const auto dir_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  const auto file_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(sub, dir_mode, ec);
  fs::permissions(target, fs::is_directory(target) ? dir_mode : file_mode, ec);
  // For a plain file the iterator fails to open and sets ec, so the loop does not run.
  for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), it->is_directory() ? dir_mode : file_mode, ec);
  }
  copies.emplace(file, target);
  return target;
}

}  // namespace test_support
