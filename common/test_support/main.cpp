// The main function of every test executable: GoogleMock's, plus two rules that make each case
// stand alone when all of them run in one process, in any order.
//
// - Death tests re-run the executable instead of forking a process that has threads (a fork
//   taken while another thread holds a lock, such as the allocator's, can hang the child). The
//   child runs this very file, through a descriptor opened on it at the start, however the
//   executable was started (through PATH, under another name, from another directory, through
//   the dynamic loader, without /proc) and whatever became of its path since (removed, moved,
//   replaced by a rebuild); where the file cannot be run again, the death test fails, saying why,
//   rather than read a child that never ran its statement as a death. The child ends with the
//   process that runs the cases, however that one ends.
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
//   early before anything else, and its record then says that it failed. A fatal signal fails the
//   run whenever it comes, after the cases too: its handler says so on the record first, and an
//   exit on another thread meanwhile waits for the signal's end instead of ending the process
//   under it.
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
//   as a pass or a skip. Once the cases are done, a status past 255 whose low byte would read as
//   what the record says (0 for 256) ends it with 1, judged or not.
// - The folder of the process's temporary directories (test_support/tempdir.hpp) is made before
//   the first case, so that the variable naming it to children is in place for all of them,
//   and goes with the process, however it ends but SIGKILL: the signal handlers are in place
//   before it exists.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/path_search.hpp"
#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/early_end.hpp"
#include "test_support/judge.hpp"
#include "test_support/openssl_conf.hpp"
#include "test_support/record.hpp"
#include "test_support/run_state.hpp"
#include "test_support/signal_safe.hpp"
#include "test_support/stall_watch.hpp"
#include "test_support/tempdir.hpp"

namespace {

using ExitFunction = void (*)(int);

// The C library's (or a sanitizer's) function of each name, looked up once main starts (and at
// the first call, should one come before).
template <class Function>
struct RealFunction {
  const char* name;
  std::atomic<Function> function{nullptr};

  Function get() {
    Function f = function.load();
    if (f == nullptr) {
      f = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
      function.store(f);
    }
    return f;
  }
};
using RealExit = RealFunction<ExitFunction>;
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
  using namespace test_support;
  // A fatal signal's end under way on another thread is the process's end.
  early_end::hold_for_a_signals_end();
  const bool unjudged = early_end::watching() && !record::has_channel();
  early_end::report_exit(real.name, status);
  if (unjudged) status = judge::failure_status(status, run_state::skip_exit_code());
  // Once the cases are done, a status past 255 (which a parent reads as its low byte, 0 for 256)
  // fails too, judged or not: where its low byte is what the record says (or no judge reads a
  // record), only the status can still say so.
  if (const int low = status & 0xff; low != status && early_end::cases_done()) {
    const auto recorded = run_state::recorded_status();
    const int becomes = judge::failure_status(status, run_state::skip_exit_code());
    if (!record::has_channel() || !recorded || *recorded == low) {
      if (becomes != status) early_end::report_status_past_255(real.name, status, low, becomes);
      status = becomes;
    }
  }
  if (!runs_exit_handlers) temp_root::remove_for_signal();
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

// The main program's own file as its mapping names it in /proc/self/maps (the one that holds
// its program headers), or "" where that cannot be read. Started through the dynamic loader
// ("ld.so ./base_test"), this is the program while /proc/self/exe names the loader.
std::string main_program_mapping() {
  const auto headers = static_cast<unsigned long>(::getauxval(AT_PHDR));
  std::ifstream maps("/proc/self/maps");
  for (std::string line; headers != 0 && std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || headers < start || headers >= end) continue;
    // start-end perms offset dev inode path
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) at = line.find_first_not_of(' ', at);
    }
    return at == std::string::npos ? std::string() : line.substr(at);
  }
  return {};
}

// The file this process runs, opened at the start (O_PATH, so that a file that may only be run
// will do): a death test's child runs it again through this descriptor, whatever has become of
// its path since (removed, moved, replaced by a rebuild). `shown` is its path as gtest is handed
// it, for its messages; `problem` says why there is none, where there is none.
struct OwnFile {
  int fd = -1;
  std::string shown;
  std::string problem;
};

OwnFile open_own_file(const char* argv0) {
  OwnFile own;
  own.shown = argv0 != nullptr ? argv0 : "";
  const auto open_path = [](const char* path) { return ::open(path, O_PATH | O_CLOEXEC); };
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!ec) {
    // The kernel started the loader itself (it names no interpreter of its own to the program
    // then): the program is the file of its mapping.
    const std::string mapped = ::getauxval(AT_BASE) == 0 ? main_program_mapping() : std::string();
    if (mapped.empty() || mapped == exe) {
      own.fd = open_path("/proc/self/exe");
      own.shown = exe;
    } else {
      own.fd = open_path(mapped.c_str());
      own.shown = mapped;
    }
    if (own.fd < 0) own.problem = "cannot open " + own.shown + ": " + std::strerror(errno);
    return own;
  }
  // No /proc: the name it was started by, looked up in PATH as execvp would where it has no slash.
  if (own.shown.empty()) {
    own.problem = "no /proc tells which file runs, and the process was started without a name";
    return own;
  }
  if (own.shown.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    const auto found = base::find_executable(own.shown, std::string(path != nullptr ? path : "/bin:/usr/bin"));
    if (!found) {
      own.problem = "no /proc tells which file runs, and \"" + own.shown + "\" is in no directory of PATH";
      return own;
    }
    own.shown = found->string();
  }
  own.fd = open_path(own.shown.c_str());
  if (own.fd < 0) own.problem = "cannot open " + own.shown + ": " + std::strerror(errno);
  return own;
}

