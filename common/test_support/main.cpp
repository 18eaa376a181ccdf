// The main function of every test executable: GoogleMock's, plus two rules that make each case
// stand alone when all of them run in one process, in any order.
//
// - Death tests re-run the executable instead of forking a process that has threads (a fork
//   taken while another thread holds a lock, such as the allocator's, can hang the child).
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
// - Given --kiv_skip_exit_code=N (ctest gives it, and takes N for a skip: cmake/TestList.cmake),
//   a run whose every case skipped, and that is otherwise clean, returns N. A skip is then only
//   ever counted for a process that ended well: one that fails after its case skipped (a crash
//   in a static destructor, LeakSanitizer's exit code, a parent whose child's output shows a skip)
//   is a failure. Run by hand, without the flag, a skip ends with 0 as usual. Under the flag, a run
//   in which no case started fails, saying why (the filter matches none, a shard has them, the
//   repeat count is 0).
// - The folder of the process's temporary directories (test_support/tempdir.hpp) is made before
//   the first case, so that the variable naming it to children is in place for all of them,
//   and goes with the process, however it ends but SIGKILL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "test_support/stall_watch.hpp"
#include "test_support/tempdir.hpp"

namespace {

// Set once for the whole process by the GUI helpers, before GTK connects to the display.
const std::set<std::string, std::less<>> kProcessWide = {"DISPLAY", "XAUTHORITY", "GDK_BACKEND", "NO_AT_BRIDGE",
                                                         "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"};

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
 public:
  bool leaked() const { return leaked_; }

 private:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = test_support::current_environment(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    auto after = test_support::current_environment();
    std::string changes;
    auto note = [&](const std::string& name, char what) {
      if (kProcessWide.contains(name)) return;
      changes += changes.empty() ? "" : ", ";
      changes += what;
      changes += name;
    };
    for (const auto& [name, value] : before_) {
      auto it = after.find(name);
      if (it == after.end()) {
        note(name, '-');
      } else if (it->second != value) {
        note(name, '~');
      }
    }
    for (const auto& [name, value] : after) {
      if (!before_.contains(name)) note(name, '+');
    }
    if (changes.empty()) return;
    leaked_ = true;
    std::fprintf(stderr, "[  LEAKED  ] %s.%s left the environment changed (+added, -removed, ~changed): %s\n",
                 info.test_suite_name(), info.name(), changes.c_str());
    std::fflush(stderr);
  }

  std::map<std::string, std::string> before_;
  bool leaked_ = false;
};

// Names the running case for the reports of test_support::early_end, counts the cases that start
// and how they end, and writes both to the run's record.
class CaseRecord : public ::testing::EmptyTestEventListener {
 public:
  test_support::record::Totals totals() const { return totals_; }

