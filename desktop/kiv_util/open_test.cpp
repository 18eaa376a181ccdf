/*
 * Runs the openers for real, with a recording shell script in the place of the browser or of
 * wslview. Tests that need their own environment or mounts run twice: the parent prepares a
 * temporary directory and starts the same test in a child process, and the child makes the calls
 * and hands back named values with child_report. The parent then checks those values, and in most
 * cases also what the script recorded.
 */
#include "kiv_util/open.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_util/system_info.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace op = kiv_util::open;

// A stand-in browser (or wslview) that records its arguments, writes to stderr, may sleep, and
// exits with REC_EXIT.
std::filesystem::path write_recorder(const test_support::TempDir& dir, const std::string& name) {
  // The argument count comes first, then each argument on its own line, appended to the file: one
  // call with a single URL adds "1" and the URL. A URL split at its blank would raise the count.
  auto p = dir.write(name,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$#\" \"$@\" >> \"$REC_FILE\"\n"
                     "echo 'opener noise' >&2\n"
                     "[ -n \"$REC_SLEEP\" ] && sleep \"$REC_SLEEP\"\n"
                     "exit ${REC_EXIT:-0}\n");
  std::filesystem::permissions(p, std::filesystem::perms(0755));
  return p;
}

// The blank, ampersand, $( ), semicolon and quotes would each mean something to a shell, so a URL
// that arrives unaltered was not interpreted by one.
const std::string kUrl = "https://example.invalid/a b?x=1&y=$(touch pwned);z'\"";

// The environment in which xdg-open takes the browser from BROWSER (no desktop, no display): the
// recorder as a name found through PATH, since xdg-open splits BROWSER at blanks and colons and a
// temporary directory's path may hold them.
std::map<std::string, std::string> browser_environment(const test_support::TempDir& dir) {
  write_recorder(dir, "bin/kiv-test-browser");
  // The recorder's directory comes first; the system ones are still needed for xdg-open itself and
  // the tools the scripts call.
  return {{"PATH", (dir / "bin").native() + ":/usr/bin:/bin"},
          {"HOME", dir.path().native()},
          {"BROWSER", "kiv-test-browser"},
          {"REC_FILE", (dir / "rec").native()}};
}

std::string show(const std::expected<void, op::Error>& r) { return r ? "ok" : "ERR " + r.error().message(); }

TEST(OpenUrl, CommandAndRefusals) {
  auto cmd = op::open_command("https://example.invalid/?q=1").value();
  // in_wsl() is asked here too, so the test holds on either kind of machine.
  EXPECT_EQ(cmd.program(), kiv_util::system_info::in_wsl() ? "wslview" : "xdg-open");
  EXPECT_EQ(cmd.arguments(), (std::vector<std::string>{"https://example.invalid/?q=1"}));
  for (const char* bad : {"-x", "--help", "--version"}) {
    auto r = op::open_command(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), op::Error::Kind::OptionLikeUrl);
    // Both runners must give the same refusal as open_command, which they consult before starting
    // a process.
    EXPECT_EQ(show(op::open_url(bad)), "ERR " + r.error().message());
    EXPECT_EQ(show(base::block_on(op::open_url_async(bad))), "ERR " + r.error().message());
  }
  EXPECT_EQ(op::open_command("--help").error().message(), R"(refusing to open a URL that begins with "-": "--help")");
  EXPECT_EQ(op::Error::failed(base::process::ExitStatus::exited(1)).message(), "Failed to open URL");
}

TEST(OpenUrl, ThroughXdgOpen) {
  if (test_support::in_child()) {
    base::log::ScopedCapture logs;
    test_support::child_report("sync", show(op::open_url(kUrl)));
    test_support::child_report("async", show(base::block_on(op::open_url_async(kUrl))));
    // open_url returns no output, so the trace records are the way to see it; they go to the
    // parent under their message text.
    for (const auto& rec : logs.records()) {
      if (rec.message == "open_url output" || rec.message == "open_url_async output") {
        test_support::child_report(rec.message, rec.field("output"));
      }
    }
    return;
  }
  test_support::TempDir dir;
  auto env = browser_environment(dir);
  auto ok = test_support::run_current_test_in_child(env);
  ASSERT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.values["sync"], "ok");  // stderr output does not make it fail
  EXPECT_EQ(ok.values["async"], "ok");
  EXPECT_EQ(test_support::TempDir::read(dir / "rec"), "1\n" + kUrl + "\n1\n" + kUrl + "\n");  // one argument, as given
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_NE(ok.values["open_url output"].find("opener noise"), std::string::npos) << ok.values["open_url output"];
  EXPECT_NE(ok.values["open_url_async output"].find("opener noise"), std::string::npos) << ok.values["open_url_async output"];

  // The recorder now exits with 1, and xdg-open passes the failure on through its own exit status.
  env["REC_EXIT"] = "1";
  auto failed = test_support::run_current_test_in_child(env);
  ASSERT_EQ(failed.status, 0) << failed.output;
  EXPECT_EQ(failed.values["sync"], "ERR Failed to open URL");
  EXPECT_EQ(failed.values["async"], "ERR Failed to open URL");

  // No opener on PATH: the error of starting it.
  auto missing = test_support::run_current_test_in_child({{"PATH", (dir / "empty").native()}});
  ASSERT_EQ(missing.status, 0) << missing.output;
  EXPECT_EQ(missing.values["sync"], "ERR No such file or directory (os error 2)");
  EXPECT_EQ(missing.values["async"], "ERR No such file or directory (os error 2)");
}

