/*
 * Tests history queries against a real migrated database holding 1,000 generated rows. The fixture
 * opens the database and fills it through the sqlite3 command-line tool, which also serves as an
 * independent reference for the row values. The tests then cover value conversion, parameters, the
 * agreement of query_json with query, error texts, the limits on what a statement may touch, and
 * the time limit. Several also check what is left behind: the caller's text, the stored rows, and
 * connections that can still write.
 */
#include "kiv_settings/history.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "kiv_settings/testdata/migrated_db.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/tempdir.hpp"

namespace {

using kiv_settings::Error;
using kiv_settings::Json;
using kiv_settings::history::History;
using kiv_settings::history::Param;
using kiv_settings::sqlite::Db;
using kiv_settings::testing::sqlite3_cli;
using test_support::TempDir;
using namespace std::chrono_literals;

// 1,000 rows with every storage class: NULL shells, BLOB session ids, invalid UTF-8 working
// directories, REAL end times.
constexpr const char* kFixture = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO history (command, shell, pid, session_id, cwd, start_time, hostname, exit_code, end_time, duration)
SELECT 'cmd ' || i,
       CASE i % 3 WHEN 0 THEN 'bash' WHEN 1 THEN 'zsh' ELSE NULL END,
       i * 7,
       CASE WHEN i % 10 = 0 THEN x'00ff10' ELSE 'sess-' || (i % 5) END,
       CASE WHEN i % 11 = 0 THEN CAST(x'2f746d70ff2f' AS TEXT) ELSE '/home/u/' || i END,
       1700000000 + i, 'host', i % 4,
       CASE WHEN i % 13 = 0 THEN 1.5 * i + 0.25 ELSE 1700000000 + i + 3 END,
       i % 17
FROM n;
)";

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening comes first because the rows below need the history table to exist. A failure here
    // is fatal, so the test body does not run without a database.
    ASSERT_TRUE(fresh_.open());
    sqlite3_cli(path_, kFixture);
  }
  // Takes the limit as an argument so that the time limit test need not wait for the default of
  // ten seconds.
  History history(std::chrono::milliseconds limit = kiv_settings::history::DEFAULT_TIME_LIMIT) {
    return History(*db_, limit);
  }
  std::expected<std::vector<Json>, Error> query(std::string_view sql, std::vector<Param> params = {}) {
    return history().query(sql, params);
  }

  // Declared first because the two references below bind to its members, which are initialised in
  // declaration order.
  kiv_settings::testing::MigratedDb fresh_;
  const std::filesystem::path& path_ = fresh_.path;
  // Dereferenced by history() without a check, so it relies on SetUp having opened the database.
  std::optional<Db>& db_ = fresh_.handle;
};

// The sqlite3 tool prints blobs as strings of their bytes and invalid UTF-8 as it stands; map
// our rows to that form to compare.
Json as_cli_prints(const Json& row) {
  Json out = Json::object();
  for (const auto& [k, v] : row.items()) {
    // Only a BLOB cell comes back as an array, so this test is enough to pick blobs out.
    if (v.is_array()) {
      std::string bytes;
      for (const auto& b : v) bytes += static_cast<char>(b.get<int>());
      // The tool's output goes through the same lossy conversion before parsing, so byte 255
      // becomes U+FFFD on both sides.
      out[k] = base::utf8::lossy(bytes);
    } else {
      out[k] = v;
    }
  }
  return out;
}

TEST_F(HistoryTest, RowsEqualTheCommandLineToolsJson) {
  // A fixed order is needed because the rows are compared by position.
  const std::string sql = "SELECT * FROM history ORDER BY id";
  auto rows = query(sql);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1000u);
  // The tool prints invalid UTF-8 unchanged, which the JSON parser would reject, so it is replaced
  // before parsing.
  auto cli = Json::parse(base::utf8::lossy(sqlite3_cli(path_, sql + ";", {"-json"})));
  ASSERT_EQ(cli.size(), 1000u);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ASSERT_EQ(as_cli_prints((*rows)[i]), cli[i]) << i;
  }
  // Kinds, not only values.
  const Json& r10 = (*rows)[9];
  // Row 10 is the first whose number divides by 10, so its session id is the blob x'00ff10'.
  EXPECT_EQ(r10["session_id"], Json::array({0, 255, 16}));
  EXPECT_TRUE(r10["exit_code"].is_number_integer());
  // Row 2 has remainder 2 when divided by 3, which the fixture maps to a NULL shell.
  EXPECT_TRUE((*rows)[1]["shell"].is_null());
  // Row 11 has the working directory with the stray byte ff, which comes back as one U+FFFD.
  EXPECT_EQ((*rows)[10]["cwd"], "/tmp\xEF\xBF\xBD/");
  // Row 13 has a REAL end time: 1.5 * 13 + 0.25 = 19.75.
  EXPECT_EQ((*rows)[12]["end_time"], Json(1.5 * 13 + 0.25));
}

