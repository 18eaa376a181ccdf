/*
 * Checks that each kind of settings error reports the right kind, display text and cause. A table
 * drives the kind and text checks through the same implicit conversions callers use; the causes
 * and one debug form are checked separately afterwards. The expected system texts and numbers,
 * such as 28 for ENOSPC, are those of Linux.
 */
#include "kiv_settings/error.hpp"

#include <gtest/gtest.h>

namespace {

using kiv_settings::Error;
using kiv_settings::JsonError;
using kiv_settings::sqlite::PoolError;
using kiv_settings::sqlite::SqliteError;

TEST(SettingsError, DisplayTextsAndCauses) {
  struct Case {
    // Initialised by implicit conversion, so a row such as PoolError() also checks that its
    // converting constructor is chosen.
    Error error;
    Error::Kind kind;
    const char* text;
  } cases[] = {
      {base::IoError::from_errno(ENOSPC), Error::Kind::IoError, "No space left on device (os error 28)"},
      {JsonError(JsonError::Category::Eof, "EOF while parsing", 1, 0), Error::Kind::JsonError,
       "EOF while parsing at line 1 column 0"},
      {JsonError(JsonError::Category::Data, "no position"), Error::Kind::JsonError, "no position"},
      {Error::settings_not_object(), Error::Kind::SettingsNotObject, "settings file is not a json object"},
      {Error::memory_backend_not_used(), Error::Kind::MemoryBackendNotUsed, "memory backend is not used"},
      {SqliteError::failure(5, 5, "database is locked"), Error::Kind::SqliteError, "database is locked"},
      {PoolError(), Error::Kind::PoolError, "timed out waiting for connection"},
      {PoolError(std::string("unable to open database file")), Error::Kind::PoolError,
       "timed out waiting for connection: unable to open database file"},
      {kiv_util::directories::DirectoryError::no_home_directory(), Error::Kind::DirectoryError,
       "home directory not found"},
      {Error::kiv_util_error(base::Error("system detection failed")), Error::Kind::KivUtilError,
       "system detection failed"},
      {kiv_util::Error::hwid_not_found(), Error::Kind::KivUtilError,
       "could not find the os hwid"},
      {Error::db_open_error("boom"), Error::Kind::DbOpenError, "Failed to open database: boom"},
      {Error::poison_error("poisoned lock: another task failed inside"), Error::Kind::PoisonError,
       "poisoned lock: another task failed inside"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.text);
    // Formatting goes through the display support declared in the header and must agree with
    // message().
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  // A JSON error that came from I/O exposes the I/O error as the cause; the wrapped error itself
  // is not its own cause.
  Error from_io = JsonError::io(base::IoError::from_errno(EIO));
  // A fatal assertion, because the next line dereferences the pointer.
  ASSERT_NE(from_io.source(), nullptr);
  EXPECT_EQ(from_io.source()->message(), "Input/output error (os error 5)");
  // The same I/O error wrapped directly has no cause, since it is itself the payload.
  EXPECT_EQ(Error(base::IoError::from_errno(EIO)).source(), nullptr);
  Error dir_io = kiv_util::directories::DirectoryError(base::IoError::from_errno(EACCES));
  // The outer message adds the "IO Error: " prefix, while the cause checked below keeps the bare
  // system text.
  EXPECT_EQ(dir_io.message(), "IO Error: Permission denied (os error 13)");
  ASSERT_NE(dir_io.source(), nullptr);
  EXPECT_EQ(dir_io.source()->message(), "Permission denied (os error 13)");
  // The debug form names the variant and quotes its text, without the "Failed to open database: "
  // prefix of message().
  EXPECT_EQ(base::debug_string(Error::db_open_error("x")), "DbOpenError(\"x\")");
}

}  // namespace
