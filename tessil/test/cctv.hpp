#pragma once
// Reading the C2SP CCTV vector files kept in tessil/testdata/cctv/: "name = value" lines, in
// file order (a name may occur more than once, a line may name its value twice as
// "a = b = value"; a blank line ends a case where a file holds several).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tessil/test/wycheproof.hpp"

namespace tessil_test {

using CctvCase = std::vector<std::pair<std::string, std::string>>;

inline std::vector<CctvCase> read_cctv(const std::string& relative) {
  const std::string path = std::string(TESSIL_TESTDATA_DIR) + "/cctv/" + relative;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<CctvCase> cases(1);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      if (!cases.back().empty()) cases.emplace_back();
      continue;
    }
    // "a = b = hex" names one value twice; "a = {decimals} = hex" gives it in both forms.
    std::vector<std::string> parts;
    size_t start = 0, eq;
    while ((eq = line.find(" = ", start)) != std::string::npos) {
      parts.push_back(line.substr(start, eq - start));
      start = eq + 3;
    }
    if (parts.empty()) continue;
    parts.push_back(line.substr(start));
    const std::string value = parts.back();
    std::string decimals;
    for (size_t i = 1; i < parts.size(); i++) {
      if (parts[i].starts_with("{")) decimals = parts[i];
    }
    for (size_t i = 0; i + 1 < parts.size(); i++) {
      if (parts[i].starts_with("{")) continue;
      cases.back().emplace_back(parts[i], value);
      if (!decimals.empty()) cases.back().emplace_back(parts[i] + "{}", decimals);
    }
  }
  if (cases.back().empty()) cases.pop_back();
  return cases;
}

// The value of the `nth` (from 0) line named `name`; a failure and an empty text when absent.
inline std::string cctv_value(const CctvCase& c, const std::string& name, int nth = 0) {
  for (const auto& [k, v] : c) {
    if (k == name && nth-- == 0) return v;
  }
  ADD_FAILURE() << "no value " << name;
  return "";
}

// The coefficients of a polynomial the file also gives (or only gives) as "{c0, c1, ...}".
inline std::vector<int> cctv_decimals(const CctvCase& c, const std::string& name) {
  std::string text = cctv_value(c, name + "{}");
  for (auto& ch : text) {
    if (ch == '{' || ch == '}' || ch == ',') ch = ' ';
  }
  std::istringstream in(text);
  std::vector<int> out;
  int v;
  while (in >> v) out.push_back(v);
  return out;
}

}  // namespace tessil_test
