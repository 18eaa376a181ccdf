#pragma once
// The reading fixtures of the generated clients' tests: a file of JSON lines, one case each,
//
//   {"reader": "profiles", "body": "[]", "json_valid": true,
//    "error": "Error at offset 0: failed to parse JSON: expected StartObject"}
//   {"reader": "profiles", "body": "{}", "json_valid": true, "has": ["profiles: []"], "lacks": [..]}
//   {"reader": "summaries", "body": "...", "json_valid": true, "error_ends": "invalid number"}
//
// run against a reader that gives the debug form of its output or the error's text; and the
// python3 check that each body is valid JSON exactly when "json_valid" says so.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support/run.hpp"

namespace nxr_trelk_json::testdata {

struct Outcome {
  bool ok;
  std::string text;  // the debug form of the output, or the error's text
};
using Reader = std::function<Outcome(std::string_view body)>;

inline std::vector<nlohmann::json> load_fixtures(const std::string& path) {
  std::vector<nlohmann::json> cases;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) cases.push_back(nlohmann::json::parse(line));
  }
  return cases;
}

// Runs every case with the reader its "reader" names.
inline void run_fixtures(const std::string& path, const std::map<std::string, Reader>& readers) {
  const auto cases = load_fixtures(path);
  EXPECT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string body = c["body"].get<std::string>();
    const auto reader = readers.find(c["reader"].get<std::string>());
    ASSERT_NE(reader, readers.end()) << c.dump();
    const Outcome out = reader->second(body);
    if (c.contains("error_ends")) {
      EXPECT_FALSE(out.ok) << body << "\n  gave " << out.text;
      EXPECT_TRUE(out.text.ends_with(c["error_ends"].get<std::string>())) << body << "\n  gave " << out.text;
      continue;
    }
    if (c.contains("error")) {
      EXPECT_FALSE(out.ok) << body << "\n  gave " << out.text;
      EXPECT_EQ(out.text, c["error"].get<std::string>()) << body;
      continue;
    }
    EXPECT_TRUE(out.ok) << body << "\n  failed: " << out.text;
    for (const auto& part : c.value("has", nlohmann::json::array())) {
      EXPECT_NE(out.text.find(part.get<std::string>()), std::string::npos)
          << body << "\n  lacks " << part.get<std::string>() << "\n  in " << out.text;
    }
    for (const auto& part : c.value("lacks", nlohmann::json::array())) {
      EXPECT_EQ(out.text.find(part.get<std::string>()), std::string::npos)
          << body << "\n  has " << part.get<std::string>() << "\n  in " << out.text;
    }
  }
}

// Every body is valid JSON to python3 exactly when the case says so.
inline void check_fixtures_with_python(const std::string& path) {
  const auto r = test_support::run(
      {"/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/sdk/nxr_trelk_json/testdata/check_fixtures.py", path});
  EXPECT_EQ(r.status, 0) << path << ":\n" << r.out << r.err;
}

}  // namespace nxr_trelk_json::testdata
