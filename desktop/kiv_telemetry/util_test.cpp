/*
 * Checks the opt-out rule and the order of the client-id sources. Most cases hand the _inner
 * functions a fake environment and settings held in a map, with either a small state struct or a
 * migrated SQLite file behind them. Cases that need the real environment or the global database
 * run their own body again in a child process, which reports the id back to the parent for
 * comparison. The database cases write and read rows with the sqlite3 tool, so stored text is
 * checked independently of State.
 */
#include "kiv_telemetry/util.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/migrated_db.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_telemetry::util {
namespace {

using kiv_os_shim::env::Env;
using kiv_settings::Json;
using kiv_settings::settings::Settings;
using kiv_settings::sqlite::Db;
using kiv_settings::state::State;
using kiv_settings::testing::sqlite3_cli;
using test_support::TempDir;

TEST(OptOut, EnvironmentAndSettingTable) {
  struct Setting {
    std::string name;
    std::optional<Json> value;  // none: key missing
  };
  // The string "false" and the number 0 are near misses: only the JSON boolean counts as an
  // opt-out.
  const std::vector<Setting> settings = {
      {"true", Json(true)}, {"false", Json(false)}, {"\"false\"", Json("false")}, {"0", Json(0)}, {"missing", std::nullopt}};
  const std::vector<std::optional<std::string>> vars = {std::nullopt, "", "0"};
  for (const auto& var : vars) {
    for (const auto& s : settings) {
      SCOPED_TRACE("var " + var.value_or("<unset>") + ", setting " + s.name);
      std::map<std::string, std::string> env_vars;
      if (var) env_vars["TAVI_DISABLE_TELEMETRY"] = *var;
      kiv_settings::SettingsMap map;
      if (s.value) map["telemetry.enabled"] = *s.value;
      // With the variable unset, one setting of the five disables telemetry; with it set to "" or
      // "0", all five rows do. That makes 11 disabled combinations out of 15.
      const bool expected = var.has_value() || s.name == "false";
      EXPECT_EQ(telemetry_is_disabled_inner(Env::fake(env_vars), Settings::with_map(map)), expected);
    }
  }
}

// The global settings read from a file that cannot be parsed: telemetry stays on unless the
// variable is set.
TEST(OptOut, UnreadableSettingsLeaveTelemetryOn) {
  TempDir dir;
  test_support::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  // Declared after the directory and the variable, so it is destroyed before the variable is
  // restored and the directory goes away.
  kiv_settings::testing::ScopedGlobals globals;
  std::filesystem::create_directories(dir / "orvane-tavi");
  std::ofstream(dir / "orvane-tavi" / "settings.json") << "{ not json";
  // Makes sure the read itself fails. A missing key would be a successful read holding an empty
  // optional, and the next two checks would then say nothing about read errors.
  ASSERT_FALSE(Settings().get_value("telemetry.enabled"));
  EXPECT_FALSE(telemetry_is_disabled_inner(Env::fake(), Settings()));
  EXPECT_TRUE(telemetry_is_disabled_inner(Env::fake({{"TAVI_DISABLE_TELEMETRY", ""}}), Settings()));
}

// Counts every access; holds nothing.
struct CountingState {
  // Mutable because get_client_id_inner takes the state by const reference, and the ClientIdState
  // concept requires both calls to work on a const object.
  mutable int reads = 0, writes = 0;
  std::expected<std::optional<std::string>, kiv_settings::Error> get_string(std::string_view) const {
    ++reads;
    return std::nullopt;
  }
  std::expected<void, kiv_settings::Error> set_value(std::string_view, const Json&) const {
    ++writes;
    return {};
  }
};

// The first call also supplies a valid id in the environment, which shows that the opt-out is
// decided before any id source is looked at; the second opts out through the setting instead.
TEST(ClientId, DisabledIsTheFixedIdWithoutStateAccess) {
  CountingState state;
  EXPECT_EQ(get_client_id_inner(Env::fake({{"TAVI_DISABLE_TELEMETRY", "1"},
                                           {"TAVI_TELEMETRY_CLIENT_ID", "ffffffff-0000-4000-8000-000000000000"}}),
                                state, Settings::with_map({})),
            DISABLED_CLIENT_ID);
  EXPECT_EQ(get_client_id_inner(Env::fake(), state, Settings::with_map({{"telemetry.enabled", false}})).to_string(),
            "11111111-1111-1111-1111-111111111111");
  // Neither counter can go below zero, so a zero sum means no read and no write in either call.
  EXPECT_EQ(state.reads + state.writes, 0);
}

// Holds one stored id.
struct OneIdState {
  std::string id;
  std::expected<std::optional<std::string>, kiv_settings::Error> get_string(std::string_view) const { return id; }
  std::expected<void, kiv_settings::Error> set_value(std::string_view, const Json&) const { return {}; }
};

// A variable that is not valid Unicode is skipped, in the real environment.
TEST(ClientId, NonUnicodeVariableIsSkipped) {
  // This branch runs in the child started below, where Env::real() sees the malformed variable.
  // The state's id ends in ff and the variable's text in ab, so the reported id tells which source
  // was used.
  if (test_support::in_child()) {
    OneIdState state{"0b1c2d3e-0000-4000-8000-0000000000ff"};
    test_support::child_report("id", get_client_id_inner(Env::real(), state, Settings::with_map({})).to_string());
    return;
  }
  // The literal is split after \xff because a hex escape takes in every hex digit that follows it,
  // and the zeros would otherwise become part of the escape.
  auto r = test_support::run_current_test_in_child({{"TAVI_TELEMETRY_CLIENT_ID", "0b1c2d3e-0000-4000-8000-\xff" "0000000ab"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["id"], "0b1c2d3e-0000-4000-8000-0000000000ff");
}

// A real database file, inspected and seeded with the sqlite3 tool.
class ClientIdDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fresh_.open());
    // Reached only when the database opened, since a failed ASSERT_TRUE returns from SetUp.
    state_.emplace(fresh_.db());
  }
  // State values are kept as JSON text, so a stored id comes back in double quotes with the tool's
  // newline after it; an empty result means there is no row.
  std::string stored() { return sqlite3_cli(path_, "SELECT value FROM state WHERE key = 'telemetryClientId';"); }
  // The argument is pasted in as an SQL literal, so callers supply the single quotes themselves:
  // '42' stores the JSON number 42.
  void store(const std::string& sql_value) {
    sqlite3_cli(path_, "INSERT OR REPLACE INTO state VALUES ('telemetryClientId', " + sql_value + ");");
  }
  base::Uuid id(std::map<std::string, std::string> env = {}, kiv_settings::SettingsMap settings = {}) {
    return get_client_id_inner(Env::fake(std::move(env)), *state_, Settings::with_map(std::move(settings)));
  }

