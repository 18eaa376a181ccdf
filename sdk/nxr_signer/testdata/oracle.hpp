#pragma once
// Runs a shell command (python3, the openssl command) as a test oracle and gives what it
// printed, without the last line break.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace nxr_signer::testdata {

inline std::string run_oracle(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr) << command;
  std::string out;
  char buf[512];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int rc = p == nullptr ? -1 : pclose(p);
  EXPECT_EQ(rc, 0) << command << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Quotes `text` for the shell.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace nxr_signer::testdata
