// The onboarding actions. The state store, the settings and the data directory are process-wide,
// so every case runs in a child process with a home of its own; the uninstall runs in a process
// namespace of its own, where the only other desktop process is a decoy.

#include "kiv_desktop/request/onboarding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/base64.hpp"
#include "base/debug.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

#pragma push_macro("KIV_TESTDATA_DIR")
#undef KIV_TESTDATA_DIR
#define KIV_TESTDATA_DIR KIV_SOURCE_DIR "/desktop/dbus/testdata"
#include "dbus/testdata/fake_shell.hpp"
#pragma pop_macro("KIV_TESTDATA_DIR")

namespace kiv_desktop::request::onboarding {
namespace {

namespace fs = std::filesystem;

std::string text_of(const RequestResult& r) {
  if (!r) return "E:" + r.error().message();
  if (r->has_error()) return "E:" + r->error();
  return r->has_success() && r->success() ? "success" : "?";
}

std::string act(int action) {
  ::kiv::OnboardingRequest request;
  request.set_action(static_cast<::kiv::OnboardingAction>(action));
  auto proxy = testing::ChannelProxy::make();
  return text_of(base::block_on(onboarding(request, kiv_os_shim::Context::create(), proxy.proxy)));
}

std::string state_text(std::string_view key) {
  auto v = kiv_settings::state::get_value(key);
  if (!v) return "error";
  return *v ? (*v)->dump() : "absent";
}

// A home for one child, the data directory inside it; `stubs` is first on the search path.
struct ChildHome {
  test_support::TempDir dir;
  fs::path home = dir / "home";
  fs::path stubs = dir / "stubs";
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"XDG_DATA_HOME", (home / ".local/share").string()},
                                            {"PATH", stubs.string() + ":/usr/bin:/bin"}};
  ChildHome() {
    fs::create_directories(home / ".local/share");
    fs::create_directories(stubs);
  }
  // A program that records its name (and arguments) in `<stubs>/<name>.ran` and exits.
  void stub(const std::string& name) const {
    auto p = dir.write("stubs/" + name, "#!/bin/sh\necho \"$@\" > \"$0.ran\"\n");
    ::chmod(p.c_str(), 0755);
  }
  test_support::ChildResult run() { return test_support::run_current_test_in_child(env); }
};

TEST(Onboarding, AnswersOfTheSimpleActions) {
  if (test_support::in_child()) {
    for (int action : {1, 2, 5, 6, 7, 42, -1, 8}) test_support::child_report(std::to_string(action), act(action));
    test_support::child_report("after 8", state_text(COMPLETED_ONBOARDING_KEY));
    (void)kiv_settings::state::set_value(COMPLETED_ONBOARDING_KEY, false);
    test_support::child_report("9", act(9));
    test_support::child_report("after 9", state_text(COMPLETED_ONBOARDING_KEY));
    return;
  }
  ChildHome h;
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["1"], "E:Accessibility API not supported on this platform");
  for (const char* a : {"5", "6", "7"}) EXPECT_EQ(r.values[a], "E:Unimplemented") << a;
  // Numbers the schema does not declare install nothing.
  EXPECT_EQ(r.values["2"], "E:Unknown onboarding action 2");
  EXPECT_EQ(r.values["42"], "E:Unknown onboarding action 42");
  EXPECT_EQ(r.values["-1"], "E:Unknown onboarding action -1");
  EXPECT_FALSE(fs::exists(h.home / ".bashrc"));
  EXPECT_EQ(r.values["8"], "success");
  EXPECT_EQ(r.values["after 8"], "true");
  EXPECT_EQ(r.values["9"], "success");
  EXPECT_EQ(r.values["after 9"], "true");
}

// A store that cannot be opened (the data home is a file) changes no answer.
TEST(Onboarding, FinishingWithoutAStore) {
  if (test_support::in_child()) {
    test_support::child_report("8", act(8));
    test_support::child_report("9", act(9));
    return;
  }
  ChildHome h;
  h.dir.write("not-a-directory", "");
  h.env["XDG_DATA_HOME"] = (h.dir / "not-a-directory").string();
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["8"], "success");
  EXPECT_EQ(r.values["9"], "success");
}