  kiv_settings::testing::MigratedDb fresh_;
  // Bound to a member of fresh_, so it has to stay declared after it. state_ comes last and is
  // therefore destroyed before the database it was made from.
  const std::filesystem::path& path_ = fresh_.path;
  std::optional<State> state_;
};

TEST_F(ClientIdDb, SourcesInOrder) {
  // The environment's id, in lower case; the state is not touched.
  EXPECT_EQ(id({{"TAVI_TELEMETRY_CLIENT_ID", "ABCDEF01-2345-4678-9ABC-DEF012345678"}}).to_string(),
            "abcdef01-2345-4678-9abc-def012345678");
  EXPECT_EQ(stored(), "");

  // Stored forms accepted as they are and not rewritten.
  struct Row {
    std::string stored, expected;
  };
  for (const auto& [text, expected] : {Row{"{0b1c2d3e-0000-4000-8000-0000000000aa}", "0b1c2d3e-0000-4000-8000-0000000000aa"},
                                       Row{"urn:uuid:0b1c2d3e-0000-4000-8000-0000000000bb", "0b1c2d3e-0000-4000-8000-0000000000bb"},
                                       Row{"0B1C2D3E0000400080000000000000CC", "0b1c2d3e-0000-4000-8000-0000000000cc"}}) {
    store("'\"" + text + "\"'");
    // The unparsable variable is passed in each round, so the lookup has to fall through from the
    // environment to the state.
    EXPECT_EQ(id({{"TAVI_TELEMETRY_CLIENT_ID", "not a uuid"}}).to_string(), expected) << text;
    EXPECT_EQ(stored(), "\"" + text + "\"\n");
  }

  // A leading space or a non-string value is no id: the old settings id is copied to the state,
  // and the settings keep theirs.
  const kiv_settings::SettingsMap old = {{"telemetryClientId", "0B1C2D3E-0000-4000-8000-0000000000DD"}};
  for (const std::string bad : {"'\" 0b1c2d3e-0000-4000-8000-0000000000aa\"'", "'42'"}) {
    // Put back in each round, because the call below replaces the bad value with the settings id.
    store(bad);
    EXPECT_EQ(id({}, old).to_string(), "0b1c2d3e-0000-4000-8000-0000000000dd") << bad;
    EXPECT_EQ(stored(), "\"0b1c2d3e-0000-4000-8000-0000000000dd\"\n");
  }
  EXPECT_EQ(old_client_id_inner(Settings::with_map(old))->to_string(), "0b1c2d3e-0000-4000-8000-0000000000dd");
  // A number under the key is not a string, so no id comes from it.
  EXPECT_EQ(old_client_id_inner(Settings::with_map({{"telemetryClientId", 7}})), std::nullopt);
}

