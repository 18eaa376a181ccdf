// The settings, local-state and history requests on the process-wide stores, which live in a
// data directory of this test program's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop_api/requests/history.hpp"
#include "kiv_desktop_api/requests/settings.hpp"
#include "kiv_desktop_api/requests/state.hpp"
#include "kiv_desktop_api/util.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop_api::requests {
namespace {

// The data directory of the whole program: the database is opened once per process. A child
// process of a test keeps the environment its parent gave it.
class DataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    if (test_support::in_child()) return;
    dir_.emplace();
    env_.emplace("XDG_DATA_HOME", dir_->path().string());
  }
  void TearDown() override {
    env_.reset();
    dir_.reset();
  }
  static std::filesystem::path data_dir() { return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "orvane-tavi"; }

 private:
  std::optional<test_support::TempDir> dir_;
  std::optional<test_support::ScopedEnv> env_;
};
[[maybe_unused]] auto* const data_home = ::testing::AddGlobalTestEnvironment(new DataHome);

// The reply's JSON text, or its error.
std::string text_of(const RequestResult& r) {
  if (!r) return "E:" + r.error().message();
  if (r->has_error()) return "E:" + r->error();
  if (r->has_get_settings_property_response()) return r->get_settings_property_response().json_blob();
  if (r->has_get_local_state_response()) return r->get_local_state_response().json_blob();
  if (r->has_history_query_response()) return r->history_query_response().json_array();
  return r->success() ? "success" : "?";
}

template <class Get, class Update>
struct Twin {
  RequestResult (*get)(Get);
  RequestResult (*update)(Update);
  std::string read(std::optional<std::string> key) {
    Get r;
    if (key) r.set_key(*key);
    return text_of(get(std::move(r)));
  }
  std::string write(std::optional<std::string> key, std::optional<std::string> value) {
    Update r;
    if (key) r.set_key(*key);
    if (value) r.set_value(*value);
    return text_of(update(std::move(r)));
  }
};
Twin<::kiv::GetSettingsPropertyRequest, ::kiv::UpdateSettingsPropertyRequest> settings_twin{settings::get, settings::update};
Twin<::kiv::GetLocalStateRequest, ::kiv::UpdateLocalStateRequest> state_twin{state::get, state::update};