TEST_F(HistoryTest, ColumnsParametersAndAliases) {
  // The fixture's exit code is the row number modulo 4, so among the first eight rows only 3 and 7
  // have exit code 3.
  auto rows = query("SELECT command, exit_code FROM history WHERE exit_code = ?1 AND id <= 8 ORDER BY id",
                    {Param(std::int64_t{3})});
  ASSERT_TRUE(rows);
  EXPECT_EQ(Json(*rows), Json::parse(R"([{"command": "cmd 3", "exit_code": 3}, {"command": "cmd 7", "exit_code": 3}])"));
  // No row has exit code 99; an empty result is a success with no rows, not an error.
  EXPECT_TRUE(query("SELECT command FROM history WHERE exit_code = ?1", {Param(std::int64_t{99})})->empty());
  EXPECT_EQ(Json(*query("SELECT 1 AS a, 2 AS a")), Json::parse(R"([{"a": 2}])"));
  // Binds text, blob, real and null in one statement, so a mix-up in parameter order or type would
  // show.
  EXPECT_EQ(Json(*query("SELECT ?1 AS t, ?2 AS b, ?3 AS r, ?4 AS n",
                        {Param(std::string("x")), Param(kiv_settings::sqlite::Blob{1, 2}), Param(0.5),
                         Param(kiv_settings::sqlite::Null{})})),
            Json::parse(R"([{"t": "x", "b": [1, 2], "r": 0.5, "n": null}])"));
}

// The JSON text written from the statement is the compact text of the rows `query` gives, for
// every storage class, odd names and values; a failure leaves the text it appends to as it was.
TEST_F(HistoryTest, JsonTextIsTheCompactFormOfTheRows) {
  struct Case {
    const char* sql;
    std::vector<Param> params;
  } cases[] = {
      {"SELECT * FROM history ORDER BY id", {}},  // the fixture: NULL, BLOB, invalid UTF-8, REAL
      {"SELECT * FROM history WHERE id < 0", {}},
      {"SELECT 1 AS b, 2 AS a, 3 AS b, 4 AS \"\", 5 AS \"q\"\"\\\", 6 AS \"\xC3\xA9\", 7 AS \"Z\"", {}},
      {"SELECT -9223372036854775808 AS min, 9223372036854775807 AS max, 0 AS zero, -1 AS neg", {}},
      {"SELECT 1e16 AS big, 1.5e-5 AS small, 0.1 AS tenth, -0.0 AS nz, 9e999 AS inf, -9e999 AS ninf, 100.0 AS h", {}},
      {"SELECT ?1 AS t, ?2 AS b, ?3 AS e, ?4 AS n", {Param(std::string("tab\t\"nl\n\x01\x1f\\ \xF0\x9F\x98\x80 \xC3")),
                                                  Param(kiv_settings::sqlite::Blob{0, 1, 127, 128, 255}),
                                                  Param(kiv_settings::sqlite::Blob{}), Param(kiv_settings::sqlite::Null{})}},
      {"SELECT '' AS empty, CAST(x'' AS TEXT) AS e2, x'' AS b2", {}},
  };
  for (const auto& c : cases) {
    auto rows = query(c.sql, c.params);
    ASSERT_TRUE(rows) << c.sql << ": " << rows.error().message();
    // Starts non-empty to show that query_json appends instead of overwriting.
    std::string text = "kept";
    auto written = history().query_json(c.sql, c.params, text);
    ASSERT_TRUE(written) << c.sql;
    // The expected text comes from query() itself, so this checks that the two agree; the values
    // are checked against the command-line tool above.
    EXPECT_EQ(text, "kept" + kiv_settings::json_text::write_compact(Json(*rows))) << c.sql;
  }
  std::string text = "kept";
  // The offset counts from the start of the statement: "SELECT " is 7 characters long, so nope
  // begins at 7.
  EXPECT_EQ(history().query_json("SELECT nope FROM history", {}, text).error().message(),
            "no such column: nope in SELECT nope FROM history at offset 7");
  EXPECT_EQ(text, "kept");
  auto denied = history().query_json("SELECT * FROM sqlite_schema", {}, text);
  ASSERT_FALSE(denied);
  // A refused statement must give the same message through either method.
  EXPECT_EQ(denied.error().message(), query("SELECT * FROM sqlite_schema").error().message());
  EXPECT_EQ(text, "kept");
}