TEST_F(ClientIdDb, NewIdIsStoredOnce) {
  const auto first = id();
  EXPECT_EQ(first.version(), 4);
  // The top two bits of byte 8 hold the UUID variant and must be 10: a byte of 0xa3, for example,
  // masks to 0x80.
  EXPECT_EQ((first.bytes()[8] & 0xc0), 0x80);
  EXPECT_EQ(stored(), "\"" + first.to_string() + "\"\n");
  // A second random id would differ from the first, so equality shows that this one was read back
  // from the state.
  EXPECT_EQ(id(), first);
}

// The global database of a data directory: a second process gets the id the first stored.
TEST(ClientIdGlobal, SecondProcessGetsTheStoredId) {
  // Both children take this branch, and the data directory is all they share.
  if (test_support::in_child()) {
    test_support::child_report("id", get_client_id().to_string());
    return;
  }
  TempDir dir;
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", dir.path().string()}, {"HOME", dir.path().string()}};
  auto first = test_support::run_current_test_in_child(env);
  ASSERT_EQ(first.status, 0) << first.output;
  auto second = test_support::run_current_test_in_child(env);
  ASSERT_EQ(second.status, 0) << second.output;
  // Without this check, two empty reports would compare equal below.
  ASSERT_TRUE(base::Uuid::parse(first.values["id"]).has_value()) << first.values["id"];
  // If telemetry were off, both children would report the disabled id and match without anything
  // having been stored.
  EXPECT_NE(first.values["id"], DISABLED_CLIENT_ID.to_string());
  EXPECT_EQ(second.values["id"], first.values["id"]);
}

TEST_F(ClientIdDb, FailedStoreIsLoggedAndTheIdStillUsed) {
  // Every write of the state table fails inside SQLite (a file mode would not stop root).
  sqlite3_cli(path_, "CREATE TRIGGER read_only BEFORE INSERT ON state BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
  base::log::ScopedCapture logs;
  // The state has no row yet, so the id comes from the settings and the insert that should copy it
  // hits the trigger.
  const auto got = id({}, {{"telemetryClientId", "0b1c2d3e-0000-4000-8000-0000000000ee"}});
  EXPECT_EQ(got.to_string(), "0b1c2d3e-0000-4000-8000-0000000000ee");
  bool found = false;
  for (const auto& r : logs.records()) {
    if (r.message == "Failed to set client id in state") {
      found = true;
      EXPECT_EQ(r.target, "kiv_telemetry::util");
      EXPECT_EQ(r.level, base::log::Level::Error);
      // Checks that the database's error text reaches the log record, without fixing its wording.
      EXPECT_FALSE(r.field("err").empty());
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kiv_telemetry::util
