/*
 * Checks the shell integrations from three sides: the exact text of the generated scripts, the
 * edits made to start-up files, and what real shells do with the result. Each test builds its own
 * temporary home, and operations run to completion through run(), which yields a Result to
 * inspect. The helpers at the top hold the expected blocks as literal text, so a change of wording
 * in the product shows up here as a failure. The table from file_cases() feeds one loop that
 * prepares a .bashrc, performs one operation, then compares the error text, the file and the
 * backup directory.
 */
#include "kiv_integrations/shell/mod.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "kiv_integrations/testdata/home.hpp"
#include "kiv_integrations/testdata/nobody.hpp"
#include "test_support/child.hpp"
#include "test_support/readable.hpp"

namespace kiv_integrations::shell {
namespace {

namespace fs = std::filesystem;
using testing::mtime;
using testing::run;
using testing::TempHome;

// ${HOME} stays literal here: the shell expands it when it reads the start-up file, so the
// expected blocks are the same for every temporary home.
const std::string kScripts = "${HOME}/.local/share/orvane-tavi/shell/";
// The -f test makes the line do nothing when the script is missing, and "builtin source" bypasses
// a function or alias named source.
const std::string kPre = "# Orvane Tavi pre block. Keep at the top of this file.\n[[ -f \"" + kScripts +
                         "bashrc.pre.bash\" ]] && builtin source \"" + kScripts + "bashrc.pre.bash\"\n";
const std::string kPost = "# Orvane Tavi post block. Keep at the bottom of this file.\n[[ -f \"" + kScripts +
                          "bashrc.post.bash\" ]] && builtin source \"" + kScripts + "bashrc.post.bash\"\n";

// Both sides are wrapped in colons so that only a whole PATH entry matches. With
// PATH=/usr/bin:/bin the test looks in ":/usr/bin:/bin:", finds no local bin directory and appends
// it. ${PATH:+...} adds the separating colon only when PATH is not empty, since an empty entry
// would mean the current directory.
const std::string kBashPathPart =
    "_TAVI_LOCAL_BIN=\"$HOME/.local/bin\"\n"
    "[[ \":$PATH:\" != *\":$_TAVI_LOCAL_BIN:\"* ]] && PATH=\"${PATH:+\"$PATH:\"}$_TAVI_LOCAL_BIN\"\n"
    "unset _TAVI_LOCAL_BIN\n";

// The two flags ask for the pre and the post block, in that order; the Describe test shows the
// first one switched off.
DotfileShellIntegration bashrc(const TempHome& home) {
  return DotfileShellIntegration(home.home, ".bashrc", true, true, Shell::Bash);
}

// Writes the two generated scripts but leaves .bashrc alone, so a case can start with its scripts
// in place and any start-up file it likes. A failing ASSERT_TRUE ends this helper, not the test
// that called it.
void install_scripts(const DotfileShellIntegration& rc) {
  for (When when : {When::Pre, When::Post}) ASSERT_TRUE(run(rc.script_integration(when)->install()));
}

// Fills in the first "{path}" and returns text without one unchanged; 6 is the length of the
// placeholder.
std::string replace_path(std::string text, const fs::path& path) {
  auto at = text.find("{path}");
  if (at != std::string::npos) text.replace(at, 6, path.string());
  return text;
}

TEST(ShellScripts, GoldenTexts) {
  TempHome home;
  const auto data = home / ".local/share/orvane-tavi/shell";

  // The script's name comes from the start-up file's name without its leading dot, then the
  // position and the shell's suffix: .bashrc gives bashrc.pre.bash, .zshrc gives zshrc.post.zsh.
  auto bash_pre = *bashrc(home).script_integration(When::Pre);
  EXPECT_EQ(bash_pre.path(), data / "bashrc.pre.bash");
  // The PATH part has to come first, because "command -v tavi" finds a tool in ~/.local/bin only
  // once that directory is on PATH. The BASH_VERSION check, which the zsh text lacks, keeps
  // another shell from evaluating Bash code.
  EXPECT_EQ(bash_pre.contents(),
            kBashPathPart +
                "\n[ -n \"$BASH_VERSION\" ] && command -v tavi >/dev/null 2>&1 && eval \"$(tavi init bash pre --rcfile bashrc)\"\n");

  auto zsh_post = *DotfileShellIntegration(home.home, ".zshrc", true, true, Shell::Zsh).script_integration(When::Post);
  EXPECT_EQ(zsh_post.path(), data / "zshrc.post.zsh");
  EXPECT_EQ(zsh_post.contents(),
            kBashPathPart + "\ncommand -v tavi >/dev/null 2>&1 && eval \"$(tavi init zsh post --rcfile zshrc)\"\n");

  // The fake environment holds HOME alone, so the fish directory falls back to .config/fish below
  // it.
  auto fish = get_shell_integrations(Shell::Fish, kiv_os_shim::env::Env::fake({{"HOME", home.home.string()}}));
  ASSERT_TRUE(fish);
  // The list holds base class pointers and contents() is needed here. A cast to a reference throws
  // when the type is wrong, which fails the test instead of going on with a null pointer.
  auto& fish_pre = dynamic_cast<ShellScriptShellIntegration&>(*(*fish)[0]);
  EXPECT_EQ(fish_pre.path(), home / ".config/fish/conf.d/00_kiv_pre.fish");
  EXPECT_EQ(fish_pre.contents(),
            "contains $HOME/.local/bin $PATH; or set -a PATH $HOME/.local/bin\n"
            "command -qv tavi; and eval (tavi init fish pre --rcfile 00_kiv_pre | string split0)\n");
  EXPECT_EQ(fish_pre.describe(), "fish pre");
  EXPECT_EQ((*fish)[1]->describe(), "fish post");
  EXPECT_EQ((*fish)[1]->to_string(), "fish (" + (home / ".config/fish/conf.d/99_kiv_post.fish").string() + ")");
  EXPECT_EQ((*fish)[1]->file_name(), "99_kiv_post.fish");
}

TEST(ShellScripts, OneExtraLineFeedIsNotInstalled) {
  TempHome home;
  auto script = *bashrc(home).script_integration(When::Post);
  ASSERT_TRUE(run(script.migrate()));  // migrate writes a missing script
  EXPECT_TRUE(run(script.is_installed()));
  // The comparison is on the exact text: one added line feed is enough to make the script
  // improperly installed, which is a different error from a missing file. Install must then put
  // the exact text back.
  home.write(".local/share/orvane-tavi/shell/bashrc.post.bash", script.contents() + "\n");
  auto r = run(script.is_installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::ImproperInstallation);
  ASSERT_TRUE(run(script.install()));
  EXPECT_EQ(TempHome::read(script.path()), script.contents());
}

// The scripts under the real shells: valid syntax, and sourced twice they put ~/.local/bin on
// PATH once and call the tool's init command each time.
TEST(ShellScripts, RunUnderRealShells) {
  TempHome home;
  // The stub logs its arguments and prints nothing, so the eval in the script gets an empty string
  // and changes nothing else in the shell.
  home.write(".local/bin/tavi", "#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\n");
  // Without the execute bits "command -v" would not find the stub and the log would stay empty.
  fs::permissions(home / ".local/bin/tavi", fs::perms(0755));

  // One shell to try: the script to source, the shell's arguments, which read the script's path
  // from the variable S, and the line the stub should log for each time the script is sourced.
  struct Case {
    std::string shell;
    std::unique_ptr<ShellScriptShellIntegration> script;
    std::vector<std::string> args;
    std::string call;
  };
  auto fish_list = get_shell_integrations(Shell::Fish, kiv_os_shim::env::Env::fake({{"HOME", home.home.string()}}));
  std::vector<Case> cases;
  // The first option of each shell keeps the start-up files out, so the script alone can change
  // PATH. Sourcing twice shows that the second pass adds no second entry.
  cases.push_back({"bash", std::make_unique<ShellScriptShellIntegration>(*bashrc(home).script_integration(When::Pre)),
                   {"--norc", "-c", "source \"$S\"; source \"$S\"; printf %s \"$PATH\""},
                   "init bash pre --rcfile bashrc"});
  cases.push_back({"zsh",
                   std::make_unique<ShellScriptShellIntegration>(
                       *DotfileShellIntegration(home.home, ".zshrc", true, true, Shell::Zsh).script_integration(When::Post)),
                   {"-f", "-c", "source \"$S\"; source \"$S\"; printf %s \"$PATH\""},
                   "init zsh post --rcfile zshrc"});
  // The script is copied out of the list because a Case owns its script.
  cases.push_back({"fish",
                   std::make_unique<ShellScriptShellIntegration>(
                       dynamic_cast<ShellScriptShellIntegration&>(*(*fish_list)[0])),
                   {"--no-config", "-c", "source $S; source $S; printf %s (string join : $PATH)"},
                   "init fish pre --rcfile 00_kiv_pre"});

  for (auto& c : cases) {
    SCOPED_TRACE(c.shell);
    ASSERT_TRUE(run(c.script->install()));
    // With -n a shell parses the file without running it, so a syntax error is reported apart from
    // a failure at run time.
    auto check = base::process::output_blocking(
        base::process::Command(c.shell).args({"-n", c.script->path().string()}));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->status.success()) << check->stderr_bytes;

    // The stub appends, so the lines of the shell before must go. Removing a missing file is no
    // error.
    fs::remove(home / "calls");
    base::process::Command cmd(c.shell);
    // The cleared environment makes the final PATH predictable and hides any tavi installed on the
    // machine: the stub can be found only through the directory that the script adds.
    cmd.args(c.args).env_clear().env("HOME", home.home.string()).env("PATH", "/usr/bin:/bin").env("S",
                                                                                               c.script->path().string());
    auto out = base::process::output_blocking(cmd);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
    // The directory is expected once and at the end, after the system directories.
    EXPECT_EQ(out->stdout_bytes, "/usr/bin:/bin:" + (home / ".local/bin").string());
    EXPECT_EQ(TempHome::read(home / "calls"), c.call + "\n" + c.call + "\n");
  }
}

// Installed start-up files run the tool's init exactly twice (pre and post) in an interactive
// shell.
TEST(ShellStartupFiles, InteractiveShellsSourceBothBlocks) {
  TempHome home;
  home.write(".local/bin/tavi", "#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\n");
  fs::permissions(home / ".local/bin/tavi", fs::perms(0755));
  for (Shell shell : {Shell::Bash, Shell::Zsh}) {
    SCOPED_TRACE(shell.to_string());
    auto list = get_shell_integrations(shell, kiv_os_shim::env::Env::fake({{"HOME", home.home.string()}}));
    ASSERT_TRUE(list);
    // This installs into the login files as well as the rc files. Both shells share one home,
    // which works because their start-up files have different names.
    for (const auto& i : *list) ASSERT_TRUE(run(i->install())) << i->describe();
    fs::remove(home / "calls");
    base::process::Command cmd(shell.to_string());
    // -i makes the shell read its rc file although the command comes from -c. It is not a login
    // shell, so .profile and .zprofile stay unread and add no calls.
    cmd.args({"-i", "-c", "exit"}).env_clear().env("HOME", home.home.string()).env("PATH", "/usr/bin:/bin");
    auto out = base::process::output_blocking(cmd);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
    const std::string name = shell == Shell::Bash ? "bashrc" : "zshrc";
    const std::string sh = shell.to_string();
    // The order matters as much as the count: the pre block at the top of the file must run before
    // the post block at the bottom.
    EXPECT_EQ(TempHome::read(home / "calls"),
              "init " + sh + " pre --rcfile " + name + "\ninit " + sh + " post --rcfile " + name + "\n");
  }
}

enum class Op { IsInstalled, Install, Uninstall, Migrate };

// One row of the golden table. For the file, "none" and the empty string differ: none means no
// file at all, while "" is an existing empty file. A row whose "after" is none also demands that
// no backup was made.
struct FileCase {
  std::string name;
  std::optional<std::string> before;  // none: no file
  bool scripts;                       // the generated scripts are in place beforehand
  Op op;
  std::string result;                 // the error text ("{path}" is the file), empty for success
  std::optional<std::string> after;   // none: unchanged (or still missing)
};

// Blocks under another header that call the tool directly instead of sourcing a script. They must
// be reported as legacy, replaced by the current blocks on migrate, and removed on uninstall so
// that just "echo user\n" remains.
const std::string kSayloom =
    "# Sayloom pre block. Keep at the top of this file.\n"
    "export PATH=\"${PATH}:${HOME}/.local/bin\"\neval \"$(tavi init bash pre)\"\n\n"
    "echo user\n\n"
    "# Sayloom post block. Keep at the bottom of this file.\neval \"$(tavi init bash post)\"\n";

// Each entry is one form that must be recognised as a legacy pre integration. The third and fourth
// name the current script yet still count as legacy, since they source it with "." and carry no
// header. The last one varies indentation and spacing to show that white space does not matter.
const std::string kLegacyPre[] = {
    "[ -s ~/.kiv/shell/pre.sh ] && source ~/.kiv/shell/pre.sh\n",
    "export PATH=\"${PATH}:${HOME}/.local/bin\"\neval \"$(tavi init bash pre)\"\n",
    ". \"$HOME/.local/share/orvane-tavi/shell/bashrc.pre.bash\"\n",
    "[[ -f \"$HOME/.local/share/orvane-tavi/shell/bashrc.pre.bash\" ]] && . "
    "\"$HOME/.local/share/orvane-tavi/shell/bashrc.pre.bash\"\n",
    "  [[ -f \"${HOME}/.local/share/sayloom/shell/bashrc.pre.bash\" ]]  &&  builtin  source "
    "\"${HOME}/.local/share/sayloom/shell/bashrc.pre.bash\"\n",
};

std::vector<FileCase> file_cases() {
  // The settled form of a file: the pre block, the user's text, one blank line, the post block.
  const std::string installed = kPre + "echo user\n\n" + kPost;
  // Install trims the user's text and leaves one blank line before the post block, so "ls
  // -la\n\n\n\n" becomes "ls -la\n\n". A shebang stays first, as it works only at the very start
  // of a file. Comments and blank lines may surround the blocks, but a final comment without a
  // line feed counts as text after the post block. In "blocks without scripts" the error names the
  // topmost missing directory, not the script. The ignore marker matches in any letter case and
  // makes the operations succeed without touching the file, even with no scripts in place.
  std::vector<FileCase> cases = {
      {"missing is_installed", std::nullopt, false, Op::IsInstalled, "File does not exist: {path}", std::nullopt},
      {"missing install", std::nullopt, false, Op::Install, "", kPre + "\n" + kPost},
      {"empty install", "", false, Op::Install, "", kPre + "\n\n" + kPost},
      {"trailing blank lines", "ls -la\n\n\n\n", false, Op::Install, "", kPre + "ls -la\n\n" + kPost},
      {"shebang kept first", "#!/bin/bash\necho hi\n", false, Op::Install, "", "#!/bin/bash\n" + kPre + "echo hi\n\n" + kPost},
      {"no block", "echo user\n", true, Op::IsInstalled, "Integration not installed: {path} does not source pre integration",
       std::nullopt},
      {"pre misplaced", "echo user\n" + kPre + kPost, true, Op::IsInstalled,
       "Improper integration installation: {path} does not source pre integration first", std::nullopt},
      {"pre misplaced install", "echo user\n" + kPre + kPost, true, Op::Install, "", installed},
      {"comments and blank lines around the blocks", "# mine\n\n" + kPre + "echo user\n\n" + kPost + "\n\n", true,
       Op::IsInstalled, "", std::nullopt},
      {"last comment without line feed", installed + "# last", true, Op::IsInstalled,
       "Improper integration installation: {path} does not source post integration last", std::nullopt},
      {"last comment without line feed install", installed + "# last", true, Op::Install, "",
       kPre + "echo user\n\n# last\n\n" + kPost},
      {"blocks without scripts", installed, false, Op::IsInstalled, "File does not exist: {home}/.local", std::nullopt},
      {"installed", installed, true, Op::IsInstalled, "", std::nullopt},
      {"sayloom is_installed", kSayloom, true, Op::IsInstalled, "Legacy integration: {path} has legacy pre integration.",
       std::nullopt},
      {"sayloom migrate", kSayloom, true, Op::Migrate, "", installed},
      {"sayloom uninstall", kSayloom, true, Op::Uninstall, "", "echo user\n"},
      {"migrate without blocks", "echo user\n", true, Op::Migrate,
       "Integration not installed: {path} does not source pre integration", std::nullopt},
      {"uninstall", "#!/bin/sh\n" + kPre + "\n  echo user  \n\n" + kPost, true, Op::Uninstall, "", "#!/bin/sh\n  echo user\n"},
      {"ignore marker", "echo user\n  #  KIV Ignore this file please\n", false, Op::IsInstalled, "", std::nullopt},
      {"ignore marker install", "echo user\n#kiv IGNORE\n", false, Op::Install, "", std::nullopt},
      {"ignore marker migrate", "echo user\n# Kiv ignore\n", false, Op::Migrate, "", std::nullopt},
      {"legacy post", kPre + "echo user\n[ -s ~/.kiv/kiv.sh ] && source ~/.kiv/kiv.sh\n", true, Op::IsInstalled,
       "Legacy integration: {path} has legacy post integration.", std::nullopt},
      {"legacy post migrate", kPre + "echo user\n[ -s ~/.kiv/kiv.sh ] && source ~/.kiv/kiv.sh\n", true, Op::Migrate, "",
       installed},
  };
  // Numbers the patterns from 1, so a failure trace names the entry.
  int n = 1;
  for (const auto& legacy : kLegacyPre) {
    const std::string before = legacy + "echo user\n";
    const std::string tag = "legacy pattern " + std::to_string(n++);
    cases.push_back({tag, before, true, Op::IsInstalled, "Legacy integration: {path} has legacy pre integration.", std::nullopt});
    // The file before has a pre part alone, yet migrate must add the post block too and arrive at
    // the settled form.
    cases.push_back({tag + " migrate", before, true, Op::Migrate, "", installed});
    cases.push_back({tag + " uninstall", before, true, Op::Uninstall, "", "echo user\n"});
  }
  return cases;
}

TEST(ShellStartupFiles, GoldenTable) {
  for (const auto& c : file_cases()) {
    SCOPED_TRACE(c.name);
    // A fresh home for each row, so no file or backup carries over from the row before.
    TempHome home;
    auto rc = bashrc(home);
    if (c.scripts) install_scripts(rc);
    if (c.before) home.write(".bashrc", *c.before);

    Result r;
    switch (c.op) {
      case Op::IsInstalled: r = run(rc.is_installed()); break;
      case Op::Install: r = run(rc.install()); break;
      case Op::Uninstall: r = run(rc.uninstall()); break;
      case Op::Migrate: r = run(rc.migrate()); break;
    }
    // Success is compared as an empty string, so an unexpected failure shows its message in the
    // test output.
    std::string expected = replace_path(c.result, rc.path());
    if (auto at = expected.find("{home}"); at != std::string::npos) expected.replace(at, 6, home.home.string());
    EXPECT_EQ(r ? std::string() : r.error().message(), expected);

    // Without an "after" the file must still hold what it held before. When both are none, as in
    // "missing is_installed", the operation must not have created the file.
    const std::optional<std::string> want = c.after ? c.after : c.before;
    if (want) {
      ASSERT_TRUE(fs::exists(rc.path()));
      EXPECT_EQ(TempHome::read(rc.path()), *want);
    } else {
      EXPECT_FALSE(fs::exists(rc.path()));
    }
    // An operation that changes nothing must not leave a backup behind either.
    if (!c.after) {
      EXPECT_FALSE(fs::exists(home / ".orvane-tavi.dotfiles.bak")) << "backup of an unchanged file";
    }
    // Whatever the starting point, a successful install must satisfy the check, including a file
    // that opts out through the ignore marker.
    if (c.op == Op::Install && r) {
      EXPECT_TRUE(run(rc.is_installed()));
    }
  }
}

TEST(ShellStartupFiles, UnchangedFileKeepsItsTime) {
  TempHome home;
  auto rc = bashrc(home);
  install_scripts(rc);
  // migrate on a file without blocks, install and migrate on an installed one
  for (std::string text : {std::string("echo user\n"), kPre + "echo user\n\n" + kPost}) {
    auto path = home.write(".bashrc", text);
    testing::age(path);
    auto before = mtime(path);
    (void)run(rc.migrate());
    // Migrate fails on the file without blocks, which is why its result is dropped above: only the
    // file time counts. Install is left out for that text because it would rightly rewrite it.
    if (text != "echo user\n") {
      EXPECT_TRUE(run(rc.install()));
    }
    EXPECT_EQ(mtime(path), before);
  }
}

TEST(ShellStartupFiles, BackupsKeepWhatUninstallRemoves) {
  TempHome home;
  auto rc = bashrc(home);
  install_scripts(rc);
  // The first line belongs to the user but mentions kiv, and uninstall is expected to drop it
  // along with the blocks. It does not act as an ignore marker, and the backup is where it
  // survives.
  const std::string before = "# my kiv settings: var TOKEN\n" + kPre + "echo user\n\n" + kPost;
  home.write(".bashrc", before);
  ASSERT_TRUE(run(rc.uninstall()));
  EXPECT_EQ(TempHome::read(rc.path()), "echo user\n");
  // Uninstalling the start-up file takes its generated script away too.
  EXPECT_FALSE(fs::exists(rc.script_integration(When::Pre)->path()));

  std::vector<fs::path> backups;
  // The copies lie in subdirectories, so the search is recursive and does not depend on how those
  // are named.
  for (const auto& d : fs::recursive_directory_iterator(home / ".orvane-tavi.dotfiles.bak")) {
    if (d.is_regular_file()) backups.push_back(d.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename(), ".bashrc");
  EXPECT_EQ(TempHome::read(backups[0]), before);

  // Install backs up before it cleans: the second copy in the same second keeps the first.
  home.write(".bashrc", before);
  // The blocks are back in .bashrc but the first uninstall removed a script they source, so the
  // file does not count as installed and install has work to do.
  ASSERT_TRUE(run(rc.install()));
  std::size_t copies = 0;
  for (const auto& d : fs::recursive_directory_iterator(home / ".orvane-tavi.dotfiles.bak")) {
    if (d.is_regular_file()) {
      ++copies;
      EXPECT_EQ(TempHome::read(d.path()), before);
    }
  }
  // One copy from uninstall and one from install, both with the full original text: neither
  // replaced the other.
  EXPECT_EQ(copies, 2u);
}

TEST(ShellStartupFiles, DataDirectoryOutsideHome) {
  TempHome home;
  // A directory beside the home, not below it. The blocks name their scripts relative to ${HOME},
  // so such a place cannot be written in them, and each operation here must fail before it touches
  // .bashrc.
  test_support::ScopedEnv data("XDG_DATA_HOME", (home.dir / "elsewhere").string());
  auto rc = bashrc(home);
  home.write(".bashrc", "echo user\n");
  for (auto op : {Op::IsInstalled, Op::Install, Op::Uninstall}) {
    Result r = op == Op::IsInstalled ? run(rc.is_installed()) : op == Op::Install ? run(rc.install()) : run(rc.uninstall());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::StripPrefix);
  }
  EXPECT_EQ(TempHome::read(rc.path()), "echo user\n");
}

// This body plays two roles. The parent, as root, prepares a file that only its owner may read and
// starts a child; the child takes the first branch and does the check as an unprivileged user.
// Root itself would pass the permission check and see no error.
TEST(ShellStartupFiles, UnreadableFileIsPermissionDenied) {
  if (test_support::in_child()) {
    testing::as_nobody(std::getenv("KIV_TEST_DIR"), [] {
      DotfileShellIntegration rc(std::getenv("KIV_TEST_DIR"), ".bashrc", true, true, Shell::Bash);
      auto r = run(rc.is_installed());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), Error::Kind::PermissionDenied);
      EXPECT_EQ(r.error().path(), rc.path());
    });
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
  // The directories must be open to the other user, so that the refusal comes from the file's own
  // mode 0600 and not from the way to it.
  TempHome home(std::make_unique<test_support::ReadableDir>());
  fs::permissions(home.home, fs::perms(0755));
  home.write(".bashrc", "echo user\n");
  fs::permissions(home / ".bashrc", fs::perms(0600));
  testing::run_as_nobody({{"KIV_TEST_DIR", home.home.string()}});
}

