// The update requests against a loopback release server. The release URL is decided once per
// process, so each check runs in a child process of its own.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "base/runtime.hpp"
#include "kiv_desktop_api/requests/update.hpp"
#include "kiv_util/constants.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

// The release server of the updater's own tests.
#pragma push_macro("KIV_TESTDATA_DIR")
#undef KIV_TESTDATA_DIR
#define KIV_TESTDATA_DIR KIV_SOURCE_DIR "/desktop/kiv_install/testdata"
#include "kiv_install/testdata/release_server.hpp"
#pragma pop_macro("KIV_TESTDATA_DIR")

namespace kiv_desktop_api::requests {
namespace {

// An index offering `version` for this build (an x86_64 AppImage), with `rollout`.
std::string index_offering(std::string_view version, std::string_view rollout) {
  return fmt::format(R"({{"supported": [{{"architecture": "x86_64", "variant": "full",
      "targetTriple": "x86_64-unknown-linux-gnu", "fileType": "appImage"}}],
    "versions": [{{"version": "{}", "rollout": {}, "packages": [{{"architecture": "x86_64", "variant": "full",
      "targetTriple": "x86_64-unknown-linux-gnu", "fileType": "appImage", "download": "pkg/new.AppImage",
      "sha256": "{}", "size": 1}}]}}]}})",
                     version, rollout, std::string(64, '0'));
}

// The environment of a child that runs as an AppImage against `release_url`.
std::map<std::string, std::string> updater_env(const test_support::TempDir& dir, const std::string& release_url) {
  return {{"HOME", dir.path().string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"APPIMAGE", (dir / "Tavi.AppImage").string()},
          {"TAVI_DESKTOP_RELEASE_URL", release_url},
          {"TAVI_BUNDLE_METADATA_PATH", (dir / "metadata.json").string()}};
}

std::string check_text() {
  auto r = base::block_on(update::check_for_updates({}));
  if (!r) return "E:" + r.error().message();
  if (!r->has_check_for_updates_response()) return "?";
  const auto& c = r->check_for_updates_response();
  return fmt::format("{}/{}", c.has_is_update_available() ? (c.is_update_available() ? "true" : "false") : "-",
                     c.has_version() ? c.version() : "-");
}

TEST(CheckForUpdates, TheRolloutNeverHidesARelease) {
  if (test_support::in_child()) return test_support::child_report("check", check_text());
  struct Case {
    const char* name;
    std::string index;  // empty: no index at all
    std::string want;
  };
  const auto now = static_cast<long long>(std::time(nullptr));
  const Case cases[] = {
      // Started a second ago, ends in thirty years: withheld from nearly every machine.
      {"withheld by the rollout", index_offering("99.0.0", fmt::format(R"({{"start": {}, "end": {}}})", now - 1,
                                                                       now + 30LL * 365 * 86400)),
       "true/99.0.0"},
      {"none newer", index_offering(kiv_util::constants::APP_VERSION, "null"), "false/-"},
      {"no index", "", "E:Failed to check for updates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kiv_install::testing::ReleaseServer server;
    test_support::TempDir dir;
    if (!c.index.empty()) server.put("index.json", c.index);
    auto r = test_support::run_current_test_in_child(updater_env(dir, server.url()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.values["check"].starts_with(c.want)) << r.values["check"];
  }
}

TEST(UpdateApplication, AbsentFlagsCountAsTrue) {
  struct Case {
    std::optional<bool> ignore_rollout, interactive, relaunch_dashboard;
    bool want_ignore, want_interactive, want_relaunch;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true, true, true},
      {false, std::nullopt, true, false, true, true},
      {true, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    ::kiv::UpdateApplicationRequest request;
    if (c.ignore_rollout) request.set_ignore_rollout(*c.ignore_rollout);
    if (c.interactive) request.set_interactive(*c.interactive);
    if (c.relaunch_dashboard) request.set_relaunch_dashboard(*c.relaunch_dashboard);
    auto o = update::update_options(request);
    EXPECT_EQ(o.ignore_rollout, c.want_ignore);
    EXPECT_EQ(o.interactive, c.want_interactive);
    EXPECT_EQ(o.relaunch_dashboard, c.want_relaunch);
    EXPECT_FALSE(o.is_auto_update);
  }
}

// The reply comes at once while the update it started still waits for a release server that
// never answers.
TEST(UpdateApplication, RepliesBeforeTheUpdateEnds) {
  if (test_support::in_child()) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return test_support::child_report("setup", "failed");
    }
    // Read on first use, which comes now.
    ::setenv("TAVI_DESKTOP_RELEASE_URL", fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port)).c_str(), 1);
    auto r = base::block_on(update::update_application({}));
    test_support::child_report("reply", r && r->has_success() && r->success() ? "success" : "other");
    pollfd p{listener, POLLIN, 0};
    test_support::child_report("update asked the server", ::poll(&p, 1, 20000) == 1 ? "yes" : "no");
    std::fflush(nullptr);
    _exit(0);  // the update is still waiting
  }
  test_support::TempDir dir;
  // The child ends itself while the update still waits.
  auto r = test_support::run_current_test_in_child(updater_env(dir, "unused"), {}, test_support::ChildEnd::kEndsTheProcess);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["setup"], "");
  EXPECT_EQ(r.values["reply"], "success");
  EXPECT_EQ(r.values["update asked the server"], "yes");
}

}  // namespace
}  // namespace kiv_desktop_api::requests
