// Cold start of the whole desktop process, measured from outside: from spawning tavi-desktop
// with a fresh home (no settings, no database, no web-context data) until the desktop socket
// answers a command and the remote socket greets a new connection. Beside it, the floor: the
// same executable spawned with --help, which loads every library and exits.
//
// Needs an X display (make bench runs it under Xvfb); starts a session bus of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "kiv_desktop/testdata/desktop_client.hpp"
#include "kiv_desktop/testdata/desktop_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kiv_desktop::testing::DesktopHome;
using kiv_desktop::testing::DesktopProcess;
using test_support::SessionBus;

std::map<std::string, std::string> environment(const DesktopHome& home, const SessionBus& bus) {
  return home.environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                           {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                           {"TAVI_LOG_LEVEL", "warn"}});
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("needs an X display (make bench runs it under Xvfb)");
  return false;
}

::local::Command dump_notifications() {
  ::local::Command c;
  c.mutable_dump_state()->set_type(::local::DumpStateCommand::TYPE_DUMP_STATE_WEB_NOTIFICATIONS);
  return c;
}

void BM_SpawnHelpExit(benchmark::State& state) {
  if (!have_display(state)) return;
  SessionBus bus;
  DesktopHome home;
  for (auto _ : state) {
    auto start = Clock::now();
    DesktopProcess p(home, {"--help"}, environment(home, bus));
    auto code = p.wait(std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (code != 0) {
      state.SkipWithError("--help did not exit with 0");
      return;
    }
  }
}

void BM_ColdStartToBothSocketsAnswering(benchmark::State& state) {
  if (!have_display(state)) return;
  SessionBus bus;
  if (!bus.ready()) {
    state.SkipWithError("no session bus (dbus-daemon)");
    return;
  }
  for (auto _ : state) {
    DesktopHome home;
    auto env = environment(home, bus);
    auto start = Clock::now();
    DesktopProcess p(home, {"--allow-multiple"}, env);
    bool local_ok = false;
    bool remote_ok = false;
    auto deadline = start + std::chrono::seconds(60);
    while ((!local_ok || !remote_ok) && Clock::now() < deadline && p.running()) {
      if (!local_ok && fs::exists(home.desktop_socket())) {
        local_ok = kiv_desktop::testing::local_command(home.desktop_socket(), dump_notifications()).has_value();
      }
      if (!remote_ok && fs::exists(home.remote_socket())) {
        remote_ok = kiv_desktop::testing::remote_answers(home.remote_socket());
      }
      if (!local_ok || !remote_ok) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!local_ok || !remote_ok) {
      state.SkipWithError("the sockets did not answer within 60 s");
      return;
    }
    (void)kiv_desktop::testing::local_command(home.desktop_socket(), kiv_desktop::testing::quit_command());
    p.wait(std::chrono::seconds(30));
  }
}

BENCHMARK(BM_SpawnHelpExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdStartToBothSocketsAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
