#include "test_support/child.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace test_support {

namespace {
constexpr const char* kMarker = "KIV_TEST_CHILD";
constexpr std::string_view kLinePrefix = "@@kiv-child:";

std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view s) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
  return out;
}
}  // namespace

bool in_child() { return std::getenv(kMarker) != nullptr; }

void child_report(std::string_view key, std::string_view value) {
  std::string line = "\n" + std::string(kLinePrefix) + hex(key) + ":" + hex(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

ChildResult run_current_test_in_child(const std::map<std::string, std::string>& env,
                                      const std::vector<std::string>& extra_args) {
  ChildResult result;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  std::vector<std::string> args = {"/proc/self/exe", filter, "--gtest_also_run_disabled_tests"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  envs.push_back(std::string(kMarker) + "=1");

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);

  std::size_t pos = 0;
  while ((pos = result.output.find(kLinePrefix, pos)) != std::string::npos) {
    std::size_t start = pos + kLinePrefix.size();
    std::size_t end = result.output.find('\n', start);
    std::string_view line(result.output.data() + start, (end == std::string::npos ? result.output.size() : end) - start);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      result.values[unhex(line.substr(0, colon))] = unhex(line.substr(colon + 1));
    }
    pos = start;
  }
  return result;
}

}  // namespace test_support
