/*
 * Turns argument vectors into commands, runs them through one blocking call and folds the result
 * into a status and two strings, on which output_of builds its check for success.
 */
#include "test_support/run.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "base/debug.hpp"

namespace test_support {

namespace {

base::process::Command command_of(std::vector<std::string> argv, std::string input) {
  auto cmd = base::process::Command::from_argv(std::move(argv));
  // Empty input leaves the command's stdin setting untouched.
  if (!input.empty()) cmd.stdin_bytes(std::move(input));
  return cmd;
}

}  // namespace

int exit_code(const base::process::ExitStatus& status) {
  // Signal 9 gives 137; a status with neither code nor signal gives 128.
  return status.code() ? *status.code() : 128 + status.signal().value_or(0);
}

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and reopens: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string shown(const base::process::Command& cmd) { return base::render_debug(cmd, false); }

std::string shown(const std::vector<std::string>& argv) { return shown(base::process::Command::from_argv(argv)); }

RunResult run(base::process::Command cmd) {
  RunResult r;
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) {
    // The status keeps its initial -1 here.
    r.err = out.error().message();
    return r;
  }
  r.status = exit_code(out->status);
  r.out = std::move(out->stdout_bytes);
  r.err = std::move(out->stderr_bytes);
  return r;
}

RunResult run(std::vector<std::string> argv, std::string input) {
  return run(command_of(std::move(argv), std::move(input)));
}

std::string output_of(base::process::Command cmd) {
  // Rendered first, because the next line moves cmd away.
  const std::string what = shown(cmd);
  RunResult r = run(std::move(cmd));
  if (r.status != 0) {
    // Not fatal: the caller still gets whatever was printed.
    ADD_FAILURE() << what << " ended with status " << r.status << ": " << r.err;
  }
  return std::move(r.out);
}

std::string output_of(std::vector<std::string> argv, std::string input) {
  return output_of(command_of(std::move(argv), std::move(input)));
}

}  // namespace test_support
