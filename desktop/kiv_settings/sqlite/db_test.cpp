/*
 * Exercises the database handle, its migrations and its connection pool on real files in temporary
 * directories. Most tests open a Db, usually migrate it, and then check the outcome from outside:
 * file modes through stat, table contents through the sqlite3 tool, and the migrations that ran
 * through captured log records. Lock contention comes from a separate sqlite3 process, and the
 * pool tests shorten its time limits to keep the waits brief.
 */
#include "kiv_settings/sqlite/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "base/log.hpp"
#include "kiv_settings/sqlite/migrations.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using kiv_settings::Error;
using kiv_settings::Json;
using kiv_settings::sqlite::Db;
using kiv_settings::sqlite::MIGRATIONS;
using kiv_settings::testing::Child;
using kiv_settings::testing::sqlite3_cli;
using test_support::TempDir;
using namespace std::chrono_literals;

// Only the permission bits are kept. When stat fails the result is 0, so a missing file also fails
// a comparison with 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Returns version and name in the order logged, so a comparison with the result checks the order
// of the migrations as well as the set.
std::vector<std::pair<std::string, std::string>> migration_logs(const base::log::ScopedCapture& capture) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : capture.records()) {
    if (r.message == "Applying migration") {
      EXPECT_EQ(r.target, "kiv_settings::sqlite");
      EXPECT_EQ(r.level, base::log::Level::Info);
      out.emplace_back(r.field("version"), r.field("name"));
    }
  }
  return out;
}

// A database file at schema version `version`, built with the sqlite3 tool.
std::filesystem::path fixture_at_version(const TempDir& dir, std::size_t version, const std::string& extra = "") {
  auto path = dir / "data.sqlite3";
  std::string sql;
  // The bound is inclusive: version 3 runs the four scripts 0 to 3. Each row is recorded right
  // after its script, which works from the start because script 0 already provides the migrations
  // table.
  for (std::size_t v = 0; v <= version; ++v) {
    sql += std::string(MIGRATIONS[v].sql) + "\n";
    sql += "INSERT INTO migrations (version, migration_time) VALUES (" + std::to_string(v) + ", 1);\n";
  }
  sqlite3_cli(path, sql + extra);
  return path;
}

TEST(Db, FreshFileIsPrivateAndFullyMigrated) {
  TempDir dir;
  auto path = dir / "new" / "parents" / "data.sqlite3";
  auto db = Db::open(path);
  ASSERT_TRUE(db) << db.error().message();
  // Checked before migrating, so the mode is shown to be right before any table exists.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(db->pool()->size(), 10u);

  base::log::ScopedCapture capture;
  ASSERT_TRUE(db->migrate());
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& m : MIGRATIONS) expected.emplace_back(std::to_string(m.version), std::string(m.name));
  EXPECT_EQ(migration_logs(capture), expected);

  auto now = std::time(nullptr);
  // A space as separator lets the stream below split the two columns with plain extraction.
  auto rows = sqlite3_cli(path, "SELECT version, migration_time FROM migrations ORDER BY id;", {"-separator", " "});
  std::istringstream in(rows);
  for (int v = 0; v < 6; ++v) {
    // Once the output runs out, extraction leaves this at -1, so a missing row fails the
    // comparison instead of passing as version 0.
    long version = -1;
    long when = 0;
    in >> version >> when;
    EXPECT_EQ(version, v);
    EXPECT_LE(std::labs(when - now), 60);
  }
  // The insert stores the text that strftime returns, so this shows that the column turns it into
  // an integer.
  EXPECT_EQ(sqlite3_cli(path, "SELECT typeof(migration_time) FROM migrations LIMIT 1;"), "integer\n");
  EXPECT_EQ(sqlite3_cli(path, "SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('history');"),
            "id:INTEGER,command:TEXT,shell:TEXT,pid:INTEGER,session_id:TEXT,cwd:TEXT,start_time:INTEGER,"
            "hostname:TEXT,exit_code:INTEGER,end_time:INTEGER,duration:INTEGER\n");
  // The exact list also rules out extra tables, such as the sqlite_sequence that an AUTOINCREMENT
  // column would bring.
  EXPECT_EQ(sqlite3_cli(path, "SELECT group_concat(name, ',') FROM sqlite_master WHERE type = 'table';"),
            "migrations,history,state,auth_kv\n");

  // A second opening applies nothing.
  capture.sink().clear();
  auto again = Db::open(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->migrate());
  EXPECT_TRUE(migration_logs(capture).empty());
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM migrations;"), "6\n");
}

TEST(Db, ExistingFileModeIsRepaired) {
  TempDir dir;
  // An empty file counts as an empty database to SQLite, so the open succeeds and only the mode
  // needs changing, from 0644 to 0600.
  auto path = dir.write("data.sqlite3", "");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_TRUE(Db::open(path));
  EXPECT_EQ(mode_of(path), 0600u);
}

