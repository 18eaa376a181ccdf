#pragma once
// A private temporary directory for one test, removed (recursively) when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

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

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
