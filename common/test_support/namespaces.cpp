/*
 * Builds the command prefixes that put a test into private mount, PID or network namespaces or
 * under another user, and gives a child process the mounts it needs. A request becomes an unshare
 * command line, which is tried on /bin/true and remembered for the life of the process. Re-running
 * the current test uses that prefix for a child process and judges the outcome from the parent.
 * The mount helpers end the whole process when a mount fails, so they belong in such a child,
 * while skipping a row lets the test continue.
 */
#include "test_support/namespaces.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "base/process.hpp"
#include "test_support/child.hpp"

namespace test_support {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kRunuser = "/usr/sbin/runuser";

// With a PID namespace, --mount-proc already implies a new mount namespace, so --mount is added
// only without one. Asking for mount, pid and net directly gives "unshare --net --pid --fork
// --mount-proc". Without pid, kill_child has no effect.
std::vector<std::string> command_for(const Namespaces& what, bool in_user_namespace) {
  std::vector<std::string> argv = {kUnshare};
  if (in_user_namespace) {
    argv.push_back(what.user == Namespaces::User::Root ? "--map-root-user" : "--map-current-user");
  }
  if (what.mount && !what.pid) argv.push_back("--mount");
  if (what.net) argv.push_back("--net");
  if (what.pid) {
    argv.insert(argv.end(), {"--pid", "--fork", "--mount-proc"});
    if (what.kill_child) argv.push_back("--kill-child");
  }
  return argv;
}

// Runs `argv` with /bin/true: empty when it worked, else what went wrong.
std::string try_command(const std::vector<std::string>& argv) {
  auto cmd = base::process::Command::from_argv(argv);
  cmd.arg("/bin/true");
  cmd.set_stdin(base::process::Stdio::Null);
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) return out.error().message();
  if (out->status.success()) return {};
  std::string said = out->stderr_bytes;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  // The caller reads an empty string as success, so a command that fails silently is described by
  // its exit status instead.
  return said.empty() ? out->status.to_string() : said;
}

}  // namespace

// Failures are remembered as well as successes, so each distinct request is probed once. The lock
// is held during the probe, and concurrent callers wait for its result.
std::expected<std::vector<std::string>, std::string> unshare_command(const Namespaces& what) {
  if (!what.mount && !what.pid && !what.net) {
    return std::unexpected(std::string("no namespace asked for"));
  }
  if (!std::filesystem::exists(kUnshare)) return std::unexpected(std::string("needs ") + kUnshare);
  using Key = std::tuple<bool, bool, bool, bool, Namespaces::User>;
  static std::mutex mutex;
  static std::map<Key, std::expected<std::vector<std::string>, std::string>> checked;
  const Key key{what.mount, what.pid, what.net, what.kill_child, what.user};
  std::lock_guard lock(mutex);
  if (auto it = checked.find(key); it != checked.end()) return it->second;

  std::expected<std::vector<std::string>, std::string> found;
  // The direct form needs privilege; the nested one gains it from a new user namespace. what.user
  // matters only in the nested form.
  auto direct = command_for(what, false);
  if (std::string failed = try_command(direct); failed.empty()) {
    found = std::move(direct);
  } else {
    auto nested = command_for(what, true);
    if (std::string refused = try_command(nested); refused.empty()) {
      found = std::move(nested);
    } else {
      found = std::unexpected("no private namespace can be made here, neither directly (" + failed +
                              ") nor in a new user namespace (" + refused + ")");
    }
  }
  return checked.emplace(key, std::move(found)).first->second;
}

// The trailing "--" ends runuser's own options, so the program and its arguments can be appended
// as they are.
std::expected<std::vector<std::string>, std::string> as_user_command(std::string_view user) {
  if (::geteuid() != 0) {
    return std::unexpected("needs root to run a process as " + std::string(user));
  }
  if (!std::filesystem::exists(kRunuser)) return std::unexpected(std::string("needs ") + kRunuser);
  return std::vector<std::string>{kRunuser, "-u", std::string(user), "--"};
}

std::optional<std::string> rerun_in_namespaces(const Namespaces& what) {
  const auto unshare = unshare_command(what);
  if (!unshare) return unshare.error();
  // judge_rerun goes by the child's record, and takes a skip for one.
  return judge_rerun(run_current_test_in_namespaces(*unshare, current_environment(), {}, ChildEnd::kEndsTheProcess),
                     "in its namespaces");
}

namespace {

// Ends a child whose mount failed: a skip reported to the parent, or a failure.
[[noreturn]] void end_for_mount(const std::string& what, MountRefused refused) {
  // errno is turned into text before the reporting and printing below, which may overwrite it.
  const std::string why = what + ": " + std::strerror(errno);
  if (refused == MountRefused::Skip) {
    child_report("skip", "cannot mount here: " + why);
    std::fprintf(stderr, "[  SKIPPED ] the child ends at once: %s\n", why.c_str());
  } else {
    std::fprintf(stderr, "[  FAILED  ] the child ends at once: %s\n", why.c_str());
  }
  // _Exit does not flush stdio buffers, so buffered output would be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  // A skip is the case's own end: its record says so, as a skip (the parent takes the reason
  // from the report). A failure ends without one.
  if (refused == MountRefused::Skip) end_case_as_skipped("cannot mount here: " + why);
  std::_Exit(1);
}

}  // namespace

void mount_tmpfs_or_end(const std::filesystem::path& at, const std::string& options, MountRefused refused) {
  // Empty options are passed as a null pointer, which leaves tmpfs at its defaults.
  if (::mount("none", at.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) != 0) {
    end_for_mount("a tmpfs on " + at.string(), refused);
  }
}

void bind_or_end(const std::filesystem::path& from, const std::filesystem::path& onto, MountRefused refused) {
  // MS_BIND ignores the filesystem type and data, hence the nulls; both paths must already exist.
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    end_for_mount(from.string() + " bound onto " + onto.string(), refused);
  }
}

void skip_row(std::string_view row, std::string_view why) {
  // This is null when no test is running, and the names are then printed as "?".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string text = "row \"" + std::string(row) + "\": " + std::string(why);
  // Not gtest's own "[  SKIPPED ]": only the row is left out, and the case goes on.
  std::printf("[ ROW SKIPPED ] %s.%s, %s\n", info ? info->test_suite_name() : "?", info ? info->name() : "?",
              text.c_str());
  std::fflush(stdout);
  ::testing::Test::RecordProperty("skipped_row", text);
}

}  // namespace test_support