// The side files hold the same secrets as the database: left-over ones are narrowed on open,
// and the ones SQLite makes in write-ahead-log mode get 0600 even under a umask of 0.
TEST(Db, JournalAndWalFilesArePrivate) {
  TempDir dir;
  auto path = dir / "data.sqlite3";
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto side = dir.write(std::string("data.sqlite3") + suffix, "");
    std::filesystem::permissions(side, std::filesystem::perms(0644));
  }
  {
    // The inner scope closes the pool before the side files are removed below.
    auto db = Db::open(path);
    ASSERT_TRUE(db);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_EQ(mode_of(dir / (std::string("data.sqlite3") + suffix)), 0600u) << suffix;
  }
  // With the narrowed left-overs gone, the files checked next must be ones that SQLite itself
  // creates.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(dir / (std::string("data.sqlite3") + suffix));

  // A umask of 0 strips no permission bits, so a 0600 found below cannot be owed to the umask of
  // the test's environment.
  mode_t old = ::umask(0);
  {
    auto db = Db::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->migrate());
    auto conn = db->conn();
    ASSERT_TRUE(conn);
    // The journal mode is recorded in the database file, so other connections of the pool use the
    // write-ahead log too.
    ASSERT_TRUE((*conn)->execute_batch("PRAGMA journal_mode=WAL;"));
    ASSERT_TRUE(db->set_auth_value("k", "v"));
    EXPECT_EQ(mode_of(dir / "data.sqlite3-wal"), 0600u);
    EXPECT_EQ(mode_of(dir / "data.sqlite3-shm"), 0600u);
  }
  ::umask(old);
}

TEST(Db, OnlyMissingMigrationsAreApplied) {
  TempDir dir;
  // The row for version 9 shows that each version is looked up by itself. If only the highest
  // recorded version counted, 9 would hide the missing 4 and 5.
  auto path = fixture_at_version(dir, 3, "INSERT INTO migrations (version, migration_time) VALUES (9, 1);");
  auto db = Db::open(path);
  ASSERT_TRUE(db);
  base::log::ScopedCapture capture;
  ASSERT_TRUE(db->migrate());
  auto logs = migration_logs(capture);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], std::make_pair(std::string("4"), std::string("004_state_table")));
  EXPECT_EQ(logs[1], std::make_pair(std::string("5"), std::string("005_auth_table")));
  // The new rows follow 9 because they are inserted last.
  EXPECT_EQ(sqlite3_cli(path, "SELECT group_concat(version, ',') FROM migrations;"), "0,1,2,3,9,4,5\n");
}

TEST(Db, FailingMigrationRollsBackTheWholeRun) {
  TempDir dir;
  // The table is already there when migration 4 tries to create it, so the run fails after
  // versions 0 to 3 have been skipped.
  auto path = fixture_at_version(dir, 3, "CREATE TABLE state (key TEXT);");
  auto db = Db::open(path);
  ASSERT_TRUE(db);
  auto r = db->migrate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::SqliteError);
  EXPECT_EQ(r.error().message(), "table state already exists");
  // No row for version 4 remains, and the next line shows that migration 5 was not reached.
  EXPECT_EQ(sqlite3_cli(path, "SELECT group_concat(version, ',') FROM migrations;"), "0,1,2,3\n");
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM sqlite_master WHERE name = 'auth_kv';"), "0\n");
  // The connection went back out of its transaction and still works.
  auto conn = db->conn();
  ASSERT_TRUE(conn);
  EXPECT_TRUE((*conn)->is_autocommit());
}

