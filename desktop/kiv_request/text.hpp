#pragma once
// Small helpers of the HTTP code: ASCII text (header names, cookie attributes) and URL hosts.

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/url.hpp"

namespace kiv_request::detail {

inline bool iequals(std::string_view a, std::string_view b) { return base::eq_ignore_ascii_case(a, b); }

// Without leading and trailing blanks, tabs and line ends.
inline std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// True when the URL's host is a domain name, not an IPv4 or IPv6 address (or no host).
inline bool host_is_domain(const base::Url& url) {
  const auto& host = url.host();
  if (!host || host->empty() || host->front() == '[') return false;
  in_addr v4{};
  return inet_pton(AF_INET, host->c_str(), &v4) != 1;
}

}  // namespace kiv_request::detail
