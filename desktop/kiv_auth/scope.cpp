/*
 * Compares scope lists by sorting views of both sides, so the callers' lists keep their order.
 */
#include "kiv_auth/scope.hpp"

#include <algorithm>

namespace kiv_auth::scope {

std::vector<std::string> scopes() { return std::vector<std::string>(SCOPES.begin(), SCOPES.end()); }

bool scopes_match(std::span<const std::string> a, std::span<const std::string_view> b) {
  if (a.size() != b.size()) return false;
  // Equal sizes are not enough: a,a,b against a,b,b passes the size test and differs here.
  std::vector<std::string_view> x(a.begin(), a.end());
  std::vector<std::string_view> y(b.begin(), b.end());
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

bool is_scopes(std::span<const std::string> list) {
  return list.size() == SCOPES.size() && scopes_match(list, SCOPES);
}

}  // namespace kiv_auth::scope
