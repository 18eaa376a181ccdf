/*
 * Pins the display texts, the causes, the sorting of system failures and the terminal form of the
 * integration error. The errors are built in memory from literals and errno numbers, so the paths
 * named here need not exist.
 */
#include "kiv_integrations/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kiv_integrations::error {
namespace {

using base::IoError;

TEST(Error, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  };
  // One row for each kind, so a new kind needs a row too. The path row feeds a lone 0xFF byte and
  // expects the three UTF-8 bytes of U+FFFD.
  const Case cases[] = {
      {Error::legacy_installation("a"), "Legacy integration: a"},
      {Error::improper_installation("b"), "Improper integration installation: b"},
      {Error::not_installed("c"), "Integration not installed: c"},
      {Error::file_does_not_exist(std::string("/x/\xff.rc")), "File does not exist: /x/\xEF\xBF\xBD.rc"},
      {Error(IoError::from_errno(ENOENT)), "IO Error: No such file or directory (os error 2)"},
      {Error(kiv_util::directories::DirectoryError::no_home_directory()), "home directory not found"},
      {Error::regex("missing )"), "Regex Error: missing )"},
      {Error::strip_prefix(), "prefix not found"},
      {Error::custom("as is"), "as is"},
      {Error::json("expected value at line 1 column 1"), "expected value at line 1 column 1"},
      {Error::permission_denied("/etc/x", IoError::from_errno(EACCES)), "Permission denied: /etc/x"},
      {Error::errno_error(EACCES), "Syscall error: EACCES: Permission denied"},
      {Error::extensions(base::Error("extension failed")), "extension failed"},
      {Error::context(Error(IoError::from_errno(EIO)), "writing .bashrc"),
       "writing .bashrc: IO Error: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(Error, Sources) {
  EXPECT_NE(Error(IoError::from_errno(EIO)).source(), nullptr);
  EXPECT_NE(Error::errno_error(EIO).source(), nullptr);
  // The system error of a permission failure is available from io_error() but is not offered as a
  // cause.
  EXPECT_EQ(Error::permission_denied("/x", IoError::from_errno(EACCES)).source(), nullptr);
  EXPECT_EQ(Error::not_installed("x").source(), nullptr);
  auto ctx = Error::context(Error::custom("inner"), "outer");
  ASSERT_NE(ctx.source(), nullptr);
  // Both ways to the wrapped error give its own text, without the "outer" prefix that message()
  // would add.
  EXPECT_EQ(ctx.source()->message(), "inner");
  EXPECT_EQ(ctx.inner()->message(), "inner");
}

TEST(Error, WithPathSortsPermissionFailuresFromOthers) {
  // Two errno values share the PermissionDenied kind; the raw number must survive so that callers
  // can still tell them apart.
  for (int code : {EACCES, EPERM}) {
    auto r = with_path(std::expected<int, IoError>(std::unexpect, IoError::from_errno(code)), "/home/u/.zshrc");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied) << code;
    EXPECT_EQ(r.error().path(), "/home/u/.zshrc");
    EXPECT_EQ(r.error().io_error()->raw_os_error(), code);
  }
  // Uses the void form of the template as well. ENOENT is no permission failure, so it ends as Io,
  // not as FileDoesNotExist; that finer kind is left to callers.
  auto missing = with_path(std::expected<void, IoError>(std::unexpect, IoError::from_errno(ENOENT)), "/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(missing.error().message().starts_with("IO Error: "));
  // On success the value passes through and the path is not used.
  EXPECT_EQ(with_path(std::expected<int, IoError>(7), "/x").value(), 7);
}

TEST(Error, VerboseMessage) {
  auto denied = Error::permission_denied("/home/u/.bashrc", IoError::from_errno(EACCES)).verbose_message();
  EXPECT_EQ(denied.title, "Permissions denied for \x1b[1m/home/u/.bashrc\x1b[0m");
  ASSERT_TRUE(denied.details);
  // The details carry the system error's own text with its number, which the one-line message
  // leaves out.
  EXPECT_EQ(*denied.details,
            "To automatically fix the permissions run: \x1b[35msudo tavi debug fix-permissions\x1b[39m\n\n"
            "  Error: \x1b[31mPermission denied (os error 13)\x1b[39m");

  auto other = Error::not_installed("/x does not source pre integration").verbose_message();
  EXPECT_EQ(other, (VerboseMessage{"Integration not installed: /x does not source pre integration", std::nullopt}));
}

}  // namespace
}  // namespace kiv_integrations::error
