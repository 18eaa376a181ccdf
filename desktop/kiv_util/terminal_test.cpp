#include "kiv_util/terminal.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kiv_util/shell.hpp"

namespace {

using namespace kiv_util::terminal;
using K = Terminal::Kind;

TEST(Terminal, NamesAndSerialisedNames) {
  struct Row {
    K kind;
    std::string_view name;
    std::string_view json;
  } rows[] = {
      {K::Iterm, "Iterm", "\"iterm\""},
      {K::TerminalApp, "TerminalApp", "\"terminal-app\""},
      {K::Hyper, "Hyper", "\"hyper\""},
      {K::Alacritty, "Alacritty", "\"alacritty\""},
      {K::Kitty, "Kitty", "\"kitty\""},
      {K::VSCode, "VSCode", "\"v-s-code\""},
      {K::VSCodeInsiders, "VSCodeInsiders", "\"v-s-code-insiders\""},
      {K::VSCodium, "VSCodium", "\"v-s-codium\""},
      {K::Tabby, "Tabby", "\"tabby\""},
      {K::Nova, "Nova", "\"nova\""},
      {K::WezTerm, "WezTerm", "\"wez-term\""},
      {K::GnomeConsole, "GnomeConsole", "\"gnome-console\""},
      {K::GnomeTerminal, "GnomeTerminal", "\"gnome-terminal\""},
      {K::Konsole, "Konsole", "\"konsole\""},
      {K::Tilix, "Tilix", "\"tilix\""},
      {K::XfceTerminal, "XfceTerminal", "\"xfce-terminal\""},
      {K::Terminator, "Terminator", "\"terminator\""},
      {K::Terminology, "Terminology", "\"terminology\""},
      {K::IntelliJ, "IntelliJ", R"({"intelli-j":null})"},
      {K::Zed, "Zed", "\"zed\""},
      {K::Cursor, "Cursor", "\"cursor\""},
      {K::CursorNightly, "CursorNightly", "\"cursor-nightly\""},
      {K::Rio, "Rio", "\"rio\""},
      {K::Guake, "Guake", "\"guake\""},
      {K::Ssh, "Ssh", "\"ssh\""},
      {K::Tmux, "Tmux", "\"tmux\""},
      {K::Vim, "Vim", "\"vim\""},
      {K::Nvim, "Nvim", "\"nvim\""},
      {K::Zellij, "Zellij", "\"zellij\""},
      {K::Windsurf, "Windsurf", "\"windsurf\""},
      {K::WindsurfNext, "WindsurfNext", "\"windsurf-next\""},
      {K::Ghostty, "Ghostty", "\"ghostty\""},
      {K::Positron, "Positron", "\"positron\""},
      {K::Trae, "Trae", "\"trae\""},
  };
  ASSERT_EQ(std::size(rows), Terminal::kCount - 1);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);  // declaration order
    EXPECT_EQ(variant_name(rows[i].kind), rows[i].name);
    EXPECT_EQ(to_json_string(Terminal(rows[i].kind)), rows[i].json);
    if (rows[i].kind != K::IntelliJ) {
      EXPECT_EQ(base::debug_string(Terminal(rows[i].kind)), rows[i].name);
    }
  }
  EXPECT_EQ(serialized_name(K::Custom), "custom");
  EXPECT_EQ(to_json_string(std::nullopt), "null");
}

TEST(Terminal, IntelliJVariants) {
  const std::pair<IntelliJVariant, std::string_view> variants[] = {
      {IntelliJVariant::IdeaUltimate, "idea-ultimate"},   {IntelliJVariant::IdeaUltimateEap, "idea-ultimate-eap"},
      {IntelliJVariant::IdeaCE, "idea-c-e"},               {IntelliJVariant::WebStorm, "web-storm"},
      {IntelliJVariant::GoLand, "go-land"},               {IntelliJVariant::PhpStorm, "php-storm"},
      {IntelliJVariant::PyCharm, "py-charm"},             {IntelliJVariant::PyCharmCE, "py-charm-c-e"},
      {IntelliJVariant::AppCode, "app-code"},             {IntelliJVariant::CLion, "c-lion"},
      {IntelliJVariant::Rider, "rider"},                  {IntelliJVariant::RubyMine, "ruby-mine"},
      {IntelliJVariant::DataSpell, "data-spell"},         {IntelliJVariant::DataGrip, "data-grip"},
      {IntelliJVariant::RustRover, "rust-rover"},         {IntelliJVariant::RustRoverEap, "rust-rover-eap"},
      {IntelliJVariant::AndroidStudio, "android-studio"},
  };
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    auto [v, text] = variants[i];
    EXPECT_EQ(static_cast<std::size_t>(v), i);
    EXPECT_EQ(to_json_string(Terminal::intellij(v)), "{\"intelli-j\":\"" + std::string(text) + "\"}");
  }
  EXPECT_EQ(to_json_string(Terminal::intellij(std::nullopt)), R"({"intelli-j":null})");
  EXPECT_EQ(base::debug_string(Terminal::intellij(IntelliJVariant::PyCharmCE)), "IntelliJ(Some(PyCharmCE))");
  EXPECT_EQ(base::debug_string(Terminal::intellij(std::nullopt)), "IntelliJ(None)");
}

TEST(Terminal, CustomKeepsItsMemberOrderAndCopiesDeeply) {
  CustomTerminal c{"zz", "My Term", {"com.example.term", true, false, true}};
  auto t = Terminal::custom(c);
  EXPECT_EQ(to_json_string(t),
            R"({"custom":{"id":"zz","name":"My Term","macos":{"bundle_id":"com.example.term","input_method":true,)"
            R"("accessibility":false,"xterm":true}}})");
  auto copy = t;
  c.id = "changed";
  EXPECT_EQ(copy.custom_terminal().id, "zz");
  EXPECT_EQ(copy, t);
  EXPECT_EQ(to_json_string(Terminal::custom({"a", "b", {}})),
            R"({"custom":{"id":"a","name":"b","macos":{"bundle_id":null,"input_method":false,)"
            R"("accessibility":false,"xterm":false}}})");
  nlohmann::ordered_json j = t;  // the nlohmann conversion is the same form
  EXPECT_EQ(j.dump(), to_json_string(t));
}

// The Linux table, flattened into the executable names in the order a search tries them.
TEST(Terminal, LinuxExecutableNamesInTableOrder) {
  std::vector<std::string_view> names;
  for (const auto& t : linux_terminals()) {
    for (auto n : linux_executable_names(t)) names.push_back(n);
  }
  const std::vector<std::string_view> want = {"alacritty",  "kitty",     "kgx",     "gnome-terminal", "guake",
                                              "hyper",      "konsole",   "xfce4-terminal", "wezterm", "wezterm-gui",
                                              "tilix",      "terminator", "code",   "code-insiders", "positron"};
  EXPECT_EQ(names, want);
  EXPECT_TRUE(linux_executable_names(K::Iterm).empty());
}

TEST(Shell, Names) {
  using kiv_util::shell::Shell;
  const std::pair<Shell, std::string_view> rows[] = {
      {Shell::Bash, "bash"}, {Shell::Zsh, "zsh"}, {Shell::Fish, "fish"}, {Shell::Nu, "nu"}};
  for (auto [s, text] : rows) {
    EXPECT_EQ(s.as_str(), text);
    EXPECT_EQ(fmt::format("{}", s), text);
  }
  EXPECT_EQ(base::debug_string(Shell(Shell::Zsh)), "Zsh");
}

}  // namespace
