#pragma once
// A hash of strings that also takes views, so a map keyed by std::string is looked up by a
// std::string_view without building a string for it.
//
//   base::StringMap<int> counts;
//   counts.find(std::string_view("key"));

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

}  // namespace base
