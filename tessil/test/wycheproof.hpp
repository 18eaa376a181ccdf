#pragma once
// Reading the Wycheproof vector files kept in tessil/testdata/wycheproof/.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace tessil_test {

// The whole file; each test group's "tests" lists cases with their "result" ("valid",
// "invalid" or "acceptable") and "flags".
inline nlohmann::json read_wycheproof(const std::string& name) {
  const std::string path = std::string(KIV_TESTDATA_DIR) + "/wycheproof/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tessil_test
