/*
 * Runs the file integration against real temporary directories and compares contents, permission
 * bits and errors afterwards. The permission cases need two users: the test, as root, lays out
 * files and then has itself run again as nobody, with the directory passed in an environment
 * variable. in_child() tells the two runs apart, and check_permission_failures() holds the
 * expectations of the second.
 */
#include "kiv_integrations/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kiv_integrations/testdata/home.hpp"
#include "kiv_integrations/testdata/nobody.hpp"
#include "test_support/child.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_integrations::file {
namespace {

using testing::age;
using testing::mode_of;
using testing::mtime;
using testing::run;
namespace fs = std::filesystem;

constexpr std::string_view kText = "line one\nline two\n";

TEST(FileIntegration, InstalledFileIsLeftAlone) {
  test_support::TempDir dir;
  auto path = dir.write("x/file", kText);
  // Differs from the 0600 given to the integration, so applying that mode to an installed file
  // would show.
  fs::permissions(path, fs::perms(0640));
  age(path);
  auto before = mtime(path);
  FileIntegration f(path, std::string(kText), 0600);

  EXPECT_TRUE(run(f.is_installed()));
  EXPECT_TRUE(run(f.install()));
  // The text would be the same after a rewrite; the modification time is what reveals one.
  EXPECT_EQ(mtime(path), before);
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST(FileIntegration, WrongContentIsRewrittenKeepingTheMode) {
  test_support::TempDir dir;
  // Two ways to be wrong: the first text lacks just the final newline and is improper, the second
  // is not UTF-8 and fails while being read. install() must repair both.
  for (std::string_view old : {std::string_view("line one\nline two"), std::string_view("\xff\xfe not text\n")}) {
    auto path = dir.write("file", old);
    fs::permissions(path, fs::perms(0644));
    FileIntegration f(path, std::string(kText), 0600);

    auto r = run(f.is_installed());
    ASSERT_FALSE(r);
    if (old.starts_with("line")) {
      EXPECT_EQ(r.error().message(),
                "Improper integration installation: " + path.string() + " should contain:\n" + std::string(kText));
    } else {
      EXPECT_EQ(r.error().kind(), Error::Kind::Io);
      EXPECT_EQ(r.error().io_error()->kind(), base::IoErrorKind::InvalidData);
    }
    ASSERT_TRUE(run(f.install()));
    EXPECT_EQ(testing::TempHome::read(path), kText);
    // The requested 0600 applies to newly created files, so the existing 0644 stays.
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_TRUE(run(f.is_installed()));
  }
}

TEST(FileIntegration, MissingFileAndDirectories) {
  test_support::TempDir dir;
  // The directory exists, so the directory checks pass and the failure comes from reading the
  // file.
  FileIntegration missing_file(dir / "file", std::string(kText));
  auto r = run(missing_file.is_installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::FileDoesNotExist);
  EXPECT_EQ(r.error().path(), dir / "file");

  // The highest missing directory is named, not the file.
  FileIntegration deep(dir / "a/b/c/file", std::string(kText), 0600);
  // The walk fails at a/b/c, a/b and a in turn, and the last one recorded is the highest.
  r = run(deep.is_installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::FileDoesNotExist);
  EXPECT_EQ(r.error().path(), dir / "a");

  ::mode_t old = ::umask(022);
  // A umask of 022 clears no bit of 0600, so the new file must have exactly that mode, whatever
  // umask the test was started with.
  ASSERT_TRUE(run(deep.install()));
  ::umask(old);
  EXPECT_EQ(testing::TempHome::read(dir / "a/b/c/file"), kText);
  EXPECT_EQ(mode_of(dir / "a/b/c/file"), 0600u);
  EXPECT_TRUE(run(deep.is_installed()));

  // A bare name has no parent directory, so install() gives up before it opens anything.
  FileIntegration bare("file-without-directory", std::string(kText));
  r = run(bare.install());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Could not get integration file directory");
}

TEST(FileIntegration, UninstallDeletesOnlyTheFile) {
  test_support::TempDir dir;
  auto path = dir.write("d/file", kText);
  FileIntegration f(path, std::string(kText));
  EXPECT_TRUE(run(f.uninstall()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_TRUE(run(f.uninstall()));  // already gone
}

// Root-owned files seen by nobody: a directory it cannot enter, a file it cannot read, a
// directory it cannot write to (EACCES) and a sticky directory whose file it cannot delete
// (EPERM).
void check_permission_failures(const fs::path& d) {
  // Without search permission on "locked", both "locked/sub" and "locked" fail; the open directory
  // above ends the walk, leaving "locked" as the one named.
  FileIntegration behind_locked(d / "locked/sub/file", std::string(kText));
  auto r = run(behind_locked.is_installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(r.error().path(), d / "locked");

  // The directory is accessible here, so the denial comes from the read and names the file.
  FileIntegration secret(d / "secret", std::string(kText));
  r = run(secret.is_installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(r.error().path(), d / "secret");
  EXPECT_TRUE(r.error().verbose_message().details->find("fix-permissions") != std::string::npos);

  // The check already fails because "ro" is not writable, but install() carries on: the directory
  // exists, and opening the new file is what gets EACCES. Hence the path is the file, not "ro".
  FileIntegration read_only(d / "ro/new", std::string(kText));
  r = run(read_only.install());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(r.error().path(), d / "ro/new");
  EXPECT_EQ(r.error().io_error()->raw_os_error(), EACCES);

  // uninstall() makes no directory check, so this error comes straight from unlink().
  FileIntegration sticky(d / "sticky/owned-by-root", std::string(kText));
  r = run(sticky.uninstall());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(r.error().io_error()->raw_os_error(), EPERM);
}

TEST(FileIntegration, PermissionFailures) {
  if (test_support::in_child()) {
    // The second run: it only checks, using the directory prepared by the first.
    testing::as_nobody(std::getenv("KIV_TEST_DIR"), [] { check_permission_failures(std::getenv("KIV_TEST_DIR")); });
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
  test_support::ReadableDir tmp;
  const fs::path d = tmp.path();
  // Open to everyone, so that the directory walk succeeds here and blames the entries below it.
  fs::permissions(d, fs::perms(0777));
  tmp.write("locked/sub/file", kText);
  fs::permissions(d / "locked", fs::perms(0700));
  tmp.write("secret", kText);
  fs::permissions(d / "secret", fs::perms(0600));
  fs::create_directory(d / "ro");
  fs::permissions(d / "ro", fs::perms(0755));
  tmp.write("sticky/owned-by-root", kText);
  // Writable by all but sticky: others may add files yet not delete root's, which gives EPERM
  // rather than EACCES.
  fs::permissions(d / "sticky", fs::perms(01777));
  testing::run_as_nobody({{"KIV_TEST_DIR", d.string()}});
}

}  // namespace
}  // namespace kiv_integrations::file
