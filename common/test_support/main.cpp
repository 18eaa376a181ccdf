// The main function of every test executable: GoogleMock's, plus two rules that make each case
// stand alone when all of them run in one process, in any order.
//
// - Death tests re-run the executable instead of forking a process that has threads (a fork
//   taken while another thread holds a lock, such as the allocator's, can hang the child).
// - A case leaves the environment as it found it: a case that changes a variable and does not
//   put it back (test_support::ScopedEnv does) is reported by name, and the executable fails.
//   Only the variables that set up GTK for the whole process are exempt, and children of
//   run_current_test_in_child, whose environment is their own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "test_support/child.hpp"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    out.emplace(std::string(entry.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(entry.substr(eq + 1)));
  }
  return out;
}

// Set once for the whole process by the GUI helpers, before GTK connects to the display.
const std::set<std::string, std::less<>> kProcessWide = {"DISPLAY", "XAUTHORITY", "GDK_BACKEND", "NO_AT_BRIDGE",
                                                         "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"};

class EnvironmentGuard : public ::testing::EmptyTestEventListener {
 public:
  bool leaked() const { return leaked_; }

 private:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = environment(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    auto after = environment();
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

}  // namespace

int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleMock(&argc, argv);
  auto owned = std::make_unique<EnvironmentGuard>();
  EnvironmentGuard* guard = owned.get();
  // A child of run_current_test_in_child runs with an environment of its own.
  if (!test_support::in_child()) ::testing::UnitTest::GetInstance()->listeners().Append(owned.release());  // gtest owns it

  int result = RUN_ALL_TESTS();
  if (result == 0 && guard->leaked()) {
    std::fprintf(stderr, "A case left the environment changed (see LEAKED above): restore it, for example with "
                         "test_support::ScopedEnv.\n");
    return 1;
  }
  return result;
}
