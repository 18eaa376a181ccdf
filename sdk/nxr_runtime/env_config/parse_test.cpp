#include "nxr_runtime/env_config/parse.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nxr_runtime/env_config/source.hpp"
#include "test_support/mutate.hpp"

namespace {

using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::parse::EnvConfigParseError;
using nxr_runtime::env_config::parse::parse_profile_file;
using nxr_runtime::env_config::parse::RawSections;
using nxr_runtime::env_config::source::File;

File file(std::string text, std::optional<std::string> path = "/cfg") {
  return File{EnvConfigFileKind::Config, std::move(path), std::move(text)};
}

TEST(ParseProfileFile, RejectsBadFilesWithTheLineAndTheExactText) {
  struct Case {
    std::string text;
    std::uint64_t line;
    std::string message;
  } cases[] = {
      {"a = b", 1, "Expected a profile definition"},
      {"\n\n  x = 1", 3, "Expected a profile definition"},
      {"  [dev]", 1, "Expected a profile definition"},  // an indented header is a continuation
      {"[dev]\n  x = 1", 2, "Expected a property definition, found continuation"},
      {"[a # x", 1, "Profile definition must end with ']'"},
      {"[a#]", 1, "Profile definition must end with ']'"},  // cut at the sign
      {"[", 1, "Profile definition must end with ']'"},
      {"[dev]\nplain words", 2, "Expected an '=' sign defining a property"},
      {"[dev]\n=v", 2, "Property did not have a name"},
      {"[dev]\n  \t\nk =\n  # c", 4, "Expected an '=' sign defining a sub-property"},
      {"[dev]\nk =\n  =1", 3, "Sub-property did not have a name"},
      {"[dev]\r\nk =\r\n  =1\r\n", 3, "Sub-property did not have a name"},  // CRLF: same lines
      {"[dev]\r\nk = v\r\n[x\r\n", 3, "Profile definition must end with ']'"},
      {"[dev]\r", 1, "Profile definition must end with ']'"},  // CR only before LF is removed
  };
  for (const auto& c : cases) {
    auto r = parse_profile_file(file(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().location().line_number, c.line) << c.text;
    EXPECT_EQ(r.error().location().path, "/cfg");
    EXPECT_EQ(r.error().error_message(), c.message) << c.text;
    EXPECT_EQ(r.error().message(), "error parsing /cfg on line " + std::to_string(c.line) + ":\n  " + c.message);
  }
}

TEST(ParseProfileFile, ErrorForms) {
  auto r = parse_profile_file(file("[a]\nk = v\nwords", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "error parsing  on line 3:\n  Expected an '=' sign defining a property");
  EXPECT_EQ(base::debug_string(r.error()),
            R"(EnvConfigParseError { location: Location { line_number: 3, path: "" }, message: "Expected an '=' sign defining a property" })");
}

TEST(ParseProfileFile, AcceptedInput) {
  struct Case {
    std::string name;
    std::string text;
    RawSections expected;
  } cases[] = {
      {"the worked example",
       "[profile dev]\nretry_mode = standard   # trailing comment\nlimits =\n  max_items = 20\n; comment\nOutput=json\n",
       {{"profile dev", {{"retry_mode", "standard"}, {"limits", "\nmax_items = 20"}, {"output", "json"}}}}},
      {"a sign after a letter stays", "[a]\nk = b#c\nl = b;c\nm = b #c\nn = b\t;c", {{"a", {{"k", "b#c"}, {"l", "b;c"}, {"m", "b"}, {"n", "b"}}}}},
      {"comments after headers", "[profile dev] ; c\n[x]#c\n[ y ]", {{"profile dev", {}}, {"x", {}}, {" y ", {}}}},
      {"an empty header", "[]\nk = v", {{"", {{"k", "v"}}}}},
      {"a repeated header merges, a repeated name keeps the last",
       "[a]\nk = 1\nj = 2\n[b]\n[a]\nk = 3", {{"a", {{"k", "3"}, {"j", "2"}}}, {"b", {}}}},
      {"an indented header is appended", "[a]\nk = v\n  [x]", {{"a", {{"k", "v\n[x]"}}}}},
      {"an indented comment is appended with its sign", "[a]\nk = v\n  # c ; d", {{"a", {{"k", "v\n# c ; d"}}}}},
      {"blank-only lines are skipped in a block", "[a]\nk =\n  x = 1\n\t \t\n  y = 2", {{"a", {{"k", "\nx = 1\ny = 2"}}}}},
      {"names lower-cased in ASCII only, values kept", "[a]\nMAX_É = VaLuE", {{"a", {{"max_É", "VaLuE"}}}}},
      {"more equals signs belong to the value", "[a]\nk = x=y=z", {{"a", {{"k", "x=y=z"}}}}},
      {"empty and comment-only files", "\n \t\n# x\n; y\n", {}},
      {"CRLF", "[a]\r\nk = v\r\n", {{"a", {{"k", "v"}}}}},
      {"a non-breaking space before the sign starts a comment", "[a]\nk = v\xc2\xa0#c", {{"a", {{"k", "v\xc2\xa0"}}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_profile_file(file(c.text));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(ParseProfileFile, HugeFilesParseInOnePass) {
  // 500,000 profiles, about 64 MiB.
  std::string big;
  big.reserve(70u << 20);
  for (int i = 0; i < 500000; ++i) {
    big += "[profile p" + std::to_string(i) + "]\nregion = us-west-2\nsecret = ";
    big.append(96, 'x');
    big += "\n";
  }
  auto r = parse_profile_file(file(std::move(big)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 500000u);
  EXPECT_EQ(r->at("profile p499999").at("region"), "us-west-2");

  // One value continued over 16 MiB of lines.
  std::string cont = "[a]\nk = start\n";
  std::string line = "  " + std::string(62, 'y') + "\n";
  while (cont.size() < (16u << 20)) cont += line;
  auto c = parse_profile_file(file(cont));
  ASSERT_TRUE(c.has_value());
  EXPECT_GT(c->at("a").at("k").size(), 15u << 20);
}

TEST(ParseProfileFile, SeededMutationsNeverCrash) {
  const std::string seed =
      "[profile dev]\nretry_mode = standard # c\nservices = local\n[services local]\nsvc =\n  endpoint_url = x\n"
      "; c\n# d\n[sso-session corp]\nsso_region = eu\n  more\n";
  std::mt19937 rng(20261217);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    auto text = test_support::mutate(seed, rng, "[]=#; \t\r\n\xc2\xa0" "ab", 6);
    auto r = parse_profile_file(file(text));
    if (r) {
      ++accepted;
    } else {
      EXPECT_GE(r.error().location().line_number, 1u);
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
