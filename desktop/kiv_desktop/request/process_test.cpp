#include "kiv_desktop/request/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_desktop/install.hpp"
#include "kiv_desktop/remote_ipc/remote_hook.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/sessions.hpp"
#include "kiv_remote_ipc/remote.hpp"
#include "kiv_remote_ipc/testdata/emulator.hpp"
#include "test_support/proc.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::request::process {
namespace {

using namespace std::chrono_literals;
using testing::outcome;

::kiv::RunProcessRequest command(std::string exe, std::vector<std::string> args = {}) {
  ::kiv::RunProcessRequest r;
  r.set_executable(std::move(exe));
  for (auto& a : args) r.add_arguments(std::move(a));
  return r;
}
// `sh -c script`, with `args` as its $1, $2...
::kiv::RunProcessRequest shell(std::string script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"-c", std::move(script), "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return command("/bin/sh", std::move(argv));
}

RequestResult run_blocking(::kiv::RunProcessRequest r, kiv_remote_ipc::KivtermStateHandle state =
                                                           std::make_shared<kiv_remote_ipc::kivterm::KivtermState>()) {
  return base::block_on(run(std::move(r), std::move(state)));
}

TEST(RunProcessLocally, OutputsExitCodesAndFailures) {
  struct Case {
    ::kiv::RunProcessRequest request;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {command("echo", {"hello"}), "hello\n", "", 0},
      {shell("printf 'a\\377b'; printf 'x' >&2"), "a\xEF\xBF\xBD" "b", "x", 0},
      {shell("exit 3"), "", "", 3},
      {shell("kill -9 $$"), "", "", 137},  // 128 + SIGKILL, not a success
  };
  for (const auto& c : cases) {
    auto r = run_blocking(c.request);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_run_process_response()) << outcome(r);
    EXPECT_EQ(r->run_process_response().stdout(), c.out);
    EXPECT_EQ(r->run_process_response().stderr(), c.err);
    EXPECT_EQ(r->run_process_response().exit_code(), c.code);
  }
  EXPECT_EQ(outcome(run_blocking(command("nope"))),
            "request error: Failed running command \"nope\": No such file or directory (os error 2)");
  auto in_missing_dir = command("true");
  in_missing_dir.set_working_directory("/nonexistent/dir");
  EXPECT_EQ(outcome(run_blocking(in_missing_dir)),
            "request error: Failed running command \"true\": No such file or directory (os error 2)");
}

TEST(RunProcessLocally, EnvironmentAndWorkingDirectory) {
  auto script = shell(
      "printf '%s|%s|%s|%s|%s|' \"$TERM\" \"$PROCESS_LAUNCHED_BY_TAVI\" \"${HISTCONTROL-unset}\" "
      "\"${HISTFILE-unset}\" \"$TAVI_TERM\"; /bin/pwd");
  auto r = run_blocking(script);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->run_process_response().stdout(),
            "xterm-256color|1|ignoreboth||" + std::string(install::program_version()) + "|" +
                std::filesystem::canonical(std::filesystem::current_path()).string() + "\n");

  test_support::TempDir dir;
  script.set_working_directory(dir.path().string());
  auto* term = script.add_env();
  term->set_key("TERM");
  term->set_value("dumb");
  script.add_env()->set_key("HISTCONTROL");  // no value: removed
  r = run_blocking(script);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->run_process_response().stdout(), "dumb|1|unset||" + std::string(install::program_version()) + "|" +
                                                    std::filesystem::canonical(dir.path()).string() + "\n");
}

// 20 MB on each stream at once: both are read to their ends, each kept to its limit.
TEST(RunProcessLocally, LargeOutputsAreCutAtTheLimit) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto r = run_blocking(shell("head -c 20000000 /dev/zero >&2 & yes | head -c 20000000; wait"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& out = r->run_process_response();
  EXPECT_EQ(out.exit_code(), 0);
  ASSERT_EQ(out.stdout().size(), OUTPUT_LIMIT);
  EXPECT_EQ(out.stdout().substr(0, 4), "y\ny\n");
  EXPECT_EQ(out.stderr(), std::string(OUTPUT_LIMIT, '\0'));
  auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& rec) { return rec.message == "Output of a local run cut at its limit"; }),
            2);
}

// The dispatcher's time limit cancels the handler: the program and its children go with it.
TEST(RunProcessLocally, ACancelledRunLeavesNoProcessOfItsGroup) {
  test_support::TempDir dir;
  auto pid_file = dir / "pid";
  auto r = base::block_on(base::timeout(
      500ms, run(shell("echo $$ > \"$1\"; sleep 100 & sleep 100; wait", {pid_file.string()}),
                 std::make_shared<kiv_remote_ipc::kivterm::KivtermState>())));
  EXPECT_FALSE(r);
  int pgid = 0;
  std::ifstream(pid_file) >> pgid;
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::live_group_members(pgid).empty(); }));
}

