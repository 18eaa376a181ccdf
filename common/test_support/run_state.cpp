#include "test_support/run_state.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "test_support/child.hpp"
#include "test_support/early_end.hpp"
#include "test_support/record.hpp"
#include "test_support/stall_watch.hpp"

namespace test_support::run_state {

namespace {

std::optional<int> g_skip_exit_code;
// Written by the listeners on the main thread, as the cases start and end.
record::Totals g_totals;
bool g_leaked = false;
// The record is out (from any thread's view): a failure from here on ends the process. Its
// status, for an end with a status past 255.
std::atomic<bool> g_recorded{false};
std::atomic<int> g_recorded_status{0};

// A failure that comes once the record is out (in an exit handler, in a static object's
// destructor, from gMock as a static mock goes, from a thread left running) is the run's: the
// line that tells its judge (or its parent) so goes first, then one line after gtest's own report
// of it, and the process ends with 1 (through the tests' main's _exit). On the thread that runs
// the exit this is at once; on a thread left running it is best effort: the exit may end the
// process before the failure's line is out.
[[noreturn]] void end_for_failure_after_record() {
  record::write_failure_after_totals();
  std::fprintf(stderr, "[  FAILED  ] a failure came after the run's record was written (see Failure above): the "
                       "process ends here with 1\n");
  std::fflush(nullptr);
  ::_exit(1);
}

class AfterTheRecord : public ::testing::EmptyTestEventListener {
 private:
  void OnTestPartResult(const ::testing::TestPartResult& part) override {
    if (part.failed() && g_recorded.load()) end_for_failure_after_record();
  }
};

std::string case_name(const ::testing::TestInfo& info) {
  return std::string(info.test_suite_name()) + "." + info.name();
}

// Set once for the whole process by the GUI helpers, before GTK connects to the display.
const std::set<std::string, std::less<>> kProcessWide = {"DISPLAY", "XAUTHORITY", "GDK_BACKEND", "NO_AT_BRIDGE",
                                                         "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"};

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
 private:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = current_environment(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    auto after = current_environment();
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
    g_leaked = true;
    std::fprintf(stderr, "[  LEAKED  ] %s.%s left the environment changed (+added, -removed, ~changed): %s\n",
                 info.test_suite_name(), info.name(), changes.c_str());
    std::fflush(stderr);
  }

  std::map<std::string, std::string> before_;
};

// Names the running case for the reports of early_end and stall_watch, counts the cases that
// start and how they end, and writes both to the run's record.
class CaseRecord : public ::testing::EmptyTestEventListener {
 private:
  void OnTestStart(const ::testing::TestInfo& info) override {
    const std::string name = case_name(info);
    ++g_totals.started;
    record::case_started(name);
    early_end::set_current_case(name);
    stall_watch::set_current_case(name);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    early_end::set_current_case({});
    stall_watch::set_current_case({});
    using record::Outcome;
    const auto* result = info.result();
    Outcome outcome = Outcome::kPassed;
    std::string why;
    if (result != nullptr && result->Failed()) {
      outcome = Outcome::kFailed;
      ++g_totals.failed;
    } else if (result != nullptr && result->Skipped()) {
      outcome = Outcome::kSkipped;
      ++g_totals.skipped;
      for (int i = 0; i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.skipped() && part.message()) why += part.message();
      }
    } else {
      ++g_totals.passed;
    }
    record::case_ended(case_name(info), outcome, why);
  }
};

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