TEST(ShellStartupFiles, Describe) {
  TempHome home;
  EXPECT_EQ(bashrc(home).describe(), "bash pre post into .bashrc");
  EXPECT_EQ(DotfileShellIntegration(home.home, ".zprofile", false, true, Shell::Zsh).describe(), "zsh post into .zprofile");
  EXPECT_EQ(bashrc(home).to_string(), "bash (" + (home / ".bashrc").string() + ")");
}

TEST(ShellIntegrations, ListPerShell) {
  TempHome home;
  const std::string h = home.home.string();
  auto names = [](const ShellIntegrations& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i->path().string());
    return out;
  };
  // HOME is added only when the caller gave none, since emplace keeps an existing key.
  auto list = [&](Shell shell, std::map<std::string, std::string> vars) {
    vars.emplace("HOME", h);
    auto l = get_shell_integrations(shell, kiv_os_shim::env::Env::fake(vars));
    EXPECT_TRUE(l);
    return names(*l);
  };

  // The rc file comes first, then the login files that exist; with none there, .profile stands in.
  // Once .bash_login exists, .profile drops out, and it returns below when it exists itself.
  EXPECT_EQ(list(Shell::Bash, {}), (std::vector<std::string>{h + "/.bashrc", h + "/.profile"}));
  home.write(".bash_login", "");
  EXPECT_EQ(list(Shell::Bash, {}), (std::vector<std::string>{h + "/.bashrc", h + "/.bash_login"}));
  home.write(".bash_profile", "");
  home.write(".profile", "");
  EXPECT_EQ(list(Shell::Bash, {}),
            (std::vector<std::string>{h + "/.bashrc", h + "/.profile", h + "/.bash_login", h + "/.bash_profile"}));

  EXPECT_EQ(list(Shell::Zsh, {}), (std::vector<std::string>{h + "/.zshrc", h + "/.zprofile"}));
  // ZDOTDIR wins when both variables are set; TAVI_ZDOTDIR counts only without it.
  EXPECT_EQ(list(Shell::Zsh, {{"ZDOTDIR", "/z"}, {"TAVI_ZDOTDIR", "/t"}}), (std::vector<std::string>{"/z/.zshrc", "/z/.zprofile"}));
  EXPECT_EQ(list(Shell::Zsh, {{"TAVI_ZDOTDIR", "/t"}}), (std::vector<std::string>{"/t/.zshrc", "/t/.zprofile"}));

  EXPECT_EQ(list(Shell::Fish, {}), (std::vector<std::string>{h + "/.config/fish/conf.d/00_kiv_pre.fish",
                                                            h + "/.config/fish/conf.d/99_kiv_post.fish"}));
  EXPECT_EQ(list(Shell::Fish, {{"__fish_config_dir", "/f"}}),
            (std::vector<std::string>{"/f/conf.d/00_kiv_pre.fish", "/f/conf.d/99_kiv_post.fish"}));
  // A shell without integrations gives an empty list, not an error.
  EXPECT_TRUE(list(Shell::Nu, {}).empty());
}

// The patterns rely on the engine's reading of "$": the end of the whole text unless the
// multi-line flag is given.
TEST(ShellIntegrations, DollarMeansEndOfTextWithoutMultiLine) {
  EXPECT_FALSE(RE2::PartialMatch("a\nb", "a$"));
  // Perl-style engines would accept this one, because their "$" also matches before a final line
  // feed. A pattern moved here from such an engine needs an explicit optional line feed.
  EXPECT_FALSE(RE2::PartialMatch("a\n", "a$"));
  EXPECT_TRUE(RE2::PartialMatch("a\nb", "(?m)a$"));
  EXPECT_TRUE(RE2::PartialMatch("b\na", "a$"));
}

}  // namespace
}  // namespace kiv_integrations::shell