TEST(ValueRule, ParseElseString) {
  const std::pair<std::string, std::string> cases[] = {
      {"true", "true"},   {"12", "12"},       {R"("x")", R"("x")"}, {"hello", R"("hello")"},
      {"", R"("")"},      {" 12 ", "12"},     {"12 x", R"("12 x")"}, {"[1,", R"("[1,")"},
      {"1e400", R"("1e400")"}, {"[1e400]", R"("[1e400]")"}, {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::to_json_text(util::value_from_text(in)), out) << in;
}

template <class T>
void twin_rules(T& twin) {
  EXPECT_EQ(twin.write(std::nullopt, "1"), "E:No key provided with request");
  EXPECT_EQ(twin.read("twin.k"), "E:No value for key 'twin.k'");
  EXPECT_EQ(twin.write("twin.k", "true"), "success");
  EXPECT_EQ(twin.read("twin.k"), "true");
  EXPECT_EQ(twin.write("twin.k", "hello"), "success");
  EXPECT_EQ(twin.read("twin.k"), R"("hello")");
  EXPECT_EQ(twin.write("twin.nested", R"({"z":{"b":1,"a":"ü"},"a":null})"), "success");
  EXPECT_EQ(twin.write("twin.k", std::nullopt), "success");
  EXPECT_EQ(twin.write("twin.k", std::nullopt), "success");  // twice
  EXPECT_EQ(twin.read("twin.k"), "E:No value for key 'twin.k'");
  auto all = twin.read(std::nullopt);
  EXPECT_NE(all.find(R"("twin.nested":{"a":null,"z":{"a":"ü","b":1}})"), std::string::npos) << all;
  EXPECT_EQ(all.find(' '), std::string::npos);
  EXPECT_EQ(twin.write("twin.nested", std::nullopt), "success");
}

TEST(SettingsRequests, ReadsAndUpdates) {
  twin_rules(settings_twin);
  // Written through to the settings file, which another program reads back.
  EXPECT_EQ(settings_twin.write("app.theme", "dark"), "success");
  auto file = DataHome::data_dir() / "settings.json";
  base::process::Command py("/usr/bin/python3");
  py.args({"-c", "import json,sys; print(json.load(open(sys.argv[1]))['app.theme'])", file.string()});
  auto out = base::process::output_blocking(std::move(py));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "dark\n");
  EXPECT_EQ(settings_twin.write("app.theme", std::nullopt), "success");
}

TEST(StateRequests, ReadsAndUpdates) {
  twin_rules(state_twin);
  ASSERT_TRUE(kiv_settings::state::set_value("desktop.completedOnboarding", true));
  EXPECT_EQ(state_twin.read("desktop.completedOnboarding"), "true");
  ASSERT_TRUE(kiv_settings::state::remove_value("desktop.completedOnboarding"));
}

// History on the program's database, filled by the sqlite3 tool.
class HistoryRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first use opens and migrates the database.
    ASSERT_TRUE(kiv_settings::state::all());
    kiv_settings::testing::sqlite3_cli(DataHome::data_dir() / "data.sqlite3",
                                       "DELETE FROM history; INSERT INTO history (command, pid, session_id, end_time) "
                                       "VALUES ('ls', -5, x'00ff', 1e999), ('cd', 3, 'ü', 2.5);"
                                       "INSERT OR REPLACE INTO auth_kv (key, value) VALUES ('secret', 'x');");
  }
  std::string query(std::string sql, std::vector<::kiv::HistoryQueryRequest::Param> params = {}) {
    ::kiv::HistoryQueryRequest r;
    r.set_query(std::move(sql));
    for (auto& p : params) *r.add_params() = std::move(p);
    return text_of(base::block_on(history::query(std::move(r))));
  }
  static ::kiv::HistoryQueryRequest::Param integer(std::int64_t v) {
    ::kiv::HistoryQueryRequest::Param p;
    p.set_integer(v);
    return p;
  }
};

TEST_F(HistoryRequests, RowsParametersAndRefusals) {
  EXPECT_EQ(query("SELECT command, pid, session_id, end_time FROM history ORDER BY pid"),
            R"([{"command":"ls","end_time":null,"pid":-5,"session_id":[0,255]},)"
            R"({"command":"cd","end_time":2.5,"pid":3,"session_id":"ü"}])");
  EXPECT_EQ(query("SELECT command AS a, pid AS a FROM history WHERE pid = ?", {integer(3)}), R"([{"a":3}])");
  EXPECT_EQ(query("SELECT * FROM history WHERE pid = ?", {integer(99)}), "[]");

  ::kiv::HistoryQueryRequest::Param empty, null;
  null.mutable_null();
  EXPECT_EQ(query("SELECT ?, ?, ?", {null, integer(1), empty}), "E:History query parameter 2 is missing type");
  auto too_few = query("SELECT * FROM history WHERE pid = ? AND command = ?", {integer(3)});
  EXPECT_EQ(too_few.rfind("E:Failed querying history: ", 0), 0u) << too_few;
  // Only the first statement runs.
  EXPECT_EQ(query("SELECT 1 AS one; DELETE FROM history", {}), R"([{"one":1}])");
  EXPECT_EQ(query("SELECT count(*) AS n FROM history"), R"([{"n":2}])");
  auto denied = query("SELECT * FROM auth_kv");
  EXPECT_EQ(denied.rfind("E:Failed querying history: ", 0), 0u) << denied;
}

}  // namespace
}  // namespace kiv_desktop_api::requests
