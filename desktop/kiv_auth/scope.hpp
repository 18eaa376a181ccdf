#pragma once
// The scopes a log-in asks for, and the test of a stored list against them.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv_auth::scope {

// In the order the registering flows request them.
inline constexpr std::array<std::string_view, 3> SCOPES = {"sayloom:completions", "sayloom:analysis",
                                                           "sayloom:conversations"};

// The log-in scopes as texts, in order.
std::vector<std::string> scopes();

// True when both lists hold the same texts, in any order (byte-exact, duplicates counted).
bool scopes_match(std::span<const std::string> a, std::span<const std::string_view> b);
// True when `list` holds exactly the three log-in scopes, in any order.
bool is_scopes(std::span<const std::string> list);

}  // namespace kiv_auth::scope
