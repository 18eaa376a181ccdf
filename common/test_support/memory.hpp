#pragma once
// The resident set of this process, for tests that check memory stays flat.

#include <fstream>
#include <string>

namespace test_support {

// VmRSS in KiB (0 when it cannot be read).
inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace test_support