// The status of a run that is done with `totals` (`failed`: a failure is known already), and the
// record that says so, written as the very last.
int finish(record::Totals totals, bool failed) {
  int status = 0;
  if (failed) {
    status = 1;
  } else if (g_leaked) {
    std::fprintf(stderr, "A case left the environment changed (see LEAKED above): restore it, for example with "
                         "test_support::ScopedEnv.\n");
    status = 1;
  } else if (g_skip_exit_code) {
    // Under ctest, a run in which no case started (its case is gone, or filtered or sharded away,
    // or the repeat count is 0) is no pass.
    if (totals.started == 0 && !totals.listed) {
      std::fprintf(stderr, "[  FAILED  ] %s\n", why_no_case_ran().c_str());
      status = 1;
    } else if (totals.started > 0 && totals.skipped == totals.started) {
      status = *g_skip_exit_code;
    }
  }
  if (early_end::mark_cases_done()) {
    std::fprintf(stderr, "[  FAILED  ] the process was ended before its cases were done (see ENDED above)\n");
    status = 1;
    totals.ended_early = true;
  }
  totals.status = status;
  std::fflush(nullptr);
  record::write_totals(totals);
  g_recorded_status.store(status);
  g_recorded.store(true);
  // One that came between the reading of gtest's result and the mark found no mark. (This runs on
  // the thread that ran the cases: a failure on another thread after the mark ends the process
  // itself.)
  if (!failed && ::testing::UnitTest::GetInstance()->Failed()) end_for_failure_after_record();
  return status;
}

}  // namespace

void set_skip_exit_code(std::optional<int> code) { g_skip_exit_code = code; }

std::optional<int> skip_exit_code() { return g_skip_exit_code; }

std::optional<int> recorded_status() {
  if (!g_recorded.load()) return std::nullopt;
  return g_recorded_status.load();
}

void add_listeners(bool guard_environment) {
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (guard_environment) listeners.Append(new EnvironmentGuard);  // gtest owns them
  listeners.Append(new CaseRecord);
  listeners.Append(new AfterTheRecord);
}

int conclude(int gtest_result) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  record::Totals totals = g_totals;
  totals.listed = GTEST_FLAG_GET(list_tests);
  // gtest's whole result, read once the runtime has stopped: a failure that a task left running
  // added after the last case (gtest prints it after its summary) is the run's too.
  const bool failed = gtest_result != 0 || totals.failed > 0 || unit->Failed();
  if (failed && gtest_result == 0 && totals.failed == 0) {
    std::fprintf(stderr, "[  FAILED  ] a failure was added outside any case, after the cases had passed (see Failure "
                         "above)\n");
  }
  return finish(totals, failed);
}

int conclude_during_case(std::string_view why) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  const auto* info = unit->current_test_info();
  const std::string name = info ? case_name(*info) : std::string();
  early_end::set_current_case({});
  stall_watch::set_current_case({});
  record::Totals totals = g_totals;
  bool failed = unit->Failed();
  if (info != nullptr) {
    if (::testing::Test::HasFailure()) {
      ++totals.failed;
      failed = true;
      record::case_ended(name, record::Outcome::kFailed, {});
      std::fprintf(stderr, "[  FAILED  ] %s failed, and then ended the process as skipped: %.*s\n", name.c_str(),
                   static_cast<int>(why.size()), why.data());
    } else {
      ++totals.skipped;
      record::case_ended(name, record::Outcome::kSkipped, why);
      std::fprintf(stderr, "[  SKIPPED ] %s ends the process here: %.*s\n", name.c_str(), static_cast<int>(why.size()),
                   why.data());
    }
  }
  // Cases still to go never ran: the run is neither a pass nor a skip.
  const int repeat = GTEST_FLAG_GET(repeat);
  const long selected = static_cast<long>(unit->test_to_run_count());
  const long left = repeat < 0 ? 1 : selected * repeat - totals.started;
  if (left > 0) {
    std::fprintf(stderr, "[  FAILED  ] the process ended during %s, before %s of this run, which never ran\n",
                 name.empty() ? "no case" : name.c_str(),
                 repeat < 0 ? "the cases still to repeat"
                            : (std::to_string(left) + (left == 1 ? " more case" : " more cases")).c_str());
    failed = true;
  }
  return finish(totals, failed);
}

}  // namespace test_support::run_state
