// Ping, opening a URL with the real xdg-open, the platform reply from fake environments, and the
// pages' usage events as the telemetry client records them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "kiv_desktop_api/requests/other.hpp"
#include "kiv_desktop_api/requests/platform.hpp"
#include "kiv_desktop_api/requests/profile.hpp"
#include "kiv_desktop_api/requests/telemetry.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop_api::requests {
namespace {

// The reply's error text ("E:" and the text for a failed request too), or "success".
std::string outcome(const RequestResult& r) {
  if (!r) return "E:" + r.error().message();
  if (r->has_error()) return "E:" + r->error();
  if (r->has_success()) return "success";
  return "reply";
}

TEST(Ping, AnswersPingResponseNeverSuccess) {
  auto r = other::ping({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_ping_response());
  EXPECT_FALSE(r->has_success());
}

// Runs in a child with exactly PATH, HOME and BROWSER, so that xdg-open takes the browser from
// BROWSER (no desktop, no display). BROWSER names the browser found through PATH: xdg-open splits
// it at blanks and colons, which a temporary directory's path may hold.
TEST(OpenInExternalApplication, ThroughXdgOpen) {
  if (test_support::in_child()) {
    auto open = [](std::optional<std::string> url) {
      ::kiv::OpenInExternalApplicationRequest request;
      if (url) request.set_url(*url);
      return outcome(base::block_on(other::open_in_external_application(request)));
    };
    test_support::child_report("ok", open("https://example.invalid/a?b=1&c"));
    test_support::child_report("missing", open(std::nullopt));
    test_support::child_report("failing", open("https://example.invalid/fail"));
    return;
  }
  test_support::TempDir dir;
  const auto record = dir / "opened";
  // The browser records its argument in the home; it fails for URLs ending in "/fail".
  auto browser = dir.write("bin/kiv-test-browser",
                           "#!/bin/sh\ncase \"$1\" in */fail) exit 1;; esac\nprintf '%s' \"$1\" > \"$HOME/opened\"\n");
  ::chmod(browser.c_str(), 0755);
  std::map<std::string, std::string> env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"},
                                            {"HOME", dir.path().string()},
                                            {"BROWSER", "kiv-test-browser"}};
  auto r = test_support::run_current_test_in_child(env);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ok"], "success");
  EXPECT_EQ(test_support::TempDir::read(record), "https://example.invalid/a?b=1&c");
  EXPECT_EQ(r.values["missing"], "E:No url provided to open");
  EXPECT_EQ(r.values["failing"], "E:Failed to open url https://example.invalid/fail: Failed to open URL");

  // No opener on the search path: the error of starting it.
  env["PATH"] = (dir / "empty").string();
  r = test_support::run_current_test_in_child(env);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ok"],
            "E:Failed to open url https://example.invalid/a?b=1&c: No such file or directory (os error 2)");
}

TEST(GetPlatformInfo, FromTheContextsEnvironment) {
  using kiv_os_shim::platform::Os;
  struct Case {
    const char* name;
    Os os;
    std::map<std::string, std::string> env;
    // os / desktop / display / bundle, "-" for an absent field; or the failure text.
    std::string want;
  };
  const Case cases[] = {
      {"ubuntu GNOME, no session type", Os::Linux, {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "linux/gnome/x11/-"},
      {"KDE on Wayland", Os::Linux, {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}}, "linux/-/wayland/-"},
      {"GNOME from an AppImage", Os::Linux,
       {{"XDG_SESSION_DESKTOP", "gnome"}, {"XDG_SESSION_TYPE", "x11"}, {"APPIMAGE", "/a/Tavi.AppImage"}},
       "linux/gnome/x11/appimage"},
      {"nothing set", Os::Linux, {}, "E:unknown desktop, checked environment variables: "},
      {"a tty session", Os::Linux, {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "tty"}},
       "E:unknown display server `tty`"},
      {"macOS", Os::Mac, {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"APPIMAGE", "x"}}, "macos/-/-/-"},
      {"another system", Os::Windows, {}, "E:Unsupported operating system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake(c.env)).os(c.os).build();
    auto r = platform::get_platform_info(ctx);
    std::string got;
    if (!r || r->has_error()) {
      got = outcome(r);
      EXPECT_TRUE(got.starts_with(c.want)) << got;
      continue;
    }
    ASSERT_TRUE(r->has_get_platform_info_response());
    const auto& p = r->get_platform_info_response();
    got = std::string(p.os() == ::kiv::OS_LINUX ? "linux" : "macos") + "/" +
          (p.has_desktop_environment() ? "gnome" : "-") + "/" +
          (!p.has_display_server_protocol()                                       ? "-"
           : p.display_server_protocol() == ::kiv::DISPLAY_SERVER_PROTOCOL_X11 ? "x11"
                                                                                 : "wayland") +
          "/" + (p.has_app_bundle_type() ? "appimage" : "-");
    EXPECT_EQ(got, c.want);
  }
}

