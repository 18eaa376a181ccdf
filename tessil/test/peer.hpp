#pragma once
// The system's own tools as test peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/run.hpp"

namespace tessil_test {

// A program and its arguments, never a shell line: a command that needs a shell (a pipeline)
// is {"/bin/sh", "-c", "<script using \"$1\"...>", "sh", <arguments>...}.
using Argv = std::vector<std::string>;

// The standard output of each command, run side by side (at most `parallel` at a time); the
// test fails when one of them does not exit with 0.
inline std::vector<std::string> run_commands(const std::vector<Argv>& commands, size_t parallel = 8) {
  std::vector<test_support::RunResult> results(commands.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::min(parallel, commands.size()); w++) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < commands.size();) results[i] = test_support::run(commands[i]);
    });
  }
  for (auto& w : workers) w.join();
  std::vector<std::string> outputs;
  for (size_t i = 0; i < commands.size(); i++) {
    EXPECT_EQ(results[i].status, 0) << test_support::shown(commands[i]) << ": "
                                    << results[i].err;
    outputs.push_back(std::move(results[i].out));
  }
  return outputs;
}

// Only the hex digits of a tool's output, in lower case ("03:12:A1" and "0312a1\n" alike).
inline std::string hex_of_output(const std::string& out) {
  std::string hex;
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return hex;
}

// Runs `commands` (run_commands) and expects the hex digits of each output to be `expected`.
inline void expect_hex_outputs(const std::vector<Argv>& commands, const std::vector<std::string>& expected) {
  const auto outputs = run_commands(commands);
  ASSERT_EQ(outputs.size(), commands.size());
  for (size_t i = 0; i < commands.size(); i++) {
    EXPECT_EQ(expected[i], hex_of_output(outputs[i])) << test_support::shown(commands[i]);
  }
}

// The first word of each output line of `tool` run over `files` (as `openssl dgst -r` and the
// coreutils *sum tools print them: digest, space, name).
inline std::vector<std::string> digests_by_tool(Argv tool, const std::vector<std::string>& files) {
  const std::string what = tool.front();
  tool.insert(tool.end(), files.begin(), files.end());
  const std::string out = test_support::output_of(std::move(tool));
  std::vector<std::string> digests;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    digests.push_back(line.substr(0, line.find(' ')));
    pos = end + 1;
  }
  EXPECT_EQ(digests.size(), files.size()) << what << "\n" << out;
  return digests;
}

}  // namespace tessil_test