// A session the page names must be there: nothing runs in its place, and a malformed id runs
// nothing either.
TEST(RunProcess, ANamedSessionThatIsNotThereRunsNothing) {
  test_support::TempDir dir;
  auto marker = dir / "ran";
  auto touch = shell("touch \"$1\"", {marker.string()});
  testing::Sessions s;
  auto live = s.add();  // there is a live session, but not the one named
  touch.set_terminal_session_id("00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(outcome(run_blocking(touch, s.state)), "error reply: No kivterm sessions");
  touch.set_terminal_session_id("word");
  EXPECT_EQ(outcome(run_blocking(touch, s.state)),
            "request error: terminal_session_id is not a valid UUID: invalid length: expected 32, 36, 38 or 45 "
            "characters, found 4");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(s.taken(live).empty());

  // A named session whose command task has ended.
  touch.set_terminal_session_id(live.to_string());
  s.close_queue(live);
  EXPECT_EQ(outcome(run_blocking(touch, s.state)),
            "request error: failed sending command to kivterm: sending on a closed channel");
}

// A terminal session on a real remote socket, played by the session emulator.
struct Remote {
  // Sees the server end the connection, so its last log line is written before the next test.
  base::log::ScopedCapture logs{base::log::Level::Info};
  test_support::TempDir dir;
  std::filesystem::path socket = dir / "syrun" / "remote.sock";
  kiv_remote_ipc::KivtermStateHandle state = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  testing::ChannelProxy events = testing::ChannelProxy::make();
  std::optional<kiv_remote_ipc::testing::Emulator> term;

  Remote() {
    auto hook = std::make_shared<remote_ipc::RemoteHook>(
        events.proxy, std::make_shared<webview::notification::WebviewNotificationsState>());
    base::spawn(
        [](std::filesystem::path path, kiv_remote_ipc::KivtermStateHandle state,
           std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> hook) -> base::awaitable<void> {
          co_await kiv_remote_ipc::remote::start_remote_ipc(path, state, hook);
        }(socket, state, hook),
        "remote server");
    EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(socket); }));
    term.emplace(socket);
    EXPECT_TRUE(term->connected());
    term->send(R"(handshake { id: "term" secret: "s" })");
    EXPECT_EQ(term->recv(), "handshake_response { success: true }");
  }

  ~Remote() {
    term.reset();
    EXPECT_TRUE(test_support::wait_until([&] { return logs.contains("Disconnect from "); }));
  }

  std::future<RequestResult> start(::kiv::RunProcessRequest r) {
    return boost::asio::co_spawn(base::runtime_executor(), run(std::move(r), state), boost::asio::use_future);
  }
};

TEST(RunProcessForwarded, TheSessionsAnswerAndItsFailures) {
  Remote remote;
  auto request = command("git", {"status"});
  request.set_working_directory("/tmp");
  auto* a = request.add_env();
  a->set_key("A");
  a->set_value("1");
  request.add_env()->set_key("B");
  request.mutable_timeout()->set_secs(1);
  request.mutable_timeout()->set_nanos(2'500'000'000);  // carried into the seconds

  // Without an id the most recent live session runs it.
  auto answered = remote.start(request);
  EXPECT_EQ(remote.term->recv(),
            R"(request { nonce: 0 run_process { executable: "git" arguments: "status" working_directory: "/tmp" )"
            R"(env { key: "A" value: "1" } env { key: "B" } timeout { secs: 3 nanos: 500000000 } } })");
  remote.term->send(R"(response { nonce: 0 run_process { stdout: "On branch main" stderr: "w" exit_code: 1 } })");
  auto r = answered.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->run_process_response().ShortDebugString(), R"(stdout: "On branch main" stderr: "w" exit_code: 1)");

  // An error answer is not passed on.
  auto session = remote.state->lock()->linked_sessions.begin()->first;
  request.set_terminal_session_id(session.to_string());
  auto refused = remote.start(request);
  EXPECT_TRUE(remote.term->recv().starts_with("request { nonce: 1 run_process"));
  remote.term->send(R"(response { nonce: 1 error: "no git here" })");
  EXPECT_EQ(outcome(refused.get()), "request error: invalid response type");

  // The session goes away while the request waits.
  auto orphaned = remote.start(request);
  EXPECT_TRUE(remote.term->recv().starts_with("request { nonce: 2 run_process"));
  remote.term->close();
  EXPECT_EQ(outcome(orphaned.get()), "request error: Failed to receive kivterm response: channel closed");
}

// The wait for the session's answer is the request's timeout, but never under 10 s.
TEST(RunProcessForwarded, NoAnswerTimesOut) {
  Remote remote;
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  const std::pair<std::optional<int>, std::chrono::seconds> cases[] = {
      {std::nullopt, 10s}, {2, 10s}, {30, 30s}};
  std::uint64_t nonce = 0;
  for (const auto& [timeout, wait] : cases) {
    auto request = command("sleep", {"100"});
    if (timeout) request.mutable_timeout()->set_secs(*timeout);
    auto waiting = remote.start(request);
    EXPECT_TRUE(remote.term->recv().starts_with("request { nonce: " + std::to_string(nonce++)));
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
    clock->advance(wait - 1ms);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << wait.count();
    clock->advance(1ms);
    EXPECT_EQ(outcome(waiting.get()), "request error: Timed out waiting for kivterm response");
  }
}

}  // namespace
}  // namespace kiv_desktop::request::process
