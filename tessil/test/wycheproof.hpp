#pragma once
// Reading the Wycheproof vector files kept in tessil/testdata/wycheproof/.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

// The library's test data; a test binary of another component points it there.
#ifndef TESSIL_TESTDATA_DIR
#define TESSIL_TESTDATA_DIR KIV_TESTDATA_DIR
#endif

namespace tessil_test {

// The whole file; each test group's "tests" lists cases with their "result" ("valid",
// "invalid" or "acceptable") and "flags".
inline nlohmann::json read_wycheproof(const std::string& name) {
  const std::string path = std::string(TESSIL_TESTDATA_DIR) + "/wycheproof/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tessil_test
