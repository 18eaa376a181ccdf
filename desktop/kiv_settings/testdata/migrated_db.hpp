#pragma once
// A migrated database file of its own in a temporary directory, for cases that work on a
// private database rather than the process-wide one.
//
//   kiv_settings::testing::MigratedDb fresh;        // fresh.path, fresh.db()
//   ASSERT_TRUE(fresh.open());                      // in SetUp

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "kiv_settings/sqlite/db.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_settings::testing {

struct MigratedDb {
  test_support::TempDir dir;
  std::filesystem::path path = dir / "data.sqlite3";
  std::optional<sqlite::Db> handle;

  // Opens and migrates the file; false (with a test failure) when either fails.
  bool open() {
    auto db = sqlite::Db::open(path);
    EXPECT_TRUE(db);
    if (!db || !db->migrate()) {
      ADD_FAILURE() << "cannot open and migrate " << path;
      return false;
    }
    handle.emplace(std::move(*db));
    return true;
  }
  sqlite::Db& db() { return *handle; }
};

}  // namespace kiv_settings::testing
