/*
 * Tests which source decides the page URL of each window and which origins count as the program's
 * own. Each case feeds a map-backed setting reader, environment variables or both through the
 * public functions. Log output is captured where a bad value should be reported. The fixture
 * clears both variables around each case, because the environment is shared by the whole process.
 */
#include "kiv_desktop/webview/page_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "base/log.hpp"
#include "kiv_desktop/webview/autocomplete.hpp"
#include "kiv_desktop/webview/dashboard.hpp"

namespace kiv_desktop::webview {
namespace {

SettingReader settings(std::map<std::string, std::string> values) {
  // The map is moved into the closure, so the reader owns its values and can be copied and called
  // after this function has returned.
  return [values = std::move(values)](std::string_view key) -> std::optional<std::string> {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class PageUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables set in the shell that runs the tests would otherwise win over the settings given
    // here.
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(PageUrl, DefaultsToThePageResources) {
  EXPECT_EQ(dashboard::url(settings({})).href(), "tavicliresource://localhost");
  EXPECT_EQ(autocomplete::url(settings({})).href(), "tavicliresource://localhost");
  // Compares addresses, not values: both calls must return the same object.
  EXPECT_EQ(&autocomplete::RESOURCE_URL(), &autocomplete::RESOURCE_URL());
}

TEST_F(PageUrl, EnvironmentWinsOverTheSetting) {
  setenv("DASHBOARD_URL", "http://localhost:3000/", 1);
  auto s = settings({{"developer.dashboard.host", "http://localhost:4000/"},
                     {"developer.autocomplete.host", "http://localhost:5000/"}});
  EXPECT_EQ(dashboard::url(s).href(), "http://localhost:3000/");
  // The dashboard's variable must not reach the other window, which still takes its own setting.
  EXPECT_EQ(autocomplete::url(s).href(), "http://localhost:5000/");
}

TEST_F(PageUrl, UnparsableSettingIsLoggedAndTheDefaultUsed) {
  base::log::ScopedCapture capture;
  // The bracket opens an IPv6 host that is not closed, so parsing fails.
  auto s = settings({{"developer.autocomplete.host", "http://[bad"}});
  EXPECT_EQ(autocomplete::url(s).href(), "tavicliresource://localhost");
  auto records = capture.records();
  auto it = std::find_if(records.begin(), records.end(),
                         [](auto& r) { return r.message == "Failed to parse developer.autocomplete.host"; });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->target, "kiv_desktop::webview::autocomplete");
  EXPECT_EQ(it->level, base::log::Level::Error);
  EXPECT_FALSE(it->field("err").empty());
}

TEST_F(PageUrl, EnvironmentThatIsNoUrlFallsBack) {
  base::log::ScopedCapture capture;
  setenv("DASHBOARD_URL", "not a url", 1);
  // The setting is tried next, ahead of the default.
  EXPECT_EQ(dashboard::url(settings({{"developer.dashboard.host", "http://localhost:4000/"}})).href(),
            "http://localhost:4000/");
  EXPECT_TRUE(capture.contains("Failed to parse DASHBOARD_URL"));
  setenv("DASHBOARD_URL", "\xff\xfe", 1);  // not UTF-8: ignored
  EXPECT_EQ(dashboard::url(settings({})).href(), "tavicliresource://localhost");
}

TEST_F(PageUrl, ProgramOriginsAreTheResourcesAndTheDeveloperPages) {
  auto none = settings({});
  EXPECT_TRUE(is_program_origin("tavicliresource://localhost", none));
  EXPECT_FALSE(is_program_origin("http://localhost:3000", none));
  EXPECT_FALSE(is_program_origin("null", none));
  EXPECT_FALSE(is_program_origin("*", none));
  auto dev = settings({{"developer.dashboard.host", "http://localhost:3000/app"}});
  EXPECT_TRUE(is_program_origin("http://localhost:3000", dev));
  EXPECT_FALSE(is_program_origin("http://localhost:3001", dev));
  // The reader passed below is empty, so this origin can come from the environment alone; its path
  // "/x" is dropped.
  setenv("AUTOCOMPLETE_URL", "https://dev.local:8443/x", 1);
  EXPECT_TRUE(is_program_origin("https://dev.local:8443", none));
}

}  // namespace
}  // namespace kiv_desktop::webview
