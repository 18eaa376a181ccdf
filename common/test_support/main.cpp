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
//   process that ran the death test (the run, or a child that a case forked), however that one
//   ends; a death test in a child's half of run_current_test_in_child runs in that half again.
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
//   and named on the record, so that the judge removes it once the run has ended, however it
//   ended.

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
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/early_end.hpp"
#include "test_support/judge.hpp"
#include "test_support/openssl_conf.hpp"
#include "test_support/own_process.hpp"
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
// through `real`, with the status judge::end_status gives for what is known of the run.
[[noreturn]] void end_now(RealExit& real, int status) {
  using namespace test_support;
  // A fatal signal's end under way on another thread is the process's end.
  early_end::hold_for_a_signals_end();
  const judge::EndFacts facts{.status = status,
                              .before_cases_done = early_end::watching(),
                              .cases_done = early_end::cases_done(),
                              .has_channel = record::has_channel(),
                              .recorded = run_state::recorded_status(),
                              .skip_exit_code = run_state::skip_exit_code()};
  early_end::report_exit(real.name, status);
  const judge::EndStatus end = judge::end_status(facts);
  if (end.past_255_rewritten) early_end::report_status_past_255(real.name, status, status & 0xff, end.status);
  if (ExitFunction f = real.get(); f != nullptr) f(end.status);
  ::syscall(SYS_exit_group, end.status);
  __builtin_unreachable();
}

// The skip exit code given on the command line, taken out of it; nullopt without one. A bad
// value ends the process with 2, saying why (a judge has done so already, before its run).
std::optional<int> take_skip_exit_code(int& argc, char** argv) {
  const auto read = test_support::judge::read_skip_exit_code(argv);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    std::exit(2);
  }
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with(test_support::judge::kSkipExitCodeFlag)) argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  argc = kept;
  return *read;
}

// Set once in main, before any death test, for a death test's child (below): the file this
// process runs, what gtest runs again for a death test (its path), "/proc/self/fd/N" for the
// file's descriptor, and the variables the child gets from this process (its folders, and its
// mark as a child's death test), "NAME=value" each.
int g_own_fd = -1;
const char* g_own_path = nullptr;
const char* g_own_problem = nullptr;
char g_own_fd_path[32] = "";
constexpr std::size_t kMaxAdded = 3;
const char* g_added[kMaxAdded] = {};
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