TEST_F(HistoryTest, ErrorTexts) {
  struct Case {
    const char* sql;
    std::vector<Param> params;
    const char* message;
  } cases[] = {
      {"SELECT * FROM history WHERE exit_code = ?1", {}, "Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT * FROM history WHERE exit_code = ?1",
       {Param(std::int64_t{1}), Param(std::int64_t{2})},
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELEC 1", {}, "near \"SELEC\": syntax error in SELEC 1 at offset 0"},
      {"SELECT nope FROM history", {}, "no such column: nope in SELECT nope FROM history at offset 7"},
  };
  for (const auto& c : cases) {
    auto r = query(c.sql, c.params);
    ASSERT_FALSE(r) << c.sql;
    // The parameter count mismatch is found by run() rather than by SQLite, yet it is reported
    // under the same kind.
    EXPECT_EQ(r.error().kind(), Error::Kind::SqliteError);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(HistoryTest, OnlyReadsOfHistoryAreAllowed) {
  const char* denied[] = {
      "SELECT * FROM state",
      "SELECT * FROM auth_kv",
      "SELECT * FROM migrations",
      "SELECT * FROM sqlite_master",
      "SELECT * FROM pragma_table_info('history')",
      "SELECT h.command, s.value FROM history h JOIN state s",
      "SELECT command FROM history WHERE command IN (SELECT value FROM auth_kv)",
      "WITH t AS (SELECT * FROM state) SELECT count(*) FROM t",
      "SELECT count(*) FROM state",
      "SELECT count(*) FROM temp.sqlite_master",
      "SELECT count(*) FROM STATE",
      "SELECT count(*) FROM pragma_table_info('history')",
      "SELECT count(*) FROM sqlite_schema",
      "INSERT INTO history (command) VALUES ('x')",
      "UPDATE history SET command = 'x'",
      "DELETE FROM history",
      "DROP TABLE history",
      "CREATE TABLE z (a)",
      "ATTACH 'other.db' AS other",
      "PRAGMA table_info(history)",
      "PRAGMA query_only = OFF",
      "BEGIN",
  };
  for (const char* sql : denied) {
    auto r = query(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().kind(), Error::Kind::SqliteError) << sql;
    const auto& m = r.error().message();
    // SQLite has two wordings: a refused column read gives "access to ... is prohibited", other
    // refusals give "not authorized".
    EXPECT_TRUE(m == "not authorized" || (m.starts_with("access to ") && m.ends_with(" is prohibited"))) << sql << ": " << m;
  }
  EXPECT_EQ(Json(*query("SELECT count(*) FROM history")), Json::parse(R"j([{"count(*)": 1000}])j"));
  // Here count(*) reads a common table expression, whose name is not stored, so it has to be
  // allowed.
  EXPECT_EQ(Json(*query("WITH c AS (SELECT 1 UNION ALL SELECT 2) SELECT count(*) AS n FROM c")),
            Json::parse(R"([{"n": 2}])"));
  // Rows 4 and 8 are the ones below 10 with exit code 0.
  EXPECT_EQ(query("SELECT command FROM history WHERE id IN (SELECT id FROM history WHERE exit_code = 0) "
                  "AND id < 10")->size(),
            2u);
  // Needs recursion and a function call, which the authorizer has to allow along with plain
  // selects.
  EXPECT_EQ(Json(*query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) "
                        "SELECT upper('a') || x AS v FROM c")),
            Json::parse(R"([{"v": "A1"}, {"v": "A2"}, {"v": "A3"}])"));

  // Only the first statement runs.
  EXPECT_EQ(Json(*query("SELECT count(*) AS n FROM history; DELETE FROM history")), Json::parse(R"([{"n": 1000}])"));
  // Counted through the separate tool, so it shows that the DELETE after the semicolon did not
  // reach the file.
  EXPECT_EQ(sqlite3_cli(path_, "SELECT count(*) FROM history;"), "1000\n");

  // Every pooled connection is writable again and unfenced.
  for (int i = 0; i < 20; ++i) {
    // A connection left query-only would refuse this write, and one with the authorizer still set
    // would refuse the state table.
    ASSERT_TRUE(db_->set_state_value("k" + std::to_string(i), i));
    ASSERT_EQ(db_->get_value(kiv_settings::sqlite::Table::State, "k" + std::to_string(i)).value(), Json(i));
  }
  ASSERT_TRUE(db_->atomic_bool_or("flag", true));
}

TEST_F(HistoryTest, EndlessQueryStopsAtTheTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  // count(*) over an endless recursion never yields a row, so the limit has to strike inside a
  // single step.
  auto r = history(300ms).query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
                                {});
  ASSERT_FALSE(r);
  // Well above the 300 ms asked for, to allow for a slow machine, yet below the ten-second
  // default, so it shows that the given limit was the one used.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.error().message(), "interrupted: the query ran longer than 300 ms");
  // A write after the interruption shows that the database is still usable.
  EXPECT_TRUE(db_->set_state_value("after", 1));

  // Rows already written when the limit strikes are taken back.
  std::string text = "kept";
  // Unlike the count above, this yields rows without end, so text has been added by the time the
  // limit is reached.
  auto json = history(100ms).query_json("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
                                        {}, text);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(), "interrupted: the query ran longer than 100 ms");
  EXPECT_EQ(text, "kept");
}

}  // namespace
