// The main function of every test executable: GoogleMock's, plus two rules that make each case
// stand alone when all of them run in one process, in any order.
//
// - Death tests re-run the executable instead of forking a process that has threads (a fork
//   taken while another thread holds a lock, such as the allocator's, can hang the child). gtest
//   runs argv[0] again without a search of PATH, so it is handed the executable's own path:
//   started through PATH, under another name or from another directory, the child is this file.
// - A case leaves the environment as it found it: a case that changes a variable and does not
//   put it back (test_support::ScopedEnv does) is reported by name, and the executable fails.
//   Only the variables that set up GTK for the whole process are exempt, and children of
//   run_current_test_in_child, whose environment is their own.
// - The process started is a judge, and the cases run in a process it starts
//   (test_support/judge.hpp). A pass is proved by the record the run writes as the very last
//   thing its main does (test_support/record.hpp), not by an exit status: the judge fails a run
//   that ended without it, or with another status than the one it holds. A child of
//   run_current_test_in_child writes the same record for its parent, and a death test's child is
//   judged by gtest, on its status; neither has a judge of its own, nor has a process under a
//   debugger or a tracer.
// - Whatever ends the executable before its cases are done prints what ended it and during which
//   case (test_support/early_end.hpp), so that a run never fails without a word: a fatal signal,
//   exit(), _exit(), _Exit() and quick_exit(), from any thread (GDK calls _exit() when the display
//   connection breaks, the product's quit paths call _Exit()). Such an end marks the run as ended
//   early before anything else, and its record then says that it failed.
// - A case that runs on towards ctest's time limit is reported with its threads' stacks while it
//   still runs (test_support/stall_watch.hpp), since the limit ends it without a word.
// - Every program a case starts reads the tests' own OpenSSL configuration, not the machine's
//   (test_support/openssl_conf.hpp); the process itself keeps the one it was started with.
// - Once the cases are done, the runtime's workers are stopped before the static objects are
//   destroyed (base::Runtime::stop_global_for_exit): a task a case left running (a telemetry
//   send, say) never runs on under their destructors.
// - The run's status and its record are worked out once the runtime has stopped, from gtest's
//   whole result, a failure added outside any case included (test_support/run_state.hpp), and the
//   same way where a case ends the process as skipped (test_support::end_case_as_skipped). A
//   failure that comes once the record is written (an exit handler's, a static object's as it is
//   destroyed, a static mock's unmet expectation) ends the process with 1 at once.
// - Given --kiv_skip_exit_code=N (ctest gives it, and takes N for a skip: cmake/TestList.cmake),
//   a run whose every case skipped, and that is otherwise clean, returns N. A skip is then only
//   ever counted for a process that ended well: one that fails after its case skipped (a crash
//   in a static destructor, LeakSanitizer's exit code, a parent whose child's output shows a skip)
//   is a failure. Run by hand, without the flag, a skip ends with 0 as usual. Under the flag, a run
//   in which no case started fails, saying why (the filter matches none, a shard has them, the
//   repeat count is 0).
// - Where nobody judges the run by its record (under a debugger or a tracer), an exit, _exit,
//   _Exit or quick_exit before the cases are done ends it with 1 where its own status would read
//   as a pass or a skip.
// - The folder of the process's temporary directories (test_support/tempdir.hpp) is made before
//   the first case, so that the variable naming it to children is in place for all of them,
//   and goes with the process, however it ends but SIGKILL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/early_end.hpp"
#include "test_support/judge.hpp"
#include "test_support/openssl_conf.hpp"
#include "test_support/record.hpp"
#include "test_support/run_state.hpp"
#include "test_support/stall_watch.hpp"
#include "test_support/tempdir.hpp"

namespace {

using ExitFunction = void (*)(int);

// The C library's (or a sanitizer's) function of each name, looked up once main starts (and at
// the first call, should one come before).
struct RealExit {
  const char* name;
  std::atomic<ExitFunction> function{nullptr};