TEST(Onboarding, InstallationScript) {
  if (test_support::in_child()) return test_support::child_report("0", act(0));
  {
    ChildHome h;
    auto r = h.run();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["0"], "success");
    EXPECT_NE(test_support::TempDir::read(h.home / ".bashrc").find("orvane-tavi/shell"), std::string::npos);
    EXPECT_TRUE(fs::exists(h.home / ".config/fish/conf.d/00_kiv_pre.fish"));
  }
  // Two failing start-up files: their display texts and errors on two lines.
  ChildHome h;
  fs::create_directories(h.home / ".zshrc");
  fs::create_directories(h.home / ".zprofile");
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["0"], fmt::format("E:zsh ({0}/.zshrc): IO Error: Is a directory (os error 21)\n"
                                       "zsh ({0}/.zprofile): IO Error: Is a directory (os error 21)",
                                       h.home.string()));
}

TEST(Onboarding, LaunchShellOnboardingStartsTheFirstTerminalOfTheTable) {
  if (test_support::in_child()) {
    const fs::path stubs = fs::path(std::getenv("HOME")).parent_path() / "stubs";
    auto launch = [&](std::vector<std::string> present, const std::string& expected) {
      fs::remove_all(stubs);
      fs::create_directories(stubs);
      for (const auto& name : present) {
        std::ofstream(stubs / name) << "#!/bin/sh\necho \"$@\" > \"$0.ran\"\n";
        ::chmod((stubs / name).c_str(), 0755);
      }
      (void)kiv_settings::state::set_value(USER_ONBOARDING_KEY, true);
      std::string answer = act(3);
      if (!expected.empty()) {
        bool ran = test_support::wait_until([&] { return fs::exists(stubs / (expected + ".ran")); });
        answer += ran ? " ran " + expected : " nothing ran";
      }
      for (const auto& name : present) {
        if (name != expected && fs::exists(stubs / (name + ".ran"))) answer += " and " + name;
      }
      return answer + " / " + state_text(USER_ONBOARDING_KEY);
    };
    test_support::child_report("kitty and konsole", launch({"konsole", "kitty"}, "kitty"));
    test_support::child_report("wezterm-gui", launch({"wezterm-gui", "positron"}, "wezterm-gui"));
    test_support::child_report("none", launch({}, ""));
    return;
  }
  ChildHome h;
  h.env["PATH"] = h.stubs.string();  // nothing but the stubs
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["kitty and konsole"], "success ran kitty / false");
  EXPECT_EQ(r.values["wezterm-gui"], "success ran wezterm-gui / false");
  EXPECT_EQ(r.values["none"], "E:Failed to open any terminal / false");
}

// The inner half of the uninstall case, in its own process namespace: a decoy desktop process,
// the request through the whole road, then what reached the main thread.
void uninstall_in_namespace() {
  const fs::path home = std::getenv("HOME");
  const fs::path decoy = home.parent_path() / "tavi-desktop";
  fs::copy_file("/bin/sleep", decoy, fs::copy_options::overwrite_existing);
  ::chmod(decoy.c_str(), 0755);
  auto child = base::process::Command(decoy.string()).arg("300").spawn();
  if (!child) return test_support::child_report("decoy", "not started");

  ::kiv::ClientOriginatedMessage m;
  m.set_id(5);
  m.mutable_onboarding_request()->set_action(::kiv::ONBOARDING_ACTION_UNINSTALL);
  auto events = testing::ChannelProxy::make();
  base::block_on(api_request(webview::window_id::DASHBOARD_ID, std::move(m),
                             std::make_shared<kiv_remote_ipc::kivterm::KivtermState>(), std::make_shared<InterceptState>(),
                             std::make_shared<webview::notification::WebviewNotificationsState>(), events.proxy,
                             kiv_desktop_api::kv::DashKVStore::create()));
  // The reply first (the uninstall steps take a while on a loaded machine under a sanitizer).
  // Other events that the uninstall causes on the way (a notification emitted to the windows)
  // are passed over. The exit is timed from the request's success, so on a slow sanitizer run it
  // can reach the loop before the reply does: that is reported as the order.
  std::string reply = "none";
  std::string exit = "none";
  std::string order = "reply first";
  std::string passed_over;
  // Takes the exit from a control-flow event; false for any other event.
  auto take_exit = [&](const event::Event& e) {
    const auto* flow = event::get_if<event::Event::ControlFlow>(e);
    if (!flow) return false;
    exit = flow->flow.is_exit() ? fmt::format("exit {}", flow->flow.exit_code()) : fmt::format("other: {}", base::dbg(e));
    return true;
  };
  while (auto next = events.rx.blocking_recv_for(std::chrono::seconds(60))) {
    const auto* w = event::get_if<event::Event::WindowEvent>(*next);
    const auto* emit = w ? event::get_if<event::WindowEvent::Emit>(w->window_event) : nullptr;
    if (!emit || emit->event_name != event::EmitEventName::ProtoMessageReceived) {
      if (exit == "none" && take_exit(*next)) {
        order = "exit first";
      } else {
        passed_over += fmt::format("{}\n", base::dbg(*next));
      }
      continue;
    }
    ::kiv::ServerOriginatedMessage message;
    auto bytes = base::base64::decode(emit->payload);
    if (bytes && message.ParseFromString(*bytes)) {
      reply = fmt::format("{} {}", message.id(), message.has_error() ? "E:" + message.error() : "success");
    } else {
      reply = "unreadable emit";
    }
    break;
  }
  test_support::child_report("reply", reply);
  test_support::child_report("passed over", passed_over);
  // Then, a moment later, the exit (or, after a failure, nothing within twice the delay).
  const bool succeeded = reply.ends_with(" success");
  const auto deadline = std::chrono::steady_clock::now() +
                        (succeeded ? std::chrono::milliseconds(10000) : 2 * UNINSTALL_EXIT_DELAY);
  while (exit == "none") {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto then = events.rx.blocking_recv_for(std::max(left, std::chrono::milliseconds(0)));
    if (!then) break;
    (void)take_exit(*then);  // anything else is another notification
  }
  test_support::child_report("then", exit);
  test_support::child_report("order", order);
  const bool stopped = test_support::wait_until([&] { return child->try_wait().value_or(std::nullopt).has_value(); },
                                                succeeded ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(0));
  test_support::child_report("decoy", stopped ? "stopped" : "running");
  if (!stopped) {
    (void)child->kill();
    (void)child->wait_blocking();
  }
  test_support::child_report("data dir", fs::exists(home / ".local/share/orvane-tavi") ? "kept" : "removed");
}

