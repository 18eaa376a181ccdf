#include "base/path_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/tempdir.hpp"

namespace base {
namespace {

TEST(FindExecutable, FirstRunnableRegularFileInOrder) {
  test_support::TempDir dir;
  auto make = [&](const std::string& rel, mode_t mode) {
    auto p = dir.write(rel, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
    return p;
  };
  make("a/tool", 0644);                                      // not executable
  std::filesystem::create_directories(dir / "b/tool");       // a directory
  const auto runnable = make("c/tool", 0755);
  make("d/tool", 0755);                                      // later in the path
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string() + ":" + (dir / "c").string() + ":" +
                           (dir / "d").string();
  EXPECT_EQ(find_executable("tool", path), runnable);
  EXPECT_EQ(find_executable("missing", path), std::nullopt);
  EXPECT_EQ(find_executable("tool", std::nullopt), std::nullopt);
  EXPECT_EQ(find_executable("tool", std::string()), std::nullopt);
  EXPECT_EQ(find_executable("", path), std::nullopt);
}

}  // namespace
}  // namespace base
