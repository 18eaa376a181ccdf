#include "test_support/early_end.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "test_support/child.hpp"

namespace {

// Each way of ending the executable in the middle of a case prints one line with its cause and
// the case; a run that ended so never passes for a silent one. In this child of
// run_current_test_in_child the status is the one it ended with, and it writes no record: its
// parent judges it by that.
TEST(EarlyEnd, EveryEarlyEndNamesItsCauseAndTheCase) {
  if (test_support::in_child()) {
    std::string how = std::getenv("KIV_EARLY_END");
    if (how == "exit") std::exit(3);
    if (how == "_exit") ::_exit(1);  // as GDK does when its display connection breaks
    if (how == "_Exit") std::_Exit(2);
    if (how == "abort") std::abort();
    if (how == "term") ::raise(SIGTERM);
    if (how == "segv") ::raise(SIGSEGV);  // a null write would be caught first by UBSan in the sanitizer builds
    if (how == "_Exit(0)") std::_Exit(0);
    if (how == "exit(77)") std::exit(77);
    if (how == "fork") {
      // A forked child that ends without exec stays silent: its output is not the executable's.
      pid_t pid = ::fork();
      if (pid == 0) ::_exit(4);
      int status = 0;
      ::waitpid(pid, &status, 0);
      test_support::child_report("forked", std::to_string(WEXITSTATUS(status)));
    }
    return;
  }
  const std::string during = " during EarlyEnd.EveryEarlyEndNamesItsCauseAndTheCase\n";
  struct Case {
    const char* how;
    std::string line;
  } cases[] = {
      {"exit", "[  ENDED   ] exit(3) called" + during},
      {"_exit", "[  ENDED   ] _exit(1) called" + during},
      {"_Exit", "[  ENDED   ] _Exit(2) called" + during},
      {"abort", "[  ENDED   ] signal 6 (SIGABRT) ended the process" + during},
      {"term", "[  ENDED   ] signal 15 (SIGTERM) ended the process" + during},
      {"segv", "[  ENDED   ] signal 11 (SIGSEGV) ended the process" + during},
  };
  constexpr auto kEnds = test_support::ChildEnd::kEndsTheProcess;
  for (const auto& c : cases) {
    auto r = test_support::run_current_test_in_child({{"KIV_EARLY_END", c.how}}, {}, kEnds);
    EXPECT_NE(r.status, 0) << c.how;
    EXPECT_FALSE(r.record) << c.how;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.how << ":\n" << r.output;
  }
  // The child's end is its case's own result, judged here: its status stands.
  for (const auto& [how, status] : {std::pair{"_Exit(0)", 0}, std::pair{"exit(77)", 77}}) {
    auto r = test_support::run_current_test_in_child({{"KIV_EARLY_END", how}}, {}, kEnds);
    EXPECT_EQ(r.status, status) << how << ":\n" << r.output;
    EXPECT_FALSE(r.record) << how;
    EXPECT_NE(r.unfinished().find("before its cases were done, during EarlyEnd."), std::string::npos) << r.unfinished();
    EXPECT_NE(r.output.find(std::string("[  ENDED   ] ") + how + " called" + during), std::string::npos) << r.output;
  }
  auto forked = test_support::run_current_test_in_child({{"KIV_EARLY_END", "fork"}});
  EXPECT_EQ(forked.status, 0) << forked.output;
  EXPECT_EQ(forked.values["forked"], "4");
  EXPECT_EQ(forked.output.find("ENDED"), std::string::npos) << forked.output;
}

}  // namespace