TEST(Onboarding, UninstallRepliesThenExits) {
  if (std::getenv("TEST_INNER")) return uninstall_in_namespace();
  // The uninstall compares the owner of each desktop process with its own user: the program
  // keeps its user id in the namespace.
  const auto unshare = test_support::unshare_command({.pid = true});
  if (!unshare) GTEST_SKIP() << unshare.error();
  if (test_support::in_child()) {
    // Into a process namespace of its own, with the same environment and test filter; its
    // reports reach the parent through the standard output it inherits.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto argv = *unshare;
    argv.insert(argv.end(), {fs::read_symlink("/proc/self/exe").string(),
                             fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name())});
    auto inner = base::process::Command::from_argv(std::move(argv))
                     .env("TEST_INNER", "1")
                     .spawn();
    ASSERT_TRUE(inner) << inner.error().message();
    auto status = inner->wait_blocking();
    ASSERT_TRUE(status && status->success()) << (status ? status->to_string() : status.error().message());
    return;
  }
  dbus::testing::FakeShell shell;  // the extension step asks GNOME Shell's service
  ASSERT_TRUE(shell.ready());
  struct Case {
    const char* name;
    bool fail;
  };
  for (const Case c : {Case{"succeeds", false}, Case{"fails", true}}) {
    SCOPED_TRACE(c.name);
    ChildHome h;
    h.env["DBUS_SESSION_BUS_ADDRESS"] = shell.address();
    h.stub("xdg-open");
    h.dir.write("home/.local/share/orvane-tavi/settings.json",
                R"({"install.uninstallSurveyUrl": "http://127.0.0.1:9/survey"})");
    h.dir.write("home/.local/bin/tavi", "cli");
    if (c.fail) fs::create_directories(h.home / ".bashrc");  // the shell step cannot read it
    auto r = h.run();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test_support::TempDir::read(h.stubs / "xdg-open.ran"), "http://127.0.0.1:9/survey\n");
    if (!c.fail) {
      EXPECT_EQ(r.values["reply"], "5 success") << "passed over:\n" << r.values["passed over"];
      EXPECT_EQ(r.values["then"], "exit 0");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // A sanitizer run may take longer than the exit's delay to bring the reply to the window.
      EXPECT_EQ(r.values["order"], "reply first");
#endif
      EXPECT_EQ(r.values["decoy"], "stopped");
      EXPECT_EQ(r.values["data dir"], "removed");
      EXPECT_FALSE(fs::exists(h.home / ".local/bin/tavi"));
    } else {
      EXPECT_TRUE(r.values["reply"].starts_with("5 E:")) << r.values["reply"];
      EXPECT_EQ(r.values["then"], "none");
      EXPECT_EQ(r.values["decoy"], "running");
      EXPECT_EQ(r.values["data dir"], "kept");
    }
  }
}

}  // namespace
}  // namespace kiv_desktop::request::onboarding