  ExitFunction get() {
    ExitFunction f = function.load();
    if (f == nullptr) {
      f = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
      function.store(f);
    }
    return f;
  }
};
RealExit g_exit{"exit"};
RealExit g_underscore_exit{"_exit"};
RealExit g_underscore_capital_exit{"_Exit"};
RealExit g_quick_exit{"quick_exit"};

// Marks the run as ended early and reports (test_support/early_end.hpp), then ends the process
// through `real`. Where no destructor runs (_exit, _Exit, quick_exit), the process's temporary
// folders are removed first, in the way that is safe in a signal handler, where _exit may be
// called. A run that nobody judges by its record (under a tracer or a debugger, which the judge
// leaves alone) and that ends before its cases are done fails by its status itself: 1 where that
// would read as a pass or a skip.
[[noreturn]] void end_now(RealExit& real, int status, bool runs_exit_handlers) {
  const bool unjudged = test_support::early_end::watching() && !test_support::record::has_channel();
  test_support::early_end::report_exit(real.name, status);
  if (unjudged) status = test_support::judge::failure_status(status, test_support::run_state::skip_exit_code());
  if (!runs_exit_handlers) test_support::temp_root::remove_now(/*from_signal=*/true);
  if (ExitFunction f = real.get(); f != nullptr) f(status);
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

using test_support::judge::kSkipExitCodeFlag;

// The skip exit code given on the command line, taken out of it; nullopt without one.
std::optional<int> take_skip_exit_code(int& argc, char** argv) {
  std::optional<int> code;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kSkipExitCodeFlag)) {
      const auto value = test_support::judge::parse_skip_exit_code(arg.substr(kSkipExitCodeFlag.size()));
      if (!value) {
        std::fprintf(stderr, "%s takes an exit code from 2 to 255, not \"%s\"\n", kSkipExitCodeFlag.data(), argv[i]);
        std::exit(2);
      }
      code = value;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  argc = kept;
  return code;
}

// The path of the file this process runs, or "" where /proc cannot tell (or it was removed).
std::string own_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  if (::access(path.c_str(), X_OK) != 0) return {};
  return path;
}

}  // namespace

// Whatever ends the process goes through these first (the executable's definitions come before
// the C library's, for the libraries too): GDK calls _exit() when it loses its display, after a
// message that does not say which case was running, and code under test calls exit, std::_Exit
// (which runs no destructors) or quick_exit. Each marks the run and reports, puts the status right
// where nobody judges the run by its record, and hands on to the C library's (or a sanitizer's)
// function.
extern "C" void exit(int status) noexcept { end_now(g_exit, status, /*runs_exit_handlers=*/true); }
extern "C" void _exit(int status) { end_now(g_underscore_exit, status, false); }
extern "C" void _Exit(int status) noexcept { end_now(g_underscore_capital_exit, status, false); }
extern "C" void quick_exit(int status) noexcept { end_now(g_quick_exit, status, false); }

// The judge forks the run before any library is initialized (test_support/judge.hpp): the
// loader runs the executable's preinit array first, with the arguments and the environment.
namespace {
void start_the_judge(int, char** argv, char** envp) { test_support::judge::start(argv, envp); }
}  // namespace
__attribute__((section(".preinit_array"), used)) void (*const kStartTheJudge)(int, char**, char**) = start_the_judge;

int main(int argc, char** argv) {
  // The channel a parent handed down (the judge has started already: see below).
  (void)test_support::record::handed_down();
  for (RealExit* real : {&g_exit, &g_underscore_exit, &g_underscore_capital_exit, &g_quick_exit}) (void)real->get();
  test_support::run_state::set_skip_exit_code(take_skip_exit_code(argc, argv));

  test_support::use_peer_openssl_conf_for_children();
  (void)test_support::temp_root::path();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The file this process runs (the name it was started by may be searched for in PATH, or be
  // none at all); kept as it was where /proc cannot tell.
  static std::string* const self = new std::string(own_path());  // argv[0] as long as the process runs
  if (!self->empty()) argv[0] = self->data();
  ::testing::InitGoogleMock(&argc, argv);
  // A death test's child is meant to end early, and its output is matched as it stands.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    test_support::early_end::install();
    test_support::stall_watch::start();
  }
  // A child of run_current_test_in_child runs with an environment of its own.
  test_support::run_state::add_listeners(/*guard_environment=*/!test_support::in_child());

  const int result = RUN_ALL_TESTS();
  // The status is worked out once nothing of the cases runs any more: a task a case left running
  // may still add a failure as the runtime stops.
  base::Runtime::stop_global_for_exit();
  return test_support::run_state::conclude(result);
}
