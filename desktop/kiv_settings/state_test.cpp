/*
 * Exercises the state and auth operations on real database files, often checking the stored form
 * from outside with the sqlite3 command-line tool, which therefore has to be installed. StateTest
 * gives every test its own migrated database. The last test goes through the process-wide database
 * instead, placed in a temporary data directory, while a child process holds a lock on the file.
 */
#include "kiv_settings/state.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/migrated_db.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using kiv_settings::Error;
using kiv_settings::Json;
using kiv_settings::sqlite::Db;
using kiv_settings::sqlite::Table;
using kiv_settings::state::State;
using kiv_settings::testing::sqlite3_cli;
using test_support::TempDir;

// path_ and db_ are references into fresh_, so fresh_ is declared before them. The handle is
// filled in by SetUp(); if opening fails there, the test body does not run.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fresh_.open()); }
  Db& db() { return *db_; }

  kiv_settings::testing::MigratedDb fresh_;
  const std::filesystem::path& path_ = fresh_.path;
  std::optional<Db>& db_ = fresh_.handle;
};

TEST_F(StateTest, ValuesAreBoundByKindAndReadBackByStoredType) {
  struct Case {
    const char* key;
    Json value;
    const char* stored;  // value|typeof(value) as the sqlite3 tool prints it
  } cases[] = {
      {"int", 42, "42|text"},
      {"neg", -7, "-7|text"},
      {"real", 2.5, "2.5|text"},
      {"whole.real", 2.0, "2.0|text"},
      {"str", "abc", "\"abc\"|text"},
      {"esc", "a\"b\n", "\"a\\\"b\\n\"|text"},
      {"null", nullptr, "|null"},
      {"true", true, "true|text"},
      {"false", false, "false|text"},
      {"u64", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615|text"},
      {"obj", Json{{"b", Json::array({1, "x"})}, {"a", nullptr}}, R"({"a":null,"b":[1,"x"]}|text)"},
  };
  // All rows are written before any is checked, so a write that disturbed another key would show
  // up below.
  for (const auto& c : cases) ASSERT_TRUE(db().set_state_value(c.key, c.value)) << c.key;
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite3_cli(path_, fmt::format("SELECT value, typeof(value) FROM state WHERE key = '{}';", c.key)),
              std::string(c.stored) + "\n")
        << c.key;
    auto back = db().get_value(Table::State, c.key);
    ASSERT_TRUE(back && *back) << c.key;
    EXPECT_EQ(**back, c.value) << c.key;
    // Json compares 2 and 2.0 as equal, so the check above would not notice a float that came back
    // as an integer.
    EXPECT_EQ((*back)->type() == Json::value_t::number_float, c.value.is_number_float()) << c.key;
  }
  // Cells stored with another type by other programs are read by that type.
  sqlite3_cli(path_, "INSERT INTO state VALUES ('blob', x'5b315d'); INSERT INTO state VALUES ('bad', 'not json');");
  // The three bytes of the blob are the JSON text [1], parsed just as a text cell would be.
  EXPECT_EQ(db().get_value(Table::State, "blob").value(), Json::array({1}));
  auto bad = db().get_value(Table::State, "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::SqliteError);
  EXPECT_EQ(db().get_value(Table::State, "missing").value(), std::nullopt);
}

TEST_F(StateTest, StateHandleGetters) {
  State state(db());
  ASSERT_TRUE(db().set_state_value("n", 5));
  // Stored with its quotes, unlike the boolean below, which is why get_bool_or() does not take it
  // for true.
  ASSERT_TRUE(state.set_value("word", "true"));
  ASSERT_TRUE(state.set_value("flag", true));
  EXPECT_EQ(state.get_string("n").value(), std::nullopt);
  EXPECT_EQ(state.get_string("word").value(), "true");
  EXPECT_FALSE(state.get_bool_or("word", false));
  EXPECT_TRUE(state.get_bool_or("flag", false));
  // The fallback is true here, so the result cannot come from a missing row being read as false.
  EXPECT_TRUE(state.get_bool_or("missing", true));
}

