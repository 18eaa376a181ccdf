#pragma once
// The system's own tools as test peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace tessil_test {

// Standard output of a shell command; the test fails when it does not exit with 0.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// The standard output of each command, run side by side (at most `parallel` at a time) by one
// shell; the test fails when one of them does not exit with 0.
inline std::vector<std::string> run_commands(const std::vector<std::string>& commands,
                                             size_t parallel = 8) {
  std::vector<std::string> outputs;
  for (size_t start = 0; start < commands.size(); start += parallel) {
    std::string script = "d=$(mktemp -d) && (";
    const size_t end = std::min(commands.size(), start + parallel);
    for (size_t i = start; i < end; i++) {
      script += "(" + commands[i] + ") > \"$d/" + std::to_string(i) + "\" || echo " +
                std::to_string(i) + " >> \"$d/failed\" & ";
    }
    script += "wait) && for i in $(seq " + std::to_string(start) + " " + std::to_string(end - 1) +
              "); do cat \"$d/$i\"; printf '\\0'; done; test ! -e \"$d/failed\"; r=$?; rm -rf \"$d\"; exit $r";
    const std::string out = run_command(script);
    size_t pos = 0;
    for (size_t i = start; i < end; i++) {
      const size_t nul = out.find('\0', pos);
      if (nul == std::string::npos) {
        ADD_FAILURE() << "no output of " << commands[i];
        outputs.emplace_back();
        continue;
      }
      outputs.push_back(out.substr(pos, nul - pos));
      pos = nul + 1;
    }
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
inline void expect_hex_outputs(const std::vector<std::string>& commands,
                               const std::vector<std::string>& expected) {
  const auto outputs = run_commands(commands);
  ASSERT_EQ(outputs.size(), commands.size());
  for (size_t i = 0; i < commands.size(); i++) {
    EXPECT_EQ(expected[i], hex_of_output(outputs[i])) << commands[i];
  }
}

// The first word of each output line of `tool` run over `files` (as `openssl dgst -r` and the
// coreutils *sum tools print them: digest, space, name).
inline std::vector<std::string> digests_by_tool(const std::string& tool,
                                                const std::vector<std::string>& files) {
  std::string command = tool;
  for (const auto& f : files) command += " '" + f + "'";
  const std::string out = run_command(command);
  std::vector<std::string> digests;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    digests.push_back(line.substr(0, line.find(' ')));
    pos = end + 1;
  }
  EXPECT_EQ(digests.size(), files.size()) << command << "\n" << out;
  return digests;
}

}  // namespace tessil_test