TEST(OpenUrl, WslviewInsideWsl) {
  if (test_support::in_child()) {
    test_support::TempDir fx;
    // The private mount namespace keeps the bind mount below from reaching the rest of the system;
    // without MS_PRIVATE a shared root could still propagate it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      test_support::child_report("skip", std::strerror(errno));
      return;
    }
    auto release = fx.write("osrelease", "5.15.153.1-microsoft-standard-WSL2\n");
    // Covers the kernel release text with a WSL one; it has to be in place before open_command
    // asks in_wsl().
    if (::mount(release.c_str(), "/proc/sys/kernel/osrelease", nullptr, MS_BIND, nullptr) != 0) {
      test_support::child_report("skip", std::strerror(errno));
      return;
    }
    test_support::child_report("program", op::open_command(kUrl).value().program());
    test_support::child_report("sync", show(op::open_url(kUrl)));
    return;
  }
  // Root of a user namespace of its own, unless the test is root already: it binds a file there.
  const auto unshare = test_support::unshare_command({.mount = true, .user = test_support::Namespaces::User::Root});
  if (!unshare) GTEST_SKIP() << unshare.error();
  test_support::TempDir dir;
  write_recorder(dir, "bin/wslview");
  write_recorder(dir, "bin/xdg-open");  // must not be used
  auto r = test_support::run_current_test_in_namespaces(
      *unshare, {{"PATH", (dir / "bin").native() + ":/usr/bin:/bin"}, {"REC_FILE", (dir / "rec").native()}});
  // A child that could not set up its mounts returns normally, so its skip must be looked for
  // before the values it did not report are compared.
  if (r.values.contains("skip")) GTEST_SKIP() << "no private mount namespace: " << r.values["skip"];
  ASSERT_EQ(r.status, 0) << r.output;
  // Both scripts record alike, so the file cannot tell which one ran; the program name does.
  EXPECT_EQ(r.values["program"], "wslview");
  EXPECT_EQ(r.values["sync"], "ok");
  EXPECT_EQ(test_support::TempDir::read(dir / "rec"), "1\n" + kUrl + "\n");
}

// The asynchronous form leaves its worker free: on a runtime with a single worker, a timer keeps
// ticking while a one-second opener runs.
TEST(OpenUrl, AsyncDoesNotBlockTheWorker) {
  if (test_support::in_child()) {
    // With one worker, a blocking wait in open_url_async would hold up the ticker as well.
    base::Runtime rt(1);
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0};
    // The coroutines reach their captures through the lambda objects, so these outlive them.
    auto open = [&]() -> base::awaitable<std::string> {
      auto r = co_await op::open_url_async(kUrl);
      // Set before returning so that the ticker leaves its loop; otherwise ticker.get() would not
      // return.
      done = true;
      co_return show(r);
    };
    auto tick = [&]() -> base::awaitable<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
      while (!done) {
        t.expires_after(std::chrono::milliseconds(20));
        co_await t.async_wait(boost::asio::use_awaitable);
        // The opener may finish during the wait, and such a tick is not counted.
        if (!done) ++ticks;
      }
    };
    auto opened = boost::asio::co_spawn(rt.get_executor(), open(), boost::asio::use_future);
    auto ticker = boost::asio::co_spawn(rt.get_executor(), tick(), boost::asio::use_future);
    // get() blocks this thread, not the worker. Both futures are awaited before ticks is read and
    // before the captured locals go away.
    test_support::child_report("result", opened.get());
    ticker.get();
    test_support::child_report("ticks", std::to_string(ticks.load()));
    rt.shutdown();
    return;
  }
  test_support::TempDir dir;
  auto env = browser_environment(dir);
  env["REC_SLEEP"] = "1";
  auto r = test_support::run_current_test_in_child(env);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["result"], "ok");
  // One second at 20 ms a tick allows nearly 50; asking for 10 leaves room for a slow machine.
  EXPECT_GE(std::stoi(r.values["ticks"]), 10) << "the worker was blocked while the opener ran";
}

}  // namespace
