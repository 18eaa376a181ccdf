/*
 * Runs real programs, mostly /bin/sh, through the helpers of test_support/run.hpp and compares
 * what comes back with exact strings. The cases cover arguments and standard input on the way in,
 * and status, output and error text on the way out. The shell serves as the witness: it prints the
 * arguments it was given, each closed by a bar, so a split, dropped or altered word shows in the
 * result.
 */
#include "test_support/run.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "test_support/tempdir.hpp"

namespace {

// Every word reaches the program as it stands, whatever a shell would make of it.
TEST(Run, ArgumentsAndInputReachTheProgramAsTheyAre) {
  test_support::TempDir dir;
  const auto file = dir.write("My Pro'jects/a \"b\" $HOME `x` *", "in the file\n");
  // The word "sh" becomes $0, so "$@" starts at the file's path. printf repeats its format for
  // each argument, which is why the empty one still leaves a bar of its own.
  const auto r = test_support::run({"/bin/sh", "-c", "printf '%s|' \"$@\"; cat \"$1\"; cat", "sh", file.string(), "",
                                    " two  spaces "},
                                   "on stdin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "|| two  spaces |in the file\non stdin");
  EXPECT_EQ(r.err, "");
}

// A word quoted for a shell line reaches the program as one argument, as it is.
TEST(Run, ShellQuotedWordsStayWhole) {
  const std::vector<std::string> words = {"/tmp/tmp dir's-x/a", "", "'", "''", "a\"b\" $HOME `x` * \\ \n; |", "-n"};
  std::string line = "printf '%s|'";
  std::string want;
  for (const auto& w : words) {
    line += " " + test_support::shell_quoted(w);
    want += w + "|";
  }
  EXPECT_EQ(test_support::output_of({"/bin/sh", "-c", line}), want);
  EXPECT_EQ(test_support::shell_quoted("it's"), "'it'\\''s'");
}

TEST(Run, StatusOfAnExitASignalAndAProgramThatCannotStart) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "echo said >&2; exit 3"}, 3, "said\n"},
      {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
      {{"/nonexistent/program"}, -1, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.front());
    const auto r = test_support::run(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Run, OutputOfFailsTheTestUnlessTheProgramSucceeds) {
  EXPECT_EQ(test_support::output_of({"/bin/echo", "-n", "fine"}), "fine");
  // Exactly one failure may occur inside, so the inner comparison has to hold: output_of still
  // returns what was printed.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test_support::output_of({"/bin/sh", "-c", "echo partial; echo why >&2; exit 1"}),
                                    "partial\n"),
                          "\"/bin/sh\" \"-c\" \"echo partial; echo why >&2; exit 1\" ended with status 1: why");
}

}  // namespace
