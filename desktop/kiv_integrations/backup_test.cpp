/*
 * Checks backups against a temporary home: a missing source, repeated copies into a given
 * directory, and the default dated directory. Contents and modes are read back from the copies.
 */
#include "kiv_integrations/backup.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>

#include "kiv_integrations/testdata/home.hpp"

namespace kiv_integrations::backup {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

TEST(Backup, NothingToBackUp) {
  testing::TempHome home;
  EXPECT_TRUE(backup_file(home / ".bashrc"));
  EXPECT_TRUE(backup_file(home / ".bashrc", home / "given"));
  // Success alone would not show that the call did nothing, so both possible destinations are
  // checked for absence.
  EXPECT_FALSE(fs::exists(home / ".orvane-tavi.dotfiles.bak"));
  EXPECT_FALSE(fs::exists(home / "given"));
}

TEST(Backup, CopiesIntoTheGivenDirectoryWithoutOverwriting) {
  testing::TempHome home;
  auto rc = home.write(".zshrc", "first\n");
  // 0640 differs from the 0600 that a copy is created with, so the mode check passes only if the
  // source's bits were carried over.
  fs::permissions(rc, fs::perms(0640));
  ASSERT_TRUE(backup_file(rc, home / "b/c"));
  EXPECT_EQ(testing::TempHome::read(home / "b/c/.zshrc"), "first\n");
  EXPECT_EQ(mode_of(home / "b/c/.zshrc"), 0640u);

  home.write(".zshrc", "second\n");
  ASSERT_TRUE(backup_file(rc, home / "b/c"));
  home.write(".zshrc", "third\n");
  ASSERT_TRUE(backup_file(rc, home / "b/c"));
  // The oldest copy keeps the plain name, and higher suffixes are newer.
  EXPECT_EQ(testing::TempHome::read(home / "b/c/.zshrc"), "first\n");
  EXPECT_EQ(testing::TempHome::read(home / "b/c/.zshrc.1"), "second\n");
  EXPECT_EQ(testing::TempHome::read(home / "b/c/.zshrc.2"), "third\n");
}

TEST(Backup, DatedDirectoryUnderHome) {
  testing::TempHome home;
  auto rc = home.write(".bashrc", "export A=1\n");
  auto profile = home.write(".profile", "export B=1\n");
  ASSERT_TRUE(backup_file(rc));
  ASSERT_TRUE(backup_file(profile));

  std::vector<fs::path> dated;
  for (const auto& e : fs::directory_iterator(home / ".orvane-tavi.dotfiles.bak")) dated.push_back(e.path());
  // These are ASSERTs because front() and back() below need a list that is not empty.
  ASSERT_GE(dated.size(), 1u);
  ASSERT_LE(dated.size(), 2u);  // the second may fall into the next second
  for (const auto& d : dated) {
    // FullMatch covers the whole name, so a directory with a suffix after the seconds would fail.
    EXPECT_TRUE(RE2::FullMatch(d.filename().string(), R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")) << d;
  }
  EXPECT_EQ(testing::TempHome::read(dated.front() / ".bashrc"), "export A=1\n");
  EXPECT_TRUE(fs::exists(dated.back() / ".profile"));
}

}  // namespace
}  // namespace kiv_integrations::backup