// The pages' telemetry reaches the metrics service; each case builds the process-wide telemetry
// client over its own fakes and data directory, so it runs alone in its process.
class TelemetryRequests : public ::testing::Test {
 protected:
  // "command=.. terminal=.. shell=.." of a completion insertion, "route=.." of a page view.
  static std::string summary(const kiv_telemetry::testdata::MetricPost& p) {
    auto m = p.metadata;
    if (p.name == "sayloomterminal_completionInserted") {
      return "command=" + m["sayloomterminal_command"] + " terminal=" + m["sayloomterminal_terminal"] +
             " shell=" + m["sayloomterminal_shell"];
    }
    if (p.name == "sayloomterminal_dashboardPageViewed") return "route=" + m["sayloomterminal_route"];
    return p.name;
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  test_support::ScopedEnv disabled_{"TAVI_DISABLE_TELEMETRY", std::nullopt};
  kiv_settings::testing::ScopedGlobals globals_;
};

TEST_F(TelemetryRequests, TrackForwardsOnlyCompletionInsertions) {
  REQUIRE_OWN_PROCESS();
  kiv_telemetry::testdata::TelemetryFakes fakes;
  struct Case {
    const char* name;
    std::optional<std::string> event;
    std::vector<std::pair<std::string, std::string>> properties;
    std::optional<std::string> blob;
    std::string want;
    std::optional<std::string> sent;  // the post's summary
  };
  const Case cases[] = {
      {"blob only", "autocomplete-insert", {}, R"({"rootCommand": "ls"})", "success", "command=ls terminal= shell="},
      {"the blob beats a property; a later property beats an earlier one", "autocomplete-insert",
       {{"rootCommand", "cd"}, {"terminal", "alacritty"}, {"terminal", "kitty"}}, R"({"rootCommand": "git", "shell": 5})",
       "success", "command=git terminal=kitty shell="},
      {"every string field", "autocomplete-insert", {{"rootCommand", "a"}, {"terminal", "t"}, {"shell", "zsh"}},
       std::nullopt, "success", "command=a terminal=t shell=zsh"},
      {"numeric root command", "autocomplete-insert", {}, R"({"rootCommand": 3})", "success", std::nullopt},
      {"another event", "autocomplete-shown", {{"rootCommand", "ls"}}, std::nullopt, "success", std::nullopt},
      {"no event", std::nullopt, {{"rootCommand", "ls"}}, std::nullopt, "E:Empty track event", std::nullopt},
      {"an array blob", "autocomplete-insert", {}, "[1]", "E:Failed to decode json blob: ", std::nullopt},
      {"a broken blob", "autocomplete-insert", {}, "{", "E:Failed to decode json blob: ", std::nullopt},
  };
  std::size_t posted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::kiv::TelemetryTrackRequest request;
    if (c.event) request.set_event(*c.event);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (const auto& [k, v] : c.properties) {
      auto* p = request.add_properties();
      p->set_key(k);
      p->set_value(v);
    }
#pragma GCC diagnostic pop
    if (c.blob) request.set_json_blob(*c.blob);
    auto got = outcome(base::block_on(telemetry::handle_track_request(request)));
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    if (c.sent) ++posted;
    auto posts = fakes.wait_for_posts(posted);
    ASSERT_EQ(posts.size(), posted);
    if (c.sent) {
      EXPECT_EQ(summary(posts.back()), *c.sent);
    }
  }
}

