/*
 * Runs the secret store against a real SQLite file in a temporary directory. Each test gets its
 * own database through the fixture, acts through SecretStore, and blocks on each awaitable. Python
 * and the sqlite3 command reach the same file from outside, to check the stored bytes and to
 * damage the schema.
 */
#include "kiv_auth/secret_store/mod.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/runtime.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_auth::secret_store {
namespace {

using test_support::TempDir;

// A fresh process-wide database in a temporary data directory.
struct StoreFixture : ::testing::Test {
  // The order of the members matters: data_home reads dir's path while it is built, and both
  // outlive globals, since members are destroyed in reverse.
  TempDir dir;
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  kiv_settings::testing::ScopedGlobals globals;

  std::filesystem::path db_path() const { return dir / "orvane-tavi" / "data.sqlite3"; }
  SecretStore store() { return base::block_on(SecretStore::new_()).value(); }

  // The stored bytes of `key` as python3's sqlite3 module reads them, in hex ("" when absent).
  std::string stored_hex(const std::string& key) {
    // Path and key travel as arguments and a bound parameter, so quotes in a key need no escaping.
    auto cmd = kiv_settings::testing::command(
        {"/usr/bin/python3", "-c",
         "import sqlite3,sys\n"
         "row=sqlite3.connect(sys.argv[1]).execute('SELECT value FROM auth_kv WHERE key=?',(sys.argv[2],)).fetchone()\n"
         "sys.stdout.write('' if row is None else row[0].encode('utf-8').hex())",
         db_path().string(), key});
    auto out = base::process::output_blocking(std::move(cmd));
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? out->stdout_bytes : std::string();
  }
};

std::string hex(std::string_view s) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index outside the digits: byte 0xc3 gives 12 and 3,
  // hence "c3".
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST_F(StoreFixture, GetsSetsAndDeletesValuesByteForByte) {
  auto s = store();
  EXPECT_FALSE(base::block_on(s.get("sayloom:odic:token")).value().has_value());

  ASSERT_TRUE(base::block_on(s.set("k", "first")));
  ASSERT_TRUE(base::block_on(s.set("k", "second")));
  EXPECT_EQ(base::block_on(s.get("k")).value()->expose(), "second");
  // Another store sees the same table.
  EXPECT_EQ(base::block_on(store().get("k")).value()->expose(), "second");

  // An empty text must come back as a present value, unlike the missing key above.
  ASSERT_TRUE(base::block_on(s.set("empty", "")));
  auto empty = base::block_on(s.get("empty")).value();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->expose(), "");
  EXPECT_EQ(base::debug_string(*empty), "Secret");

  // Holds quotes, a backslash, control characters and UTF-8 sequences of two, three and four
  // bytes.
  const std::string odd = "quote\" 'single' back\\slash\nline\r\ttab \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91 \x01";
  ASSERT_TRUE(base::block_on(s.set("odd", odd)));
  EXPECT_EQ(base::block_on(s.get("odd")).value()->expose(), odd);
  // An outside reader shows that the bytes in the file are right, not merely that set and get undo
  // each other.
  EXPECT_EQ(stored_hex("odd"), hex(odd));

  ASSERT_TRUE(base::block_on(s.delete_("k")));
  // The second call finds no row and must still succeed.
  ASSERT_TRUE(base::block_on(s.delete_("k")));
  ASSERT_TRUE(base::block_on(s.delete_("never-set")));
  EXPECT_FALSE(base::block_on(s.get("k")).value().has_value());
  // Absent and empty both read as "" here; the get before it tells them apart.
  EXPECT_EQ(stored_hex("k"), "");
}

// A database that cannot be opened fails every store with the same kept text.
TEST_F(StoreFixture, AnUnopenableDatabaseFailsEveryStoreTheSameWay) {
  // No store has been opened yet, so the directory has to be made by hand.
  std::filesystem::create_directories(db_path().parent_path());
  std::FILE* f = std::fopen(db_path().c_str(), "wb");  // not a database
  ASSERT_TRUE(f);
  std::fputs("this is not a database file, but sixteen bytes and more of text", f);
  std::fclose(f);
  std::string first;
  for (int i = 0; i < 3; ++i) {
    auto s = base::block_on(SecretStore::new_());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), Error::Kind::DbOpenError);
    if (i == 0) first = s.error().message();
    EXPECT_EQ(s.error().message(), first);
  }
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind("Failed to open database: ", 0), 0u) << first;
  EXPECT_GT(first.size(), std::string("Failed to open database: ").size());
}

TEST_F(StoreFixture, DatabaseFailuresAreSettingErrors) {
  auto s = store();
  // Dropped after the store was made, so the open succeeds and the statements are what fail.
  kiv_settings::testing::sqlite3_cli(db_path(), "DROP TABLE auth_kv;");
  auto r = base::block_on(s.get("k"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Setting);
  EXPECT_EQ(r.error().message(), "no such table: auth_kv");
  EXPECT_EQ(base::block_on(s.set("k", "v")).error().kind(), Error::Kind::Setting);
  EXPECT_EQ(base::block_on(s.delete_("k")).error().kind(), Error::Kind::Setting);
}

}  // namespace
}  // namespace kiv_auth::secret_store
