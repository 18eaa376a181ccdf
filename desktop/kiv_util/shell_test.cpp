/*
 * Checks where each shell's configuration directory comes from and how the XDG data directories
 * are searched. Cases that depend on the process environment run their own test again in a child
 * process with chosen variables: the child branch reports values by name, and the parent compares
 * them.
 */
#include "kiv_util/shell.hpp"

#include <gtest/gtest.h>

#include "kiv_util/lib.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace {

using kiv_os_shim::env::Env;
using kiv_util::shell::Shell;

// Folds both outcomes into one string, so that a table can expect a path or an error alike.
std::string config_dir_of(Shell s, const Env& env) {
  auto r = s.get_config_directory(env);
  return r ? r->native() : "ERR " + r.error().message();
}

TEST(Shell, ConfigDirectoryFromTheGivenEnvironment) {
  // The fallbacks read the process's home, not the fake one, so the expected values are built from
  // it; "/ignored" must not show up.
  auto home = kiv_util::directories::home_dir().value();
  struct Case {
    Shell shell;
    std::map<std::string, std::string> vars;
    std::string expected;
  } cases[] = {
      {Shell::Bash, {{"HOME", "/ignored"}}, home.native()},
      {Shell::Zsh, {{"ZDOTDIR", "/z"}, {"TAVI_ZDOTDIR", "/t"}}, "/z"},
      {Shell::Zsh, {{"ZDOTDIR", ""}, {"TAVI_ZDOTDIR", "/t"}}, ""},  // set but empty is used
      {Shell::Zsh, {{"TAVI_ZDOTDIR", "/t"}}, "/t"},
      {Shell::Zsh, {}, home.native()},
      {Shell::Fish, {{"__fish_config_dir", "/f"}}, "/f"},
      {Shell::Fish, {}, (home / ".config/fish").native()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_dir_of(c.shell, Env::fake(c.vars)), c.expected) << c.shell.as_str();
  }
}

TEST(ShellProcess, NuAndTheProcessFallbacks) {
  if (test_support::in_child()) {
    test_support::child_report("nu", config_dir_of(Shell::Nu, Env::fake()));
    // HOME=/other is only in the fake environment and must not change the result.
    test_support::child_report("fish", config_dir_of(Shell::Fish, Env::fake({{"HOME", "/other"}})));
    test_support::child_report("zsh", config_dir_of(Shell::Zsh, Env()));
    return;
  }
  auto abs = test_support::run_current_test_in_child({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}});
  ASSERT_EQ(abs.status, 0) << abs.output;
  EXPECT_EQ(abs.values["nu"], "/cfg/nushell");
  EXPECT_EQ(abs.values["fish"], "/home/u/.config/fish");  // home always from the process
  EXPECT_EQ(abs.values["zsh"], "/home/u");
  // A relative XDG_CONFIG_HOME is passed over, so nushell lands under /home/u/.config; ZDOTDIR now
  // reaches Zsh through Env().
  auto rel = test_support::run_current_test_in_child({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"ZDOTDIR", "/zd"}});
  ASSERT_EQ(rel.status, 0) << rel.output;
  EXPECT_EQ(rel.values["nu"], "/home/u/.config/nushell");
  EXPECT_EQ(rel.values["zsh"], "/zd");
}

TEST(SearchXdgDataDirs, FirstExistingEntry) {
  if (test_support::in_child()) {
    auto r = kiv_util::search_xdg_data_dirs("icons/x.png");
    test_support::child_report("found", r ? r->native() : "<none>");
    return;
  }
  test_support::TempDir tmp;
  // Directory a is never created, so "a:b:c" must skip it and stop at b, although c has the file
  // too.
  tmp.write("b/icons/x.png", "png");
  tmp.write("c/icons/x.png", "png");
  auto a = (tmp / "a").native(), b = (tmp / "b").native(), c = (tmp / "c").native();
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {a + ":" + b + ":" + c, b + "/icons/x.png"},
      {c + ":" + b, c + "/icons/x.png"},
      {a, "<none>"},
      {std::nullopt, "<none>"},               // no built-in default list
      {"/usr/share:" + b + "\xff", "<none>"},  // not UTF-8
  };
  for (const auto& cs : cases) {
    std::map<std::string, std::string> env;
    // An absent value leaves the variable out of the child's map.
    if (cs.value) env["XDG_DATA_DIRS"] = *cs.value;
    auto r = test_support::run_current_test_in_child(env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["found"], cs.expected) << cs.value.value_or("<unset>");
  }
}

}  // namespace
