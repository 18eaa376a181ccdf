// The profile and customization requests against the python3 fake completion service on
// loopback endpoints, with a private data directory read back with the sqlite3 tool.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_api_client/clients/client.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_desktop_api/requests/profile.hpp"
#include "kiv_desktop_api/requests/sayloom.hpp"
#include "kiv_nxr_common/testdata/shared_client.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "kiv_telemetry/lib.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop_api::requests {
namespace {

using nlohmann::json;
using orvn_sayloom_client::testdata::FakeService;

constexpr const char* kProfilesTarget = "OrvaneSayloomService.ListAvailableProfiles";
constexpr const char* kCustomizationsTarget = "OrvaneSayloomService.ListAvailableCustomizations";

json ok(json body) { return json{{"status", 200}, {"json", std::move(body)}}; }
json failed() { return json{{"status", 400}, {"json", {{"__type", "ValidationException"}, {"message", "no"}}}}; }
json profiles_page(std::vector<std::pair<std::string, std::string>> profiles, std::optional<std::string> next) {
  json list = json::array();
  for (auto& [qel, name] : profiles) list.push_back({{"qel", qel}, {"profileName", name}});
  json page{{"profiles", list}};
  if (next) page["nextToken"] = *next;
  return ok(std::move(page));
}

std::shared_ptr<const nxr_trelk_runtime_api::client::identity::ResolveIdentity> static_token() {
  using namespace nxr_trelk_runtime_api::client::identity;
  return std::make_shared<const nxr_runtime::testdata::FixedIdentity>(Identity(http::Token("tok", std::nullopt), std::nullopt));
}

std::vector<std::pair<std::string, std::string>> profiles_of(const RequestResult& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : r->list_available_profiles_response().profiles()) out.emplace_back(p.qel(), p.profile_name());
  return out;
}

::kiv::SetProfileRequest set_request(std::optional<std::pair<std::string, std::string>> profile) {
  ::kiv::SetProfileRequest r;
  if (profile) {
    r.mutable_profile()->set_qel(profile->first);
    r.mutable_profile()->set_profile_name(profile->second);
  }
  return r;
}

