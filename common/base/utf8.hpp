#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <string_view>

namespace base::utf8 {

// The length of the longest valid prefix; equal to text.size() when all of it is valid.
std::size_t valid_prefix(std::string_view text);

inline bool is_valid(std::string_view text) { return valid_prefix(text) == text.size(); }

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append(std::string& out, char32_t cp);

}  // namespace base::utf8