TEST_F(TelemetryRequests, PageViewsByTheirPathname) {
  REQUIRE_OWN_PROCESS();
  kiv_telemetry::testdata::TelemetryFakes fakes;
  auto page = [](std::optional<std::string> blob) {
    ::kiv::TelemetryPageRequest request;
    request.set_category("ignored");
    if (blob) request.set_json_blob(*blob);
    return outcome(base::block_on(telemetry::handle_page_request(request)));
  };
  EXPECT_EQ(page(std::nullopt), "success");
  EXPECT_EQ(page(R"({"pathname": 7})"), "success");
  EXPECT_TRUE(page("\"text\"").starts_with("E:Failed to decode json blob: "));
  EXPECT_TRUE(fakes.wait_for_posts(0).empty());
  EXPECT_EQ(page(R"({"pathname": "/settings/keybindings", "title": "x"})"), "success");
  auto posts = fakes.wait_for_posts(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(summary(posts[0]), "route=/settings/keybindings");
}

// The replies that follow a usage event: a page view, a tracked completion insertion and a
// profile choice, asked all at once, each with its outcome and how long it took, in that order.
struct TimedReply {
  std::string outcome;
  std::chrono::nanoseconds took;
};

base::awaitable<TimedReply> timed(base::awaitable<RequestResult> (*handle)()) {
  const auto start = std::chrono::steady_clock::now();
  auto handling = handle();
  auto r = co_await std::move(handling);
  co_return TimedReply{outcome(r), std::chrono::steady_clock::now() - start};
}

constexpr const char* kReplyKinds[] = {"page view", "track", "set profile"};

std::vector<TimedReply> reply_to_each_at_once() {
  using Handle = base::awaitable<RequestResult> (*)();
  const Handle handles[] = {
      [] {
        ::kiv::TelemetryPageRequest request;
        request.set_json_blob(R"({"pathname": "/settings"})");
        return telemetry::handle_page_request(std::move(request));
      },
      [] {
        ::kiv::TelemetryTrackRequest request;
        request.set_event("autocomplete-insert");
        request.set_json_blob(R"({"rootCommand": "git"})");
        return telemetry::handle_track_request(std::move(request));
      },
      [] {
        ::kiv::SetProfileRequest request;
        request.mutable_profile()->set_qel("qel:orv:sayloom:eu-central-1:123:profile/x");
        request.mutable_profile()->set_profile_name("Work");
        return profile::set_profile(std::move(request));
      },
  };
  return base::block_on([](const Handle* handles) -> base::awaitable<std::vector<TimedReply>> {
    std::vector<base::JoinHandle<TimedReply>> running;
    for (std::size_t i = 0; i < std::size(kReplyKinds); ++i) running.push_back(base::spawn_joinable(timed(handles[i])));
    std::vector<TimedReply> out;
    for (auto& h : running) {
      auto joined = co_await h.join();
      out.push_back(joined ? std::move(*joined) : TimedReply{"E:" + joined.error().message(), {}});
    }
    co_return out;
  }(handles));
}

// In the cloud shell the first usage event builds the completion-service client, which waits for
// the credential command of the shared config: the replies go out at once all the same, and the
// events are posted once the command is done.
TEST_F(TelemetryRequests, RepliesDoNotWaitForTheCloudShellsCredentialCommand) {
  REQUIRE_OWN_PROCESS();
  kiv_telemetry::testdata::TelemetryFakes fakes;
  kiv_telemetry::testdata::SleepingCredentialCommand command(3);
  const auto replies = reply_to_each_at_once();
  for (std::size_t i = 0; i < std::size(kReplyKinds); ++i) {
    SCOPED_TRACE(kReplyKinds[i]);
    EXPECT_EQ(replies[i].outcome, "success");
    EXPECT_LT(replies[i].took, std::chrono::seconds(1)) << base::debug_duration(replies[i].took);
  }
  const auto posts = fakes.wait_for_posts(std::size(kReplyKinds));
  EXPECT_EQ(posts.size(), std::size(kReplyKinds));
  EXPECT_TRUE(command.ran());
}

// The events' login context cannot be had until release(); put back when this goes.
class HeldLoginContext {
 public:
  HeldLoginContext() {
    kiv_telemetry::event::testing::set_start_url_lookup([gate = gate_]() -> base::awaitable<std::optional<std::string>> {
      auto permit = co_await gate->acquire();
      co_return std::nullopt;
    });
  }
  ~HeldLoginContext() {
    release();
    kiv_telemetry::event::testing::set_start_url_lookup({});
  }
  void release() { gate_->add_permits(1); }

 private:
  std::shared_ptr<base::Semaphore> gate_ = std::make_shared<base::Semaphore>(0);
};

// An event whose login context cannot be had holds each reply for the send limit only; the event
// goes out once its context comes.
TEST_F(TelemetryRequests, AStuckLoginContextHoldsEachReplyForTheLimitOnly) {
  REQUIRE_OWN_PROCESS();
  kiv_telemetry::testdata::TelemetryFakes fakes;
  HeldLoginContext context;
  {
    auto clock = std::make_shared<base::ManualClock>();
    base::ScopedClock scoped(clock);
    auto replying = std::async(std::launch::async, reply_to_each_at_once);
    EXPECT_TRUE(test_support::wait_until([&] { return clock->sleepers() == std::size(kReplyKinds); }))
        << clock->sleepers() << " replies waiting at the limit";
    EXPECT_EQ(replying.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    clock->advance(kiv_telemetry::SEND_WAIT_LIMIT);
    const auto state = replying.wait_for(std::chrono::seconds(30));
    EXPECT_EQ(state, std::future_status::ready);
    // Replies that wait for the context itself go once it comes.
    if (state != std::future_status::ready) context.release();
    for (const auto& reply : replying.get()) EXPECT_EQ(reply.outcome, "success");
  }
  EXPECT_TRUE(fakes.posts().empty());
  context.release();
  EXPECT_EQ(fakes.wait_for_posts(std::size(kReplyKinds)).size(), std::size(kReplyKinds));
}

}  // namespace
}  // namespace kiv_desktop_api::requests
