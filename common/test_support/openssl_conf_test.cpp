// The OpenSSL configuration of a test process and of the programs it starts (openssl_conf.hpp),
// seen from test processes started with each kind of environment.

#include "test_support/openssl_conf.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "test_support/child.hpp"

namespace {

constexpr const char* kUnset = "(unset)";

TEST(OpensslConf, ProgramsReadTheTestsFileAndTheProcessKeepsItsOwn) {
  if (test_support::in_child()) {
    // What a program this process starts reads (posix_spawn and system pass the same environment).
    std::string seen;
    if (FILE* p = ::popen("printf %s \"${OPENSSL_CONF-(unset)}\"", "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) seen.append(buf, n);
      ::pclose(p);
    }
    test_support::child_report("program", seen);
    test_support::child_report("process", test_support::process_openssl_conf().value_or(kUnset));
    return;
  }
  const std::string peer = test_support::peer_openssl_conf().string();
  const std::string policy = test_support::openssl_policy_conf().string();
  constexpr const char* kKept = "KIV_TEST_PROCESS_OPENSSL_CONF";
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string process;
  };
  const std::vector<Case> cases = {
      {"started with a configuration", {{"OPENSSL_CONF", policy}}, policy},
      {"started without one", {}, kUnset},
      // A case re-run in a child, a death test: the environment of a test process.
      {"started by a test process that kept one", {{"OPENSSL_CONF", peer}, {kKept, policy}}, policy},
      {"started by a test process that kept none", {{"OPENSSL_CONF", peer}, {kKept, ""}}, kUnset},
      {"given the tests' file", {{"OPENSSL_CONF", peer}}, peer},
      {"given a configuration beside a kept one", {{"OPENSSL_CONF", policy}, {kKept, "/elsewhere.cnf"}}, policy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = test_support::run_current_test_in_child(c.env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["program"], peer);
    EXPECT_EQ(r.values["process"], c.process);
  }
  const char* here = std::getenv("OPENSSL_CONF");
  EXPECT_EQ(here ? std::string(here) : kUnset, peer);
}

}  // namespace
