/*
 * Pins down how start-up reads its command line and the deep link it may carry, using argument
 * lists and links held in tables. The first three tests call the non-exiting parser, so that the
 * exit status, text and stream of a run that would end can be inspected in process. The deep link
 * tests check the page, exit status and error log of each link, then repeat most of the links
 * against an independent URL parser when one is installed.
 */
#include "kiv_desktop/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.hpp"
#include "base/process.hpp"

namespace {

using kiv_desktop::cli::Cli;

TEST(Cli, FlagsAndPositional) {
  auto cli = Cli::try_parse({"/usr/bin/tavi-desktop", "--no-dashboard", "--is-startup", "--kill-old",
                             "--allow-multiple", "--ignore-immediate-update", "tavi://dashboard/x"});
  ASSERT_TRUE(cli.has_value());
  EXPECT_TRUE(cli->no_dashboard && cli->is_startup && cli->kill_old && cli->allow_multiple &&
              cli->ignore_immediate_update);
  EXPECT_EQ(cli->url_link, "tavi://dashboard/x");

  // With the program name alone the parse still succeeds: a link is optional and the flags stay
  // false.
  auto empty = Cli::try_parse({"tavi-desktop"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->url_link.has_value());
  EXPECT_FALSE(empty->no_dashboard || empty->is_startup || empty->kill_old || empty->allow_multiple);
}

TEST(Cli, ErrorsExitTwoWithUsageOnStderr) {
  // Beyond flags given a value, the rows cover an unknown option, a second positional argument and
  // bytes that can never occur in UTF-8.
  const std::vector<std::vector<std::string>> bad = {
      {"tavi-desktop", "--bogus"},
      {"tavi-desktop", "a", "b"},
      {"tavi-desktop", "--no-dashboard=1"},
      // A flag's own value is no exception: no flag takes a value.
      {"tavi-desktop", "--kill-old=true"},
      {"tavi-desktop", "--is-startup=true"},
      {"tavi-desktop", "--allow-multiple=false"},
      {"tavi-desktop", "\xff\xfe"},
  };
  for (const auto& args : bad) {
    auto r = Cli::try_parse(args);
    ASSERT_FALSE(r.has_value()) << args[1];
    EXPECT_EQ(r.error().status, 2);
    EXPECT_FALSE(r.error().to_stdout);
    EXPECT_NE(r.error().text.find("Usage: tavi-desktop"), std::string::npos) << r.error().text;
  }
}

TEST(Cli, HelpGoesToStdoutWithExitZero) {
  auto r = Cli::try_parse({"/opt/x/tavi-desktop", "--help"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 0);
  EXPECT_TRUE(r.error().to_stdout);
  const auto& help = r.error().text;
  EXPECT_NE(help.find("Usage: tavi-desktop [OPTIONS] [URL_LINK]"), std::string::npos) << help;
  // Flags in their order, with their texts; value names of flags never shown.
  auto pos = [&](std::string_view s) { return help.find(s); };
  // A flag missing from the help gives npos, the largest value, so it fails the comparison in
  // which it stands on the left.
  EXPECT_LT(pos("--no-dashboard"), pos("--is-startup"));
  EXPECT_LT(pos("--is-startup"), pos("--kill-old"));
  EXPECT_LT(pos("--kill-old"), pos("--allow-multiple"));
  EXPECT_LT(pos("--allow-multiple"), pos("--ignore-immediate-update"));
  EXPECT_NE(pos("Checks the `app.launchOnStartup` setting before launching"), std::string::npos);
  EXPECT_NE(pos("Url to open"), std::string::npos);
  EXPECT_EQ(pos("NO_DASHBOARD"), std::string::npos);
}

TEST(DeepLink, Pages) {
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> page;  // expected page when the result is not an exit status
    int status;                       // -1: no exit
    const char* log;                  // expected error log message, or nullptr
  };
  // Query and fragment are dropped, a space is percent-encoded and the scheme matches in any case.
  // The host of a non-special scheme keeps its case, so "Dashboard" does not match: that link is
  // logged as an error yet start-up goes on without a page. "tavi:settings" has no host and passes
  // silently.
  const Case cases[] = {
      {std::nullopt, std::nullopt, -1, nullptr},
      {"tavi://dashboard/settings?q#f", "/settings", -1, nullptr},
      {"TAVI://dashboard/", "/", -1, nullptr},
      {"tavi://dashboard", "", -1, nullptr},
      {"tavi://dashboard/a b", "/a%20b", -1, nullptr},
      {"tavi://Dashboard/x", std::nullopt, -1, "Invalid deep link"},
      {"tavi:settings", std::nullopt, -1, nullptr},
      {"http://dashboard/x", std::nullopt, 1, "Invalid scheme"},
      {"dashboard/x", std::nullopt, 1, "Failed to parse url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.value_or("<none>"));
    // A new capture for each link, made before the call, keeps one case's log records out of the
    // next.
    base::log::ScopedCapture capture;
    auto r = kiv_desktop::parse_url_page(c.link);
    if (c.status >= 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.status);
    } else {
      ASSERT_TRUE(r.has_value());
      // The inner optional is compared whole, so an empty path ("") and no page at all count as
      // different results.
      EXPECT_EQ(*r, c.page);
    }
    auto records = capture.records();
    if (c.log) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, c.log);
      EXPECT_EQ(records[0].target, "kiv_desktop");
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

// The same links through node's WHATWG parser: what start-up makes of each must follow from its
// protocol, host and pathname.
TEST(DeepLink, AgreesWithNodeUrl) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  const std::vector<std::string> links = {"tavi://dashboard/settings?q#f", "TAVI://dashboard/", "tavi://dashboard",
                                          "tavi://Dashboard/x",           "tavi:settings",      "http://dashboard/x",
                                          "dashboard/x",                  "tavi://dashboard/a b/%7E"};
  base::process::Command node("node");
  // Under -e, node puts the links straight after its own path in argv, hence slice(1). Each link
  // prints one line, in order, with "!" for one that does not parse. Tabs can separate the fields
  // because the URL parser strips them from its input.
  node.arg("-e").arg(
      "for (const a of process.argv.slice(1)) { try { const u = new URL(a);"
      " console.log([u.protocol, u.host, u.pathname].join('\\t')) } catch (e) { console.log('!') } }");
  node.args(links);
  auto out = base::process::output_blocking(node);
  ASSERT_TRUE(out && out->status.success());
  std::istringstream lines(out->stdout_bytes);
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto page = kiv_desktop::parse_url_page(link);
    if (line == "!") {
      EXPECT_FALSE(page.has_value());
      continue;
    }
    // For "tavi:\tdashboard\t/settings" the tabs are at 5 and 15, so the host is the 9 characters
    // from 6 and the path starts at 16.
    auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    std::string protocol = line.substr(0, tab1), host = line.substr(tab1 + 1, tab2 - tab1 - 1), path = line.substr(tab2 + 1);
    if (protocol != "tavi:") {
      EXPECT_FALSE(page.has_value());
      continue;
    }
    ASSERT_TRUE(page.has_value());
    // "tavi:settings" has the pathname "settings" but an empty host, so no page is expected.
    EXPECT_EQ(*page, host == "dashboard" ? std::optional<std::string>(path) : std::nullopt);
  }
}

}  // namespace
