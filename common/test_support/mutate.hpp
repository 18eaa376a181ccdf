#pragma once
// Seeded mutations of a text for reader robustness tests: a few random insertions, deletions,
// replacements (from `alphabet`) and truncations.

#include <random>
#include <string>
#include <string_view>

namespace test_support {

inline std::string mutate(std::string s, std::mt19937& rng, std::string_view alphabet, int max_edits = 3) {
  int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_edits));
  for (int e = 0; e < edits; ++e) {
    std::size_t at = rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      case 2:
        if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()];
        break;
      default: s.resize(at); break;  // a truncated body
    }
  }
  return s;
}

}  // namespace test_support