// Set once in main, before any death test: this process, the file it runs, and what gtest runs
// again for a death test (the execv below).
pid_t g_main_pid = 0;
int g_own_fd = -1;
const char* g_own_shown = nullptr;
const char* g_own_problem = nullptr;
RealFunction<int (*)(const char*, char* const[])> g_execv{"execv"};

// The descriptor of a death test's status pipe, from the flag gtest hands its child
// ("--gtest_internal_run_death_test=file|line|index|fd"); -1 without one.
int death_test_status_fd(char* const argv[]) {
  const std::string_view flag = test_support::judge::death_test_flag(argv);
  const auto bar = flag.rfind('|');
  int fd = -1;
  if (bar == std::string_view::npos ||
      std::from_chars(flag.data() + bar + 1, flag.data() + flag.size(), fd).ptr != flag.data() + flag.size()) {
    return -1;
  }
  return fd;
}

// In the child gtest makes for a death test, on its way to run this executable again: it runs
// this very file, through the descriptor opened at the start, and ends should the process that
// runs the cases end (that process's end, by a signal or otherwise, leaves no child of a death
// test behind). Where the file cannot be run, the death test fails, saying why: the child tells
// gtest that it lived (a child that merely ended would read as a death), and its standard error,
// which gtest shows with the failure, says why. This runs on the small stack gtest gives the
// child, in a copy of a process that may have had other threads: system calls only.
[[noreturn]] void run_own_file_for_death_test(char* const argv[], int status_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != g_main_pid) ::syscall(SYS_exit_group, 1);  // that process is gone already
  if (g_own_fd >= 0) ::syscall(SYS_execveat, g_own_fd, "", argv, environ, AT_EMPTY_PATH);
  const int error = errno;
  test_support::signal_safe::write_all(STDERR_FILENO, "a death test's child cannot run this executable again (");
  test_support::signal_safe::write_all(STDERR_FILENO, g_own_fd >= 0 ? std::string_view(::strerrordesc_np(error))
                                          : std::string_view(g_own_problem != nullptr ? g_own_problem : "?"));
  test_support::signal_safe::write_all(STDERR_FILENO, "), so its statement does not run: the death test fails\n");
  test_support::signal_safe::write_all(status_fd, "L");  // gtest's mark of a child whose statement did not die
  ::syscall(SYS_exit_group, 1);
  __builtin_unreachable();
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

// gtest runs a death test's child with execv(argv[0], ...): that one runs this very file
// (run_own_file_for_death_test); every other call is the C library's.
extern "C" int execv(const char* path, char* const argv[]) {
  if (g_own_shown != nullptr && std::strcmp(path, g_own_shown) == 0) {
    if (const int status_fd = death_test_status_fd(argv); status_fd >= 0) run_own_file_for_death_test(argv, status_fd);
  }
  const auto real = g_execv.get();
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, argv);
}

// The judge forks the run before any library is initialized (test_support/judge.hpp): the
// loader runs the executable's preinit array first, with the arguments and the environment.
namespace {
void start_the_judge(int, char** argv, char** envp) {
  test_support::judge::start(argv, envp);
  // The last of the exit handlers to run (the first one set): an exit that a fatal signal's end
  // on another thread overtakes waits for that end, however late the signal came.
  std::atexit(test_support::early_end::hold_for_a_signals_end);
}
}  // namespace
__attribute__((section(".preinit_array"), used)) void (*const kStartTheJudge)(int, char**, char**) = start_the_judge;

int main(int argc, char** argv) {
  // The channel a parent handed down (the judge has started already: see below).
  (void)test_support::record::handed_down();
  for (RealExit* real : {&g_exit, &g_underscore_exit, &g_underscore_capital_exit, &g_quick_exit}) (void)real->get();
  (void)g_execv.get();
  g_main_pid = ::getpid();
  test_support::run_state::set_skip_exit_code(take_skip_exit_code(argc, argv));
  // A death test's child is meant to end early, and its output is matched as it stands. Anything
  // else reports its end, and has the handlers in place before its folders exist: no signal at
  // the start leaves one behind.
  const bool death_test_child = test_support::judge::is_death_test_child(argv);
  if (!death_test_child) test_support::early_end::install();

  test_support::use_peer_openssl_conf_for_children();
  (void)test_support::temp_root::path();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The file this process runs, for its death tests (kept for the whole process).
  static const OwnFile* const own = new OwnFile(open_own_file(argv[0]));
  g_own_fd = own->fd;
  g_own_problem = own->problem.c_str();
  if (!own->shown.empty()) argv[0] = const_cast<char*>(own->shown.c_str());
  g_own_shown = argv[0];
  ::testing::InitGoogleMock(&argc, argv);
  if (!death_test_child) test_support::stall_watch::start();
  // A child of run_current_test_in_child runs with an environment of its own.
  test_support::run_state::add_listeners(/*guard_environment=*/!test_support::in_child());

  const int result = RUN_ALL_TESTS();
  // The status is worked out once nothing of the cases runs any more: a task a case left running
  // may still add a failure as the runtime stops.
  base::Runtime::stop_global_for_exit();
  return test_support::run_state::conclude(result);
}
