#include "test_support/child.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/file.hpp"
#include "base/process.hpp"
#include "test_support/readable.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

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

namespace {

// Runs `exe` (this executable, or a copy of it) through `wrapper`, when there is one.
ChildResult run_in_child(const std::string& exe, const std::vector<std::string>& wrapper,
                         const std::map<std::string, std::string>& env, const std::vector<std::string>& extra_args) {
  ChildResult result;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  std::vector<std::string> argv = wrapper;
  argv.push_back(exe);
  auto cmd = base::process::Command::from_argv(std::move(argv));
  cmd.args({filter, "--gtest_also_run_disabled_tests"}).args(extra_args).env_clear();
  for (const auto& [k, v] : env) cmd.env(k, v);
  // The child's temporary directories go in this process's folders, so that they go with them
  // when the child ends without its destructors (a map that names the variables, empty to have
  // folders of its own, wins).
  for (const auto& [k, v] : temp_root::child_environment()) {
    if (!env.contains(k)) cmd.env(k, v);
  }
  cmd.env(kMarker, "1");
  // Standard output and standard error go to one pipe, read to its end.
  auto pipe = base::file::pipe();
  if (!pipe) {
    ADD_FAILURE() << "pipe failed: " << pipe.error().message();
    return result;
  }
  auto output = base::process::Stdio::from_fd(std::move(pipe->second));
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(output).set_stderr(output);
  std::fflush(stdout);
  std::fflush(stderr);
  auto child = cmd.spawn();
  cmd = base::process::Command(exe);
  output = base::process::Stdio::Null;  // the write end now lives only in the child
  if (!child) {
    ADD_FAILURE() << "cannot run the test in a child: " << child.error().message();
    return result;
  }
  result.output = base::file::read_to_end(pipe->first.get()).value_or(std::string());
  auto status = child->wait_blocking();
  if (status) {
    result.status = exit_code(*status);
    result.signal = status->signal();
  }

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

}  // namespace

ChildResult run_current_test_in_child(const std::map<std::string, std::string>& env,
                                      const std::vector<std::string>& extra_args) {
  return run_in_child("/proc/self/exe", {}, env, extra_args);
}

ChildResult run_current_test_in_child_wrapped(const std::vector<std::string>& wrapper,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& extra_args) {
  if (wrapper.empty()) return run_current_test_in_child(env, extra_args);
  // The wrapper may run the test as another user, who may not be able to enter the checkout.
  std::error_code ec;
  std::string exe = readable_copy(std::filesystem::read_symlink("/proc/self/exe", ec)).string();
  std::filesystem::permissions(exe, std::filesystem::perms(0755), ec);
  return run_in_child(exe, wrapper, env, extra_args);
}

ChildResult run_current_test_in_namespaces(const std::vector<std::string>& unshare,
                                           const std::map<std::string, std::string>& env,
                                           const std::vector<std::string>& extra_args) {
  // /proc/self/exe would name the wrapper by the time it runs the test.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    ADD_FAILURE() << "cannot find this executable: " << ec.message();
    return {};
  }
  return run_in_child(exe.string(), unshare, env, extra_args);
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    env.emplace(std::string(entry.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(entry.substr(eq + 1)));
  }
  return env;
}

bool rerun_alone_in_child(std::string* skipped) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  if (in_child() || (unit->test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1)) return false;
  auto skip = judge_rerun(run_current_test_in_child(current_environment()), "in a process of its own");
  if (skip && skipped) *skipped = std::move(*skip);
  return true;
}

std::optional<std::string> judge_rerun(const ChildResult& r, std::string_view where) {
  if (auto skip = r.values.find("skip"); skip != r.values.end() && r.status == 0) return skip->second;
  EXPECT_EQ(r.status, 0) << "the case failed " << where << ":\n" << r.output;
  // A child that ran no case (its filter matched none) exits 0 as well.
  if (r.status == 0 && !r.values.contains(std::string(kChildCaseKey))) {
    ADD_FAILURE() << "the case did not run " << where << ":\n" << r.output;
  }
  return std::nullopt;
}

}  // namespace test_support