TEST_F(StateTest, AtomicBoolOr) {
  State state(db());
  // The return value is the one before the call: a missing row counts as false although true is
  // stored now.
  EXPECT_EQ(state.atomic_bool_or("once", true).value(), false);
  EXPECT_EQ(db().get_value(Table::State, "once").value(), Json(true));
  EXPECT_EQ(state.atomic_bool_or("once", true).value(), true);
  // true OR false stays true, so a set flag cannot be cleared this way.
  EXPECT_EQ(state.atomic_bool_or("once", false).value(), true);

  ASSERT_TRUE(db().set_state_value("f", false));
  EXPECT_EQ(state.atomic_bool_or("f", false).value(), false);
  EXPECT_EQ(db().get_value(Table::State, "f").value(), Json(false));

  ASSERT_TRUE(db().set_state_value("s", "text"));
  // A string counts as false, and the result is false too, yet the row is rewritten because its
  // text is not that of the boolean.
  EXPECT_EQ(state.atomic_bool_or("s", false).value(), false);
  EXPECT_EQ(db().get_value(Table::State, "s").value(), Json(false));
  // Back in autocommit mode, so no transaction was left open on this connection.
  EXPECT_TRUE(db().conn().value()->is_autocommit());

  // A flag that already holds the result is not written again: the database file's change
  // counter (header bytes 24..27) stays as it is, and moves when the value changes.
  auto change_counter = [&] {
    std::ifstream file(path_, std::ios::binary);
    unsigned char header[28] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // The counter is stored with its most significant byte first.
    return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) | (std::uint32_t{header[26]} << 8) |
           header[27];
  };
  const std::uint32_t before = change_counter();
  // At this point "once" holds true and "f" holds false, so neither call changes its row.
  EXPECT_EQ(state.atomic_bool_or("once", true).value(), true);
  EXPECT_EQ(state.atomic_bool_or("f", false).value(), false);
  EXPECT_EQ(change_counter(), before);
  // Returns the old false while storing true, which takes a commit and so moves the counter.
  EXPECT_EQ(state.atomic_bool_or("f", true).value(), false);
  EXPECT_NE(change_counter(), before);
  EXPECT_EQ(db().get_value(Table::State, "f").value(), Json(true));

  // Concurrent callers: exactly one sees false.
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  // All eight threads start without a row for the key. The transactions run one after another: the
  // first finds nothing and returns false, the other seven find true.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = state.atomic_bool_or("race", true);
      // A failed assertion leaves only this lambda; the other threads go on and the join below
      // still happens.
      ASSERT_TRUE(r) << r.error().message();
      if (!*r) ++firsts;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(firsts.load(), 1);
}

TEST_F(StateTest, ListingSkipsUnreadableRowsAndNeverShowsAuth) {
  ASSERT_TRUE(db().set_state_value("b", 2));
  ASSERT_TRUE(db().set_state_value("a", "x"));
  ASSERT_TRUE(db().set_auth_value("token", "secret"));
  // The first row has a good key but broken JSON. The second has a readable value, but its key is
  // a blob, so it is the key that gets it skipped.
  sqlite3_cli(path_, "INSERT INTO state VALUES ('broken', '{'); INSERT INTO state VALUES (x'ff', '1');");
  auto all = db().all_state_values();
  ASSERT_TRUE(all);
  // The token is absent because the listing reads the state table alone.
  EXPECT_EQ(Json(*all), Json({{"a", "x"}, {"b", 2}}));
}

TEST_F(StateTest, AuthValuesAreRawStrings) {
  // Valid JSON on purpose: the space after the colon would be lost if the value were parsed and
  // written compactly.
  ASSERT_TRUE(db().set_auth_value("k", "{\"raw\": \"text\"}"));
  EXPECT_EQ(sqlite3_cli(path_, "SELECT value, typeof(value) FROM auth_kv;"), "{\"raw\": \"text\"}|text\n");
  EXPECT_EQ(db().get_auth_value("k").value(), "{\"raw\": \"text\"}");
  EXPECT_EQ(db().get_auth_value("missing").value(), std::nullopt);
  // The same key in the other table has no row, so the two tables do not share keys.
  EXPECT_EQ(db().get_value(Table::State, "k").value(), std::nullopt);
  // A row with a NULL value is an error, whereas the missing row above gives none.
  sqlite3_cli(path_, "INSERT INTO auth_kv VALUES ('null', NULL);");
  auto null = db().get_auth_value("null");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message(), "Invalid column type Null at index: 0, name: value");
  ASSERT_TRUE(db().unset_auth_value("k"));
  // The second removal finds no row and still succeeds.
  ASSERT_TRUE(db().unset_auth_value("k"));
  EXPECT_EQ(db().get_auth_value("k").value(), std::nullopt);
  ASSERT_TRUE(db().unset_value(Table::State, "never-set"));
}

