/*
 * Builds the check that decides each navigation: the host patterns are compiled once into a single
 * RE2 set, and the returned closure parses a URL, takes its host and matches it against that set.
 * A failure at any step leaves the answer at its initial deny.
 */
#include "kiv_desktop/webview/navigation.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>

#include "base/log.hpp"
#include "kiv_desktop/webview/log_target.hpp"

namespace kiv_desktop::webview {

std::optional<std::string> navigation_host(const base::Url& url) {
  const auto& host = url.host();
  if (!host || host->empty()) return std::nullopt;
  if (host->front() == '[') return std::nullopt;  // IPv6
  return *host;
}

NavigationHandler navigation_handler(std::string window_id, const std::vector<std::string>& patterns) {
  // Every pattern must match the whole host, whatever anchors it carries itself.
  auto set = std::make_shared<RE2::Set>(RE2::Options(), RE2::ANCHOR_BOTH);
  std::string error;
  for (const auto& p : patterns) {
    // RE2 returns -1 for a pattern it cannot parse and fills `error`; one such pattern gives up
    // the whole list, not just itself.
    if (set->Add(p, &error) < 0) break;
  }
  // A set can be matched only after Compile, and takes no further patterns once compiled.
  if (error.empty() && !set->Compile()) error = "out of memory";
  std::shared_ptr<const RE2::Set> compiled;
  if (error.empty()) {
    compiled = std::move(set);
  } else {
    KIV_ERROR("Failed to compile regex: {}", error);
  }
  // Copies of the handler share the one compiled set.
  return [window_id = std::move(window_id), compiled](std::string_view url) {
    bool allow = false;
    if (compiled) {
      if (auto parsed = base::Url::parse(url)) {
        if (auto host = navigation_host(*parsed)) {
          std::vector<int> matches;
          allow = compiled->Match(*host, &matches);
        }
      }
    }
    if (allow) {
      KIV_TRACE("{} allowed url: {}", window_id, url);
    } else {
      KIV_WARN("{} denied url: {}", window_id, url);
    }
    return allow;
  };
}

}  // namespace kiv_desktop::webview