// The environment of a death test's child: this process's, with what it must have from this
// process added (g_added), each in place of an entry of its name that is missing or empty (a case
// that cleared the variable naming the run's folder still has its death test's child make its
// folders in it). The array is mapped, not allocated; environ itself where it cannot be.
char** death_test_environment() {
  std::size_t count = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) ++count;
  void* memory = ::mmap(nullptr, (count + kMaxAdded + 1) * sizeof(char*), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return environ;
  auto** envp = static_cast<char**>(memory);
  std::size_t n = 0;
  const auto name_of = [](const char* added) {
    return std::string_view(added, static_cast<std::size_t>(std::strchr(added, '=') + 1 - added));
  };
  const auto empty_of_an_added_name = [&](std::string_view entry) {
    for (const char* added : g_added) {
      if (added != nullptr && entry == name_of(added)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!empty_of_an_added_name(environ[i])) envp[n++] = environ[i];
  }
  for (const char* added : g_added) {
    if (added == nullptr) continue;
    bool kept = false;
    for (std::size_t i = 0; i < n; ++i) kept = kept || std::string_view(envp[i]).starts_with(name_of(added));
    if (!kept) envp[n++] = const_cast<char*>(added);
  }
  envp[n] = nullptr;
  return envp;
}

// Whether `path` still names the file behind `fd`.
bool names_the_file(const char* path, int fd) {
  struct stat of_path {}, of_fd {};
  return path != nullptr && ::fstat(fd, &of_fd) == 0 && ::stat(path, &of_path) == 0 &&
         of_path.st_dev == of_fd.st_dev && of_path.st_ino == of_fd.st_ino;
}

// An error number's description ("Function not implemented"), or "error 4000" for one that has
// none, into `buf`.
std::string_view describe(int error, char (&buf)[32]) {
  if (const char* text = ::strerrordesc_np(error); text != nullptr) return text;
  std::memcpy(buf, "error ", 6);
  const auto end = std::to_chars(buf + 6, buf + sizeof buf, error).ptr;
  return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

// In the child gtest makes for a death test, on its way to run this executable again: it runs
// this very file, through the descriptor opened at the start (or, where execveat is refused,
// through /proc, or by its path while that still names it), and ends with the process that ran
// the death test (that process's end, by a signal or otherwise, leaves no child of a death test
// behind). Where the file cannot be run, the death test fails, saying why: the child tells gtest
// that it lived (a child that merely ended would read as a death), and its standard error, which
// gtest shows with the failure, says why. This runs on the small stack gtest gives the child, in
// a copy of a process that may have had other threads: system calls only.
[[noreturn]] void run_own_file_for_death_test(char* const argv[], int status_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The process that ran the death test holds the other end of its status pipe until it has read
  // the outcome: where nobody does any more, it is gone (it ended before the line above).
  pollfd status = {status_fd, POLLOUT, 0};
  if (::poll(&status, 1, 0) == 1 && (status.revents & POLLERR) != 0) ::syscall(SYS_exit_group, 1);
  char** const envp = death_test_environment();
  int error = 0;
  if (g_own_fd >= 0) {
    ::syscall(SYS_execveat, g_own_fd, "", argv, envp, AT_EMPTY_PATH);
    error = errno;
    ::execve(g_own_fd_path, argv, envp);
    if (names_the_file(g_own_path, g_own_fd)) ::execve(g_own_path, argv, envp);
  }
  char number[32];
  using test_support::signal_safe::write_all;
  write_all(STDERR_FILENO, "a death test's child cannot run this executable again (");
  if (g_own_fd >= 0) {
    write_all(STDERR_FILENO, "execveat: ");
    write_all(STDERR_FILENO, describe(error, number));
  } else {
    write_all(STDERR_FILENO, g_own_problem != nullptr ? g_own_problem : "?");
  }
  write_all(STDERR_FILENO, "), so its statement does not run: the death test fails\n");
  write_all(status_fd, "L");  // gtest's mark of a child whose statement did not die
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
extern "C" void exit(int status) noexcept { end_now(g_exit, status); }
extern "C" void _exit(int status) { end_now(g_underscore_exit, status); }
extern "C" void _Exit(int status) noexcept { end_now(g_underscore_capital_exit, status); }
extern "C" void quick_exit(int status) noexcept { end_now(g_quick_exit, status); }

// gtest runs a death test's child with execv(argv[0], ...): that one runs this very file
// (run_own_file_for_death_test); every other call is the C library's.
extern "C" int execv(const char* path, char* const argv[]) {
  if (g_own_path != nullptr && std::strcmp(path, g_own_path) == 0) {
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
  test_support::own_process::mark();
  // The last of the exit handlers to run (the first one set): an exit that a fatal signal's end
  // on another thread overtakes waits for that end, however late the signal came.
  std::atexit(test_support::early_end::hold_for_a_signals_end);
}

// What a death test's child gets from this process: the file to run, and the variables it must
// have (run_own_file_for_death_test).
void prepare_death_tests(char** argv) {
  using namespace test_support;
  own_process::open_file();
  const own_process::File& own = own_process::file();
  g_own_fd = own.fd;
  g_own_problem = own.problem.c_str();
  if (own.fd >= 0) {
    std::snprintf(g_own_fd_path, sizeof g_own_fd_path, "/proc/self/fd/%d", own.fd);
  }
  // gtest is handed the file's path as the program's name, which it runs again.
  if (!own.path.empty()) argv[0] = const_cast<char*>(own.path.c_str());
  g_own_path = argv[0];
  static auto* const added = new std::vector<std::string>;  // read by the child: never freed
  for (const auto& [name, value] : temp_root::child_environment()) added->push_back(name + "=" + value);
  if (in_child()) added->push_back(std::string(kChildsDeathTestVariable) + "=1");
  for (std::size_t i = 0; i < added->size() && i < kMaxAdded; ++i) g_added[i] = (*added)[i].c_str();
}
}  // namespace
__attribute__((section(".preinit_array"), used)) void (*const kStartTheJudge)(int, char**, char**) = start_the_judge;

int main(int argc, char** argv) {
  using namespace test_support;
  // The channel a parent handed down (a judge, which has started already, hands down none).
  record::take_from_parent();
  for (RealExit* real : {&g_exit, &g_underscore_exit, &g_underscore_capital_exit, &g_quick_exit}) (void)real->get();
  (void)g_execv.get();
  run_state::set_skip_exit_code(take_skip_exit_code(argc, argv));
  // A death test's child is meant to end early, and its output is matched as it stands. Anything
  // else reports its end, and has the handlers in place before its folders exist.
  const bool death_test_child = judge::is_death_test_child(argv);
  if (death_test_child) {
    take_childs_death_test_mark();
  } else {
    early_end::install();
  }
  use_peer_openssl_conf_for_children();
  // A death test's child makes its folders in those of the process that ran its death test.
  temp_root::set_up(/*may_make_own=*/!death_test_child);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  prepare_death_tests(argv);
  ::testing::InitGoogleMock(&argc, argv);
  if (!death_test_child) stall_watch::start();
  // A child of run_current_test_in_child runs with an environment of its own.
  run_state::add_listeners(/*guard_environment=*/!in_child());

  const int result = RUN_ALL_TESTS();
  // The status is worked out once nothing of the cases runs any more: a task a case left running
  // may still add a failure as the runtime stops.
  base::Runtime::stop_global_for_exit();
  return run_state::conclude(result);
}
