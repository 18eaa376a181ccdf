#pragma once
// ASCII-only letter case, for protocol text (header names, setting values, flags in the
// environment): other bytes, UTF-8 included, are compared as they are.

#include <string_view>

namespace base {

constexpr char to_ascii_lowercase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when the texts differ only in the case of ASCII letters.
constexpr bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lowercase(a[i]) != to_ascii_lowercase(b[i])) return false;
  }
  return true;
}

}  // namespace base
