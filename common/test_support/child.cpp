#include "test_support/child.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/file.hpp"
#include "base/hex.hpp"
#include "base/process.hpp"
#include "test_support/own_process.hpp"
#include "test_support/readable.hpp"
#include "test_support/run_state.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace test_support {

namespace {
constexpr std::string_view kLinePrefix = "@@kiv-child:";

std::string hex(std::string_view s) {
  return base::hex_lower({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
}  // namespace

namespace {
// A death test's child of a child's half: it runs that half again, up to its death test.
bool g_childs_death_test = false;
}  // namespace

bool in_child() { return record::handed_down() || g_childs_death_test; }

void take_childs_death_test_mark() {
  const char* set = std::getenv(kChildsDeathTestVariable);
  g_childs_death_test = set != nullptr && std::string_view(set) == "1";
  ::unsetenv(kChildsDeathTestVariable);
}

void child_report(std::string_view key, std::string_view value) {
  std::string line = "\n" + std::string(kLinePrefix) + hex(key) + ":" + hex(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void end_case_as_skipped(std::string_view why) {
  const int status = run_state::conclude_during_case(why);
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// Runs `exe` (this executable, or a copy of it) through `wrapper`, when there is one.
ChildResult run_in_child(const std::string& exe, const std::vector<std::string>& wrapper,
                         const std::map<std::string, std::string>& env, const std::vector<std::string>& extra_args) {
  ChildResult result;
  if (exe.empty()) {
    ADD_FAILURE() << "cannot find this executable: " << own_process::file().problem;
    return result;
  }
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
  // The channel of the child's record, which makes it the child: always its descriptor 3.
  std::string error;
  auto channel = record::make_channel(&error);
  if (!channel) {
    ADD_FAILURE() << "no record channel for the child: " << error;
    return result;
  }
  base::OwnedFd record_end(channel->parent_fd);
  constexpr int kChildChannelFd = 3;
  cmd.pass_fd(kChildChannelFd, base::OwnedFd(channel->child_fd));
  cmd.env(record::kVariable, record::marker(kChildChannelFd, channel->word));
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
  // Both are read as they come, to their ends: a child that fills one must not wait on the other.
  record::Reader seen;
  {
    pollfd fds[2] = {{pipe->first.get(), POLLIN, 0}, {record_end.get(), POLLIN, 0}};
    char buf[16384];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (base::file::retry_after_signal([&] { return ::poll(fds, 2, -1); }) < 0) {
        ADD_FAILURE() << "poll: " << std::strerror(errno);
        break;
      }
      for (auto& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        const ssize_t n = base::file::retry_after_signal([&] { return ::read(p.fd, buf, sizeof buf); });
        if (n <= 0) {
          p.fd = -1;  // poll leaves a negative descriptor alone
          continue;
        }
        if (p.fd == pipe->first.get()) {
          result.output.append(buf, static_cast<std::size_t>(n));
        } else {
          seen.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
      }
    }
  }
  result.record = seen.totals();
  result.case_name = seen.last_case();
  result.outcome = seen.last_outcome();
  result.skip_message = seen.last_skip_message();
  result.malformed = seen.malformed();
  result.ending_signal = seen.ending_signal();
  auto status = child->wait_blocking();
  if (status) {
    result.status = exit_code(*status);
    result.signal = status->signal();
  }
  // The folders the child made of its own go with it, however it ended.
  temp_root::remove_left(seen.folders());

  std::size_t pos = 0;
  while ((pos = result.output.find(kLinePrefix, pos)) != std::string::npos) {
    std::size_t start = pos + kLinePrefix.size();
    std::size_t end = result.output.find('\n', start);
    std::string_view line(result.output.data() + start, (end == std::string::npos ? result.output.size() : end) - start);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // A line that is not what child_report wrote is left out.
      auto key = base::hex_decode(line.substr(0, colon));
      auto value = base::hex_decode(line.substr(colon + 1));
      if (key && value) result.values[std::move(*key)] = std::move(*value);
    }
    pos = start;
  }
  return result;
}

// For a child meant to finish its case: a failure of the parent's case when it did not, and when
// it skipped (its parent's checks have nothing to go by then; judge_rerun passes a skip on).
ChildResult checked(ChildResult result, ChildEnd end) {
  if (end != ChildEnd::kFinishesItsCase) return result;
  if (const std::string why = result.unfinished(); !why.empty()) {
    ADD_FAILURE() << "the child did not run its case to its end: " << why << "\n" << result.output;
  } else if (result.outcome == record::Outcome::kSkipped) {
    ADD_FAILURE() << "the child skipped its case, which its parent needs it to run: "
                  << (result.skip_message.empty() ? std::string("(no reason given)") : result.skip_message) << "\n"
                  << result.output;
  }
  return result;
}

}  // namespace

std::string ChildResult::unfinished() const {
  if (const std::string problem =
          record::end_problem(record, record::where(case_name, outcome), malformed, status, signal, ending_signal);
      !problem.empty()) {
    return "it " + problem;
  }
  if (record->started == 0) return "it started no case (its filter matched none)";
  if (record->failed > 0 || record->ended_early || status != 0) return "its case failed";
  return {};
}

ChildResult run_current_test_in_child(const std::map<std::string, std::string>& env,
                                      const std::vector<std::string>& extra_args, ChildEnd end) {
  return checked(run_in_child(own_process::file().path, {}, env, extra_args), end);
}

ChildResult run_current_test_in_child_wrapped(const std::vector<std::string>& wrapper,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& extra_args, ChildEnd end) {
  if (wrapper.empty()) return run_current_test_in_child(env, extra_args, end);
  // The wrapper may run the test as another user, who may not be able to enter the checkout.
  std::error_code ec;
  std::string exe = readable_copy(own_process::file().path).string();
  std::filesystem::permissions(exe, std::filesystem::perms(0755), ec);
  return checked(run_in_child(exe, wrapper, env, extra_args), end);
}

namespace {

ChildResult run_in_namespaces(const std::vector<std::string>& unshare, const std::map<std::string, std::string>& env,
                              const std::vector<std::string>& extra_args) {
  return run_in_child(own_process::file().path, unshare, env, extra_args);
}

}  // namespace

ChildResult run_current_test_in_namespaces(const std::vector<std::string>& unshare,
                                           const std::map<std::string, std::string>& env,
                                           const std::vector<std::string>& extra_args, ChildEnd end) {
  return checked(run_in_namespaces(unshare, env, extra_args), end);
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
  auto skip =
      judge_rerun(run_in_child(own_process::file().path, {}, current_environment(), {}), "in a process of its own");
  if (skip && skipped) *skipped = std::move(*skip);
  return true;
}

std::optional<std::string> judge_rerun(const ChildResult& r, std::string_view where) {
  const std::string why = r.unfinished();
  if (why.empty()) {
    if (r.outcome == record::Outcome::kSkipped) {
      return r.skip_message.empty() ? std::string("skipped in the child") : r.skip_message;
    }
    if (auto skip = r.values.find("skip"); skip != r.values.end()) return skip->second;
    return std::nullopt;
  }
  ADD_FAILURE() << "the case failed " << where << ": " << why << "\n" << r.output;
  return std::nullopt;
}

}  // namespace test_support