// The process-wide database over a data directory whose file breaks migration 4.
TEST(Db, DatabaseKeepsAHardFailure) {
  TempDir dir;
  test_support::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  kiv_settings::testing::ScopedGlobals globals;
  std::filesystem::create_directories(dir / "orvane-tavi");
  // This file has no migrations table, so the run starts at version 0 and gets as far as the clash
  // in migration 4.
  sqlite3_cli(dir / "orvane-tavi" / "data.sqlite3", "CREATE TABLE state (key TEXT);");
  // The first round opens and fails; the second is answered from the kept text. The same message
  // both times shows that the prefix is added once, not stacked on a stored copy of itself.
  for (int i = 0; i < 2; ++i) {
    auto r = kiv_settings::state::get_value("k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::DbOpenError);
    EXPECT_EQ(r.error().message(), "Failed to open database: table state already exists");
  }
  // Both defaults are tried to show that the caller's argument comes back, not a fixed value.
  EXPECT_TRUE(kiv_settings::state::State().get_bool_or("k", true));
  EXPECT_FALSE(kiv_settings::state::State().get_bool_or("k", false));
  EXPECT_EQ(kiv_settings::state::State().atomic_bool_or("k", true).error().kind(), Error::Kind::DbOpenError);
}

// True while another process holds a lock that keeps writers out.
bool write_locked(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // This connection sets no busy time-out, so a held lock is reported at once. When the lock is
  // free, the ROLLBACK gives it straight back.
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc == SQLITE_BUSY;
}

TEST(Db, WritesWaitForAnotherProcessUpToTheBusyTimeout) {
  TempDir dir;
  auto path = dir / "data.sqlite3";
  auto db = Db::open(path);
  ASSERT_TRUE(db && db->migrate());
  // Held for 2 s, and held until the test lets go (past the busy time-out): until "release"
  // appears in the directory the holder runs in.
  auto release = dir / "release";
  struct Case {
    std::string wait;
    bool succeeds;
  } cases[] = {{"sleep 2", true}, {"while [ ! -e release ]; do sleep 0.05; done", false}};
  for (const auto& c : cases) {
    // A file left from the previous case would let the second holder finish at once.
    std::filesystem::remove(release);
    auto script = dir.write(
        "hold.sql", kiv_settings::testing::lock_holder_script("INSERT OR REPLACE INTO state VALUES ('other', '1');", c.wait));
    Child holder({"sqlite3", "-batch", path.string()}, script, dir.path());
    // Being optional, it can let go early through reset(). Declared after the holder, it is also
    // destroyed first when a failed ASSERT leaves the loop body.
    std::optional<kiv_settings::testing::ReleaseOnExit> let_go(std::in_place, release);
    // The clock may start only once the lock is really held; otherwise the write could slip in
    // ahead of the holder.
    ASSERT_TRUE(test_support::wait_until([&] { return write_locked(path); }));
    auto start = std::chrono::steady_clock::now();
    auto r = db->set_state_value("mine", 1);
    auto waited = std::chrono::steady_clock::now() - start;
    if (c.succeeds) {
      EXPECT_TRUE(r) << r.error().message();
      // The bound is far below the 2 s hold because part of that time has passed before the clock
      // starts.
      EXPECT_GE(waited, 500ms);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::SqliteError);
      EXPECT_EQ(r.error().message(), "database is locked");
      // The busy time-out is 5000 ms; the lower bound leaves some slack, and the upper one shows
      // that the write gives up.
      EXPECT_GE(waited, 4500ms);
      EXPECT_LT(waited, 15s);
    }
    // This has to come before the wait, since the second holder loops until the release file
    // exists.
    let_go.reset();
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_EQ(db->get_value(kiv_settings::sqlite::Table::State, "mine").value(), Json(1));
}

TEST(Pool, EleventhUserWaitsForAConnection) {
  TempDir dir;
  auto db = Db::open(dir / "data.sqlite3");
  ASSERT_TRUE(db);
  std::vector<kiv_settings::sqlite::PooledConnection> held;
  // Ten is the pool's default size, so this leaves nothing idle for the thread below.
  for (int i = 0; i < 10; ++i) held.push_back(std::move(db->conn().value()));
  EXPECT_EQ(db->pool()->idle_count(), 0u);
  std::atomic<bool> got{false};
  std::thread eleventh([&] {
    auto c = db->conn();
    EXPECT_TRUE(c);
    got = true;
  });
  // Gives the thread time to reach the pool and block there.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(got.load());
  // Destroying one held connection returns it to the pool, which lets the waiting thread go on.
  held.pop_back();
  EXPECT_TRUE(test_support::wait_until([&] { return got.load(); }));
  eleventh.join();
}

TEST(Pool, TimeOutTextCarriesTheLastConnectionError) {
  TempDir dir;
  kiv_settings::sqlite::PoolConfig config;
  config.connection_timeout = 300ms;
  auto db = Db::open(dir / "data.sqlite3", config);
  ASSERT_TRUE(db);
  std::vector<kiv_settings::sqlite::PooledConnection> held;
  for (int i = 0; i < 10; ++i) held.push_back(std::move(db->conn().value()));
  // The connections are all in use but none has failed, so the text below ends without a cause.
  auto r = db->conn();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PoolError);
  EXPECT_EQ(r.error().message(), "timed out waiting for connection");

  // Here no connection can be opened at all, so the build itself times out and adds SQLite's
  // reason after the colon.
  auto failing = kiv_settings::sqlite::Pool::build(
      [] { return kiv_settings::sqlite::Connection::open("/nonexistent/dir/x.db", SQLITE_OPEN_READWRITE); }, config);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "timed out waiting for connection: unable to open database file");
}

TEST(Pool, RetiredConnectionsAreReplaced) {
  TempDir dir;
  kiv_settings::sqlite::PoolConfig config;
  config.max_lifetime = 100ms;
  config.housekeeping_interval = 20ms;
  auto db = Db::open(dir / "data.sqlite3", config);
  ASSERT_TRUE(db && db->migrate());
  // Twenty rounds of at least 10 ms take 200 ms or more, twice the maximum lifetime, so
  // connections reach their limit while writes go on.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(db->set_state_value("k", i));
    std::this_thread::sleep_for(10ms);
  }
  // An idle count of ten shows that the pool fills up again after retiring connections.
  EXPECT_TRUE(test_support::wait_until([&] { return db->pool()->idle_count() == 10; }));
  EXPECT_EQ(db->get_value(kiv_settings::sqlite::Table::State, "k").value(), Json(19));
}

}  // namespace