// A private data directory, no proxies, the static log-in token.
class ProfileRequests : public ::testing::Test {
 protected:
  // "source=.. region=.. result=.. sso=.." of each profile-selection metric posted so far, once
  // the sends so far are done.
  static std::vector<std::string> selections(const kiv_telemetry::testdata::TelemetryFakes& fakes) {
    std::vector<std::string> out;
    for (auto p : fakes.wait_for_posts(0)) {
      EXPECT_EQ(p.name, "orvanetavi_didSelectProfile");
      out.push_back("source=" + p.metadata["source"] + " region=" + p.metadata["orvaneTaviProfileRegion"] +
                    " result=" + p.metadata["result"] + " sso=" + p.metadata["ssoRegion"]);
    }
    return out;
  }
  std::filesystem::path db() const { return dir_.path() / "orvane-tavi" / "data.sqlite3"; }
  void settings(const json& content) {
    std::filesystem::create_directories(dir_.path() / "orvane-tavi");
    std::ofstream(dir_.path() / "orvane-tavi" / "settings.json", std::ios::trunc) << content.dump();
  }
  // The state row as the sqlite3 tool reads it ("" when there is none).
  std::string row(const std::string& key) const {
    std::string out = kiv_settings::testing::sqlite3_cli(db(), "SELECT value FROM state WHERE key = '" + key + "';");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  test_support::ScopedEnv home_{"HOME", dir_.path().string()};  // no shared config files
  kiv_settings::testing::ScopedGlobals globals_;
  kiv_nxr_common::testdata::NoProxies no_proxies_;
  kiv_api_client::clients::client::testing::ScopedBearerResolver token_{static_token()};
};

TEST_F(ProfileRequests, ListsBothRowsInOrderSkippingAFailingOne) {
  enum class Row { Fails, ThreePages, OnePage };
  auto service = [](Row kind, const std::string& prefix) {
    switch (kind) {
      case Row::Fails: return json{{kProfilesTarget, json::array({failed()})}};
      case Row::ThreePages:
        return json{{kProfilesTarget, json::array({profiles_page({{prefix + "1", "one"}, {prefix + "2", "two"}}, "t1"),
                                                   profiles_page({{prefix + "3", "three"}}, "t2"),
                                                   profiles_page({{prefix + "4", "four"}}, std::nullopt)})}};
      case Row::OnePage: return json{{kProfilesTarget, json::array({profiles_page({{prefix + "1", "one"}}, std::nullopt)})}};
    }
    return json();
  };
  using List = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Row first;
    Row second;
    List expected;
    std::size_t error_lines;
  };
  const Case cases[] = {
      {Row::Fails, Row::ThreePages, {{"b1", "one"}, {"b2", "two"}, {"b3", "three"}, {"b4", "four"}}, 1},
      {Row::Fails, Row::Fails, {}, 2},
      {Row::OnePage, Row::ThreePages, {{"a1", "one"}, {"b1", "one"}, {"b2", "two"}, {"b3", "three"}, {"b4", "four"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    FakeService first(service(c.first, "a"));
    FakeService second(service(c.second, "b"));
    // A settings endpoint changes nothing: both rows are asked.
    settings(json{{"api.sayloom.service", {{"endpoint", first.url()}, {"region", "us-east-1"}}}});
    const std::string first_url = first.url(), second_url = second.url() + "/";
    const kiv_api_client::endpoints::EndpointRow rows[] = {{first_url, "us-east-1"}, {second_url, "eu-central-1"}};
    kiv_api_client::endpoints::testing::ScopedEndpoints table(rows);
    test_support::PlainLogCapture log;
    auto r = base::block_on(profile::list_available_profiles({}));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_list_available_profiles_response()) << r->DebugString();
    EXPECT_EQ(profiles_of(r), c.expected);
    std::size_t lines = 0;
    const std::string text = log.text();
    for (auto at = text.find("Failed to list profiles from endpoint "); at != std::string::npos;
         at = text.find("Failed to list profiles from endpoint ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.error_lines) << text;
    // Each page after the first asked for the token the previous one gave.
    if (c.second == Row::ThreePages) {
      auto sent = second.requests();
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(json::parse(sent[1]["body"].get<std::string>()), (json{{"nextToken", "t1"}}));
      EXPECT_EQ(json::parse(sent[2]["body"].get<std::string>()), (json{{"nextToken", "t2"}}));
    }
  }
}

TEST_F(ProfileRequests, SetProfileStoresItForgetsTheCustomizationAndReportsTheRegion) {
  REQUIRE_OWN_PROCESS();  // the process-wide telemetry client goes to these fakes
  kiv_telemetry::testdata::TelemetryFakes fakes;
  struct Case {
    std::optional<std::pair<std::string, std::string>> profile;
    std::optional<std::string> sso_region;
    std::string reply;                   // "success" or the error
    std::vector<std::string> events;     // the selections it reports
  };
  const auto event = [](std::string region, std::string result, std::optional<std::string> sso) {
    return "source=Auth region=" + region + " result=" + result + " sso=" + sso.value_or("");
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Profile was not provided.", {event("not-set", "Failed", std::nullopt)}},
      {std::nullopt, "eu-west-1", "Profile was not provided.", {event("not-set", "Failed", "eu-west-1")}},
      {std::pair{"qel:orv:sayloom:eu-central-1:123:profile/x", "Work"}, "us-west-2", "success",
       {event("eu-central-1", "Succeeded", "us-west-2")}},
      {std::pair{"qel:orv:sayloom:ap-south-1", "Four"}, std::nullopt, "success", {event("ap-south-1", "Succeeded", std::nullopt)}},
      {std::pair{"qel:orv:sayloom", "Two colons"}, "us-west-2", "success", {}},
  };
  std::vector<std::string> reported;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile->first : "(none)");
    ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", json{{"qel", "before"}, {"profile_name", "b"}}));
    ASSERT_TRUE(kiv_settings::state::set_value("api.selectedCustomization", json{{"qel", "c"}}));
    if (c.sso_region) {
      ASSERT_TRUE(kiv_settings::state::set_value("auth.vendrix.region", *c.sso_region));
    } else {
      ASSERT_TRUE(kiv_settings::state::remove_value("auth.vendrix.region"));
    }
    auto r = base::block_on(profile::set_profile(set_request(c.profile)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_error() ? r->error() : (r->success() ? "success" : "?"), c.reply);
    reported.insert(reported.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(selections(fakes), reported);
    if (c.profile) {
      const json stored{{"profile_name", c.profile->second}, {"qel", c.profile->first}};
      EXPECT_EQ(row("api.sayloom.profile"), stored.dump());
      EXPECT_EQ(row("api.selectedCustomization"), "");
    } else {
      // Nothing stored, nothing forgotten.
      EXPECT_EQ(row("api.sayloom.profile"), R"({"profile_name":"b","qel":"before"})");
      EXPECT_EQ(row("api.selectedCustomization"), R"({"qel":"c"})");
    }
  }
}

TEST_F(ProfileRequests, AFailedWriteAnswersItsErrorAndChangesNothingElse) {
  REQUIRE_OWN_PROCESS();  // the process-wide telemetry client goes to these fakes
  kiv_telemetry::testdata::TelemetryFakes fakes;
  ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", json{{"qel", "before"}, {"profile_name", "b"}}));
  ASSERT_TRUE(kiv_settings::state::set_value("api.selectedCustomization", json{{"qel", "c"}}));
  kiv_settings::testing::sqlite3_cli(db(), "CREATE TRIGGER refuse BEFORE INSERT ON state WHEN NEW.key = 'api.sayloom.profile' "
                                           "BEGIN SELECT RAISE(ABORT, 'profile writes refused'); END;");
  auto r = base::block_on(profile::set_profile(set_request(std::pair{"qel:orv:sayloom:eu-central-1:1:profile/x", "X"})));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_error());
  EXPECT_NE(r->error().find("profile writes refused"), std::string::npos) << r->error();
  EXPECT_EQ(selections(fakes), std::vector<std::string>{});
  EXPECT_EQ(row("api.sayloom.profile"), R"({"profile_name":"b","qel":"before"})");
  EXPECT_EQ(row("api.selectedCustomization"), R"({"qel":"c"})");
}

TEST_F(ProfileRequests, CustomizationsAreListedForTheProfileSetLast) {
  FakeService fake(json{{kCustomizationsTarget,
                         json::array({ok({{"customizations", json::array({{{"qel", "c1"}, {"name", "One"}, {"description", "first"}}})},
                                          {"nextToken", "n"}}),
                                      ok({{"customizations", json::array({{{"qel", "c2"}}})}}), failed()})}});
  settings(json{{"api.sayloom.service", {{"endpoint", fake.url()}, {"region", "us-east-1"}}}});
  auto set = base::block_on(profile::set_profile(set_request(std::pair{"qel:orv:sayloom:us-east-1:1:profile/new", "New"})));
  ASSERT_TRUE(set && set->success());

  auto r = base::block_on(sayloom::list_customization({}));
  ASSERT_TRUE(r) << r.error().message();
  const auto& list = r->sayloom_list_customization_response().customizations();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].qel(), "c1");
  EXPECT_EQ(list[0].name(), "One");
  EXPECT_EQ(list[0].description(), "first");
  EXPECT_EQ(list[1].qel(), "c2");
  EXPECT_FALSE(list[1].has_name());
  EXPECT_FALSE(list[1].has_description());
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(json::parse(request["body"].get<std::string>()).value("profileQel", ""), "qel:orv:sayloom:us-east-1:1:profile/new");
  }

  // The next listing meets the failing page: nothing partial comes back.
  auto failing = base::block_on(sayloom::list_customization({}));
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().message().starts_with("list_customizations failed: ListAvailableCustomizations(ServiceError("))
      << failing.error().message();
}

}  // namespace
}  // namespace kiv_desktop_api::requests
