#pragma once
// Runs a test oracle (python3, the openssl command) and gives what it printed, without the last
// line break.

#include <string>
#include <utility>
#include <vector>

#include "test_support/run.hpp"

namespace nxr_signer::testdata {

// argv[0] with the rest as its arguments; the test fails unless it exits with 0.
inline std::string run_oracle(std::vector<std::string> argv) {
  std::string out = test_support::output_of(std::move(argv));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace nxr_signer::testdata
