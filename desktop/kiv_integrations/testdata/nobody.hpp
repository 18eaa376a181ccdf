#pragma once
// Permission failures need a user the files do not belong to. Tests run as root on CI, where
// every access check passes, so such a test makes root-owned files and runs its checks again
// in a child process that has dropped to the user nobody (it is skipped as any other user).
//
// The files go in a test_support::ReadableDir, where the user nobody can reach them.
//
//   TEST(X, Denied) {
//     if (test_support::in_child()) return testing::as_nobody(getenv("DIR"), [] { checks(getenv("DIR")); });
//     if (::geteuid() != 0) GTEST_SKIP() << "needs root";
//     test_support::ReadableDir dir;
//     ... set up root-owned files ...
//     testing::run_as_nobody({{"DIR", dir.path()}});
//   }

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "test_support/child.hpp"

namespace kiv_integrations::testing {

// In the child: drops to nobody, then runs the checks; fails at once, saying so, when nobody
// cannot enter `reached`, where the checks look.
inline void as_nobody(const std::filesystem::path& reached, const std::function<void()>& checks) {
  const passwd* pw = ::getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setgid(pw->pw_gid), 0);
  ASSERT_EQ(::setuid(pw->pw_uid), 0);
  ASSERT_NE(::geteuid(), 0u);
  ASSERT_EQ(::access(reached.c_str(), X_OK), 0) << "nobody cannot enter " << reached << ": " << std::strerror(errno);
  checks();
}

// In the parent (root): the current test again in a child that runs its checks as nobody.
inline void run_as_nobody(const std::map<std::string, std::string>& env) {
  auto child = test_support::run_current_test_in_child(env);
  EXPECT_EQ(child.status, 0) << child.output;
}

}  // namespace kiv_integrations::testing