// The conditional removal deletes only the value it was given, byte for byte.
TEST_F(StateTest, ConditionalAuthRemovalComparesTheValue) {
  ASSERT_TRUE(db().set_auth_value("k", "old"));
  // Differs only in case, and the next value only in a trailing space; neither may delete the row.
  EXPECT_FALSE(db().unset_auth_value_if("k", "Old").value());
  EXPECT_FALSE(db().unset_auth_value_if("k", "old ").value());
  EXPECT_FALSE(db().unset_auth_value_if("missing", "old").value());
  EXPECT_EQ(db().get_auth_value("k").value(), "old");
  EXPECT_TRUE(db().unset_auth_value_if("k", "old").value());
  EXPECT_EQ(db().get_auth_value("k").value(), std::nullopt);
}

// The process-wide database: the state functions, and a busy first opening that is retried.
TEST(StateDatabase, TransientOpeningFailureIsRetried) {
  TempDir dir;
  // Has to be set before the first state call below, which opens the database under this
  // directory.
  test_support::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  kiv_settings::testing::ScopedGlobals globals;
  auto path = dir / "orvane-tavi" / "data.sqlite3";
  std::filesystem::create_directories(path.parent_path());
  // Creates the database file and the table that the lock holder inserts into.
  sqlite3_cli(path, "CREATE TABLE t (x);");
  // Held until the test lets go: until "release" appears in the directory the holder runs in.
  auto release = dir / "release";
  // The inserted row keeps the write lock while the loop looks for the release file every 50 ms.
  auto script = dir.write("hold.sql", kiv_settings::testing::lock_holder_script(
                                          "INSERT INTO t VALUES (1);", "while [ ! -e release ]; do sleep 0.05; done"));
  kiv_settings::testing::Child holder({"sqlite3", "-batch", path.string()}, script, dir.path());
  // An optional, so that the lock can be let go early with reset(), or on leaving the scope when
  // an assertion ends the test. It is declared after holder and so destroyed before it.
  std::optional<kiv_settings::testing::ReleaseOnExit> let_go(std::in_place, release);
  // Waits until the child really holds the lock; otherwise the first call below could open the
  // database before it. This connection sets no busy time-out, so SQLITE_BUSY comes back at once.
  ASSERT_TRUE(test_support::wait_until([&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc == SQLITE_BUSY;
  }));
  auto first = kiv_settings::state::set_value("k", 1);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Failed to open database: database is locked");
  let_go.reset();
  // Once the child has exited, its lock is gone and the next opening cannot meet it.
  EXPECT_EQ(holder.wait(), 0);

  // Runs in the same process as the failed call, so it passes only if that failure was not
  // remembered.
  ASSERT_TRUE(kiv_settings::state::set_value("desktop.versionAtPreviousLaunch", "1.19.7"));
  ASSERT_TRUE(kiv_settings::state::set_value("n", 5));
  EXPECT_EQ(kiv_settings::state::get_string("desktop.versionAtPreviousLaunch").value(), "1.19.7");
  EXPECT_EQ(kiv_settings::state::get_string("n").value(), std::nullopt);
  EXPECT_EQ(Json(kiv_settings::state::all().value()), Json({{"desktop.versionAtPreviousLaunch", "1.19.7"}, {"n", 5}}));
  ASSERT_TRUE(kiv_settings::state::remove_value("n"));
  ASSERT_TRUE(kiv_settings::state::remove_value("n"));
  EXPECT_EQ(kiv_settings::state::get_value("n").value(), std::nullopt);
  // One row for each entry of MIGRATIONS, versions 0 to 5; the failed first opening left no extra
  // rows.
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM migrations;"), "6\n");
}

}  // namespace