 private:
  void OnTestStart(const ::testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    ++totals_.started;
    test_support::record::case_started(name);
    test_support::early_end::set_current_case(name);
    test_support::stall_watch::set_current_case(name);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    test_support::early_end::set_current_case({});
    test_support::stall_watch::set_current_case({});
    using test_support::record::Outcome;
    const auto* result = info.result();
    Outcome outcome = Outcome::kPassed;
    std::string why;
    if (result != nullptr && result->Failed()) {
      outcome = Outcome::kFailed;
      ++totals_.failed;
    } else if (result != nullptr && result->Skipped()) {
      outcome = Outcome::kSkipped;
      ++totals_.skipped;
      for (int i = 0; i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.skipped() && part.message()) why += part.message();
      }
    } else {
      ++totals_.passed;
    }
    test_support::record::case_ended(std::string(info.test_suite_name()) + "." + info.name(), outcome, why);
  }

  test_support::record::Totals totals_;
};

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
// called.
[[noreturn]] void end_now(RealExit& real, int status, bool runs_exit_handlers) {
  test_support::early_end::report_exit(real.name, status);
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

// Whether the glob `pattern` (with * and ?) matches all of `name`.
bool glob_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_glob_matches(std::string_view patterns, std::string_view name) {
  for (std::size_t at = 0;;) {
    const std::size_t colon = patterns.find(':', at);
    if (glob_matches(patterns.substr(at, colon - at), name)) return true;
    if (colon == std::string_view::npos) return false;
    at = colon + 1;
  }
}

// Whether gtest's filter ("Positive:Patterns-Negative:Patterns"; no positive ones stand for "*")
// selects the case `name`.
bool filter_selects(std::string_view filter, std::string_view name) {
  const std::size_t dash = filter.find('-');
  const std::string_view positive = filter.substr(0, dash);
  if (!any_glob_matches(positive.empty() ? "*" : positive, name)) return false;
  return dash == std::string_view::npos || !any_glob_matches(filter.substr(dash + 1), name);
}

// Why a run selected no case, for a run under ctest, where that is a failure: the filter matches
// none of this executable's cases, only disabled ones, or cases that fall in another shard.
std::string why_no_case_ran() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  const std::string filter = GTEST_FLAG_GET(filter);
  int matched = 0;
  int disabled = 0;
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const auto* info = suite->GetTestInfo(j);
      const std::string name = std::string(info->test_suite_name()) + "." + info->name();
      if (!filter_selects(filter, name)) continue;
      const bool is_disabled = name.starts_with("DISABLED_") || name.find(".DISABLED_") != std::string::npos;
      ++(is_disabled && !GTEST_FLAG_GET(also_run_disabled_tests) ? disabled : matched);
    }
  }
  if (GTEST_FLAG_GET(repeat) == 0) return "no case ran: the repeat count is 0 (--gtest_repeat or GTEST_REPEAT)";
  std::string why = "no case ran: the filter \"" + filter + "\" ";
  const char* total = std::getenv("GTEST_TOTAL_SHARDS");
  const char* index = std::getenv("GTEST_SHARD_INDEX");
  if (matched > 0 && total != nullptr && index != nullptr) {
    return why + "matches " + std::to_string(matched) + (matched == 1 ? " case, which falls" : " cases, which fall") +
           " in another shard than this run's (GTEST_SHARD_INDEX=" + index + " of GTEST_TOTAL_SHARDS=" + total + ")";
  }
  if (disabled > 0) return why + "matches only disabled cases, which run only with --gtest_also_run_disabled_tests";
  if (matched == 0) return why + "matches no case of this executable";
  return why + "matches " + std::to_string(matched) + (matched == 1 ? " case" : " cases") + ", yet none started";
}

}  // namespace

// Whatever ends the process goes through these first (the executable's definitions come before
// the C library's, for the libraries too): GDK calls _exit() when it loses its display, after a
// message that does not say which case was running, and code under test calls exit, std::_Exit
// (which runs no destructors) or quick_exit. Each reports, puts the status right and hands on to
// the C library's (or a sanitizer's) function.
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
  const std::optional<int> skip_exit_code = take_skip_exit_code(argc, argv);

  test_support::use_peer_openssl_conf_for_children();
  (void)test_support::temp_root::path();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleMock(&argc, argv);
  // A death test's child is meant to end early, and its output is matched as it stands.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    test_support::early_end::install();
    test_support::stall_watch::start();
  }
  auto owned = std::make_unique<EnvironmentGuard>();
  EnvironmentGuard* guard = owned.get();
  // A child of run_current_test_in_child runs with an environment of its own.
  if (!test_support::in_child()) ::testing::UnitTest::GetInstance()->listeners().Append(owned.release());  // gtest owns it
  auto* cases = new CaseRecord;
  ::testing::UnitTest::GetInstance()->listeners().Append(cases);  // gtest owns it

  const int result = RUN_ALL_TESTS();
  const auto totals = cases->totals();
  int status = [&] {
    if (result != 0) return result;
    if (guard->leaked()) {
      std::fprintf(stderr, "A case left the environment changed (see LEAKED above): restore it, for example with "
                           "test_support::ScopedEnv.\n");
      return 1;
    }
    if (!skip_exit_code) return 0;
    // Under ctest, a run in which no case started (its case is gone, or filtered or sharded away,
    // or the repeat count is 0) is no pass.
    if (totals.started == 0 && !GTEST_FLAG_GET(list_tests)) {
      std::fprintf(stderr, "[  FAILED  ] %s\n", why_no_case_ran().c_str());
      return 1;
    }
    if (totals.started > 0 && totals.skipped == totals.started) return *skip_exit_code;
    return 0;
  }();
  base::Runtime::stop_global_for_exit();
  // The very last: the record, which says whether an end came before the cases were done.
  test_support::record::Totals record = totals;
  record.listed = GTEST_FLAG_GET(list_tests);
  if (test_support::early_end::finished()) {
    std::fprintf(stderr, "[  FAILED  ] the process was ended before its cases were done (see ENDED above)\n");
    status = 1;
    record.ended_early = true;
  }
  record.status = status;
  std::fflush(nullptr);
  test_support::record::write_totals(record);
  return status;
}
