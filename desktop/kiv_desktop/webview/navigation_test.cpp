/*
 * Checks the navigation decisions with one table of URLs, used twice. The first test runs each row
 * through a handler for each window's allow-list; the second asks node for the host name of the
 * same URLs and compares it with what the program's own parser finds. The remaining tests cover
 * the log lines and the effect of a pattern that does not compile.
 */
#include "kiv_desktop/webview/navigation.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.hpp"
#include "base/process.hpp"

namespace kiv_desktop::webview {
namespace {

struct Case {
  const char* url;
  bool dashboard;
  bool autocomplete;
};

// Both windows accept exactly the hosts "localhost" and 127.0.0.1; scheme, port and path do
// not matter.
constexpr Case kCases[] = {
    {"tavicliresource://localhost", true, true},
    {"tavicliresource://localhost/settings?x=1#y", true, true},
    {"http://localhost:3000/", true, true},
    {"http://LOCALHOST/", true, true},                    // special hosts are lower-cased
    {"https://example.com/", false, false},
    {"https://localhost.example.com/", false, false},
    {"http://evil-localhost/", false, false},             // not a subdomain trick either
    {"http://sub.localhost/", false, false},
    {"http://127.0.0.1:8080/", true, true},               // IPv4 host
    {"http://0x7f.0.0.1/", true, true},                   // the same address, written otherwise
    {"http://127.0.0.10/", false, false},
    {"http://127.0.0.1.example.com/", false, false},
    {"custom://127.0.0.1/", true, true},
    {"http://[::1]:3000/", false, false},
    {"about:blank", false, false},
    {"data:text/html,hi", false, false},
    {"not a url", false, false},
    {"", false, false},
};

// The popup's "localhost$" has no leading anchor, so its "evil-localhost" row is denied only
// because the set anchors every pattern at both ends.
TEST(NavigationHandler, AllowListTable) {
  auto dashboard = navigation_handler("dashboard", DASHBOARD_NAVIGATION_PATTERNS);
  auto autocomplete = navigation_handler("autocomplete", AUTOCOMPLETE_NAVIGATION_PATTERNS);
  for (const auto& c : kCases) {
    EXPECT_EQ(dashboard(c.url), c.dashboard) << c.url;
    EXPECT_EQ(autocomplete(c.url), c.autocomplete) << c.url;
  }
}

// The host the handler looks at is what a browser's URL parser says the host is.
TEST(NavigationHandler, HostsAgreeWithNodesUrl) {
  base::process::Command node("node");
  // With `-e` there is no script path in process.argv, so the URLs start at index 1. The script
  // prints one line per URL, in order: "=" and the host name, or "!" when parsing throws. The "="
  // keeps an empty host, as of about:blank, apart from a failure.
  node.arg("-e").arg(
      "for (const u of process.argv.slice(1)) { try { console.log('=' + new URL(u).hostname) } "
      "catch (e) { console.log('!') } }");
  for (const auto& c : kCases) node.arg(c.url);
  auto out = base::process::output_blocking(std::move(node));
  if (!out) GTEST_SKIP() << "node not installed: " << out.error().message();
  ASSERT_TRUE(out->status.success()) << out->stderr_bytes;
  std::istringstream lines(out->stdout_bytes);
  for (const auto& c : kCases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.url;
    auto parsed = base::Url::parse(c.url);
    if (line == "!") {
      EXPECT_FALSE(parsed.has_value()) << c.url;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.url;
    // Node reports a missing host as empty text, so a URL without a host here is compared as "="
    // too.
    EXPECT_EQ("=" + parsed->host().value_or(""), line) << c.url;
  }
}

TEST(NavigationHandler, LogsEachDecision) {
  base::log::ScopedCapture capture;
  auto handler = navigation_handler("dashboard", DASHBOARD_NAVIGATION_PATTERNS);
  handler("http://localhost/");
  handler("https://example.com/");
  EXPECT_TRUE(capture.contains("dashboard allowed url: http://localhost/"));
  EXPECT_TRUE(capture.contains("dashboard denied url: https://example.com/"));
}

TEST(NavigationHandler, BadPatternDeniesEverything) {
  base::log::ScopedCapture capture;
  // The first pattern alone would allow the URL below; the unclosed "(" after it discards both.
  auto handler = navigation_handler("autocomplete", {"localhost$", "("});
  EXPECT_TRUE(capture.contains("Failed to compile regex: "));
  EXPECT_FALSE(handler("http://localhost/"));
}

}  // namespace
}  // namespace kiv_desktop::webview
