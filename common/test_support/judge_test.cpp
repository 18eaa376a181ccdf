// The judge's pure parts: the status an end ends the process with, and the skip exit code's flag.

#include "test_support/judge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::judge::EndFacts;
using test_support::judge::end_status;

TEST(Judge, AnEndsStatusFollowsFromWhatIsKnownOfTheRun) {
  // The facts, each one named (every other as an end in a forked child has them).
  struct Facts {
    int status = 0;
    bool before_cases_done = false;
    bool cases_done = false;
    bool has_channel = false;
    std::optional<int> recorded = std::nullopt;
    std::optional<int> skip_exit_code = std::nullopt;
  };
  struct Row {
    const char* name;
    Facts facts;
    int status;
    bool rewritten;
  };
  const Row rows[] = {
      // Before the cases are done, a judge (or a parent) goes by the record: the status stays.
      {"judged, before the cases are done", {.status = 0, .before_cases_done = true, .has_channel = true}, 0, false},
      {"judged, 256 before the cases are done", {.status = 256, .before_cases_done = true, .has_channel = true}, 256,
       false},
      // Unjudged, only the status can say that the run failed.
      {"unjudged, 0 before the cases are done", {.status = 0, .before_cases_done = true}, 1, false},
      {"unjudged, the skip code before the cases are done",
       {.status = 77, .before_cases_done = true, .skip_exit_code = 77}, 1, false},
      {"unjudged, 77 without the flag before the cases are done", {.status = 77, .before_cases_done = true}, 1, false},
      {"unjudged, 3 before the cases are done", {.status = 3, .before_cases_done = true}, 3, false},
      {"unjudged, 256 before the cases are done", {.status = 256, .before_cases_done = true}, 1, false},
      // Once the cases are done, a status past 255 whose low byte a parent would take for what
      // the record says fails.
      {"judged, 256 after a record of 0", {.status = 256, .cases_done = true, .has_channel = true, .recorded = 0}, 1,
       true},
      {"judged, 512 after a record of 0", {.status = 512, .cases_done = true, .has_channel = true, .recorded = 0}, 1,
       true},
      {"judged, 256 after a record of 1", {.status = 256, .cases_done = true, .has_channel = true, .recorded = 1}, 256,
       false},
      {"judged, 256 before the record is out", {.status = 256, .cases_done = true, .has_channel = true}, 1, true},
      {"unjudged, 256 after the cases", {.status = 256, .cases_done = true}, 1, true},
      {"unjudged, 333 after the cases (77 read)", {.status = 333, .cases_done = true}, 1, true},
      {"unjudged, 259 after the cases (3 read)", {.status = 259, .cases_done = true}, 259, false},
      {"judged, 0 after a record of 0", {.status = 0, .cases_done = true, .has_channel = true, .recorded = 0}, 0,
       false},
      {"judged, 1 after a record of 0", {.status = 1, .cases_done = true, .has_channel = true, .recorded = 0}, 1,
       false},
      // A forked child, or a death test's child: neither before nor after the cases.
      {"neither", {.status = 256}, 256, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Facts& f = row.facts;
    const auto got = end_status(EndFacts{f.status, f.before_cases_done, f.cases_done, f.has_channel, f.recorded,
                                         f.skip_exit_code});
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(got.past_255_rewritten, row.rewritten);
  }
}

TEST(Judge, TheSkipExitCodeIsReadOneWay) {
  struct Row {
    std::vector<std::string> args;
    std::optional<int> code;
    const char* error;  // what the error says, or nullptr where there is none
  };
  const Row rows[] = {
      {{}, std::nullopt, nullptr},
      {{"--gtest_filter=A.B"}, std::nullopt, nullptr},
      {{"--kiv_skip_exit_code=77"}, 77, nullptr},
      {{"--kiv_skip_exit_code=2", "--kiv_skip_exit_code=255"}, 255, nullptr},
      {{"--kiv_skip_exit_code=1"}, std::nullopt,
       "--kiv_skip_exit_code= takes an exit code from 2 to 255, not \"--kiv_skip_exit_code=1\""},
      {{"--kiv_skip_exit_code=256"}, std::nullopt, "not \"--kiv_skip_exit_code=256\""},
      {{"--kiv_skip_exit_code=7x"}, std::nullopt, "not \"--kiv_skip_exit_code=7x\""},
      {{"--kiv_skip_exit_code="}, std::nullopt, "not \"--kiv_skip_exit_code=\""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> text = {"test"};
    text.insert(text.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    for (auto& arg : text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto got = test_support::judge::read_skip_exit_code(argv.data());
    SCOPED_TRACE(::testing::PrintToString(row.args));
    if (row.error == nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, row.code);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(row.error), std::string::npos) << got.error();
    }
  }
}

}  // namespace
