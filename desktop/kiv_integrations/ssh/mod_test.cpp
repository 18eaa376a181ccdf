#include "kiv_integrations/ssh/mod.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_integrations/testdata/home.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/run.hpp"

namespace kiv_integrations::ssh {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::run;
using testing::TempHome;

const std::string kBlock =
    "# Orvane Tavi SSH Integration. Keep at the bottom of this file.\n"
    "Match all\n"
    "  Include \"~/.local/share/orvane-tavi/ssh\"\n";

std::string inner_text(const TempHome& home) {
  return "Match exec \"command -v tavi && tavi internal generate-ssh --remote-host '%h' --remote-port '%p' "
         "--remote-username '%r'\"\n    Include \"" +
         (home / ".local/share/orvane-tavi/ssh_inner").string() + "\"\n";
}

struct Ssh {
  TempHome home;
  SshIntegration ssh = *SshIntegration::create();
  fs::path config = home / ".ssh/config";
  fs::path inner = home / ".local/share/orvane-tavi/ssh";
};

TEST(SshIntegration, GoldenTexts) {
  Ssh s;
  EXPECT_EQ(s.ssh.path, s.config);
  EXPECT_EQ(*SshIntegration::source_text(), kBlock);
  auto file = *SshIntegration::get_file_integration();
  EXPECT_EQ(file.path, s.inner);
  EXPECT_EQ(file.contents, inner_text(s.home));
  EXPECT_EQ(file.mode, 0600u);
}

TEST(SshIntegration, InstallAppendsTheBlockAndUninstallRestoresTheUsersLines) {
  Ssh s;
  const ::mode_t old_umask = ::umask(002);
  auto no_config = run(s.ssh.is_installed());
  ASSERT_FALSE(no_config);

  ASSERT_TRUE(run(s.ssh.install()));
  EXPECT_EQ(mode_of(s.home / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(s.config), 0600u);  // ssh refuses a group-writable file
  EXPECT_EQ(mode_of(s.inner), 0600u);
  EXPECT_EQ(TempHome::read(s.config), kBlock);
  EXPECT_EQ(TempHome::read(s.inner), inner_text(s.home));
  EXPECT_TRUE(run(s.ssh.is_installed()));
  ASSERT_TRUE(run(s.ssh.uninstall()));
  ::umask(old_umask);

  // The user's own file keeps its mode and gets a backup.
  s.home.write(".ssh/config", "\n\nHost a\n  User me\n\n");
  ::chmod(s.config.c_str(), 0644);
  ASSERT_TRUE(run(s.ssh.install()));
  EXPECT_EQ(TempHome::read(s.config), "Host a\n  User me\n\n" + kBlock);
  EXPECT_EQ(mode_of(s.config), 0644u);
  EXPECT_TRUE(fs::exists(s.home / ".orvane-tavi.dotfiles.bak"));
  ASSERT_TRUE(run(s.ssh.uninstall()));
  EXPECT_EQ(TempHome::read(s.config), "Host a\n  User me\n");
  EXPECT_FALSE(fs::exists(s.inner));

  // Only white space: cleaning leaves one line break, one more separates the block.
  s.home.write(".ssh/config", " \n\t\n");
  ASSERT_TRUE(run(s.ssh.install()));
  EXPECT_EQ(TempHome::read(s.config), "\n\n" + kBlock);
}

TEST(SshIntegration, RecognisesAndRemovesEveryFormOfTheBlock) {
  const std::string bare = "Match all\n\tInclude   \"~/.local/share/orvane-tavi/ssh\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string after_uninstall;
  };
  const Case cases[] = {
      {"twice", "Host a\n\n" + kBlock + "\n" + kBlock, "Host a\n"},
      {"without its header, tab-indented", "Host a\n" + bare + "Host b\n", "Host a\nHost b\n"},
      {"followed by blank lines", "Host a\n" + kBlock + "\n\n\nHost b\n", "Host a\n\n\nHost b\n"},
      {"spread over lines", "Match all\n\n  Include\n \"~/.local/share/orvane-tavi/ssh\"\nHost b\n", "Host b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ssh s;
    s.home.write(".ssh/config", c.text);
    ASSERT_TRUE(run(SshIntegration::get_file_integration()->install()));
    EXPECT_TRUE(run(s.ssh.is_installed()));
    ASSERT_TRUE(run(s.ssh.install()));
    EXPECT_EQ(TempHome::read(s.config), c.text);  // nothing to do
    ASSERT_TRUE(run(s.ssh.uninstall()));
    EXPECT_EQ(TempHome::read(s.config), c.after_uninstall);
  }
}

TEST(SshIntegration, WhatIsInstalledAndWhatNot) {
  Ssh s;
  s.home.write(".ssh/config", kBlock);
  // The inner file's failure comes first.
  auto no_inner = run(s.ssh.is_installed());
  ASSERT_FALSE(no_inner);
  EXPECT_EQ(no_inner.error().kind(), Error::Kind::FileDoesNotExist);

  s.home.write(".local/share/orvane-tavi/ssh", inner_text(s.home));
  s.home.write(".ssh/config", "Host a\n");
  auto no_block = run(s.ssh.is_installed());
  ASSERT_FALSE(no_block);
  EXPECT_EQ(no_block.error().kind(), Error::Kind::NotInstalled);
  EXPECT_EQ(no_block.error().text(), "\"" + s.config.string() + "\" does not source Orvane Tavi's ssh integration");

  fs::remove(s.config);
  auto missing = run(s.ssh.is_installed());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("\"" + s.config.string() + "\" does not exist: ")) << missing.error().text();

  // Uninstalling what is not there succeeds and creates nothing.
  fs::remove(s.inner);
  ASSERT_TRUE(run(s.ssh.uninstall()));
  EXPECT_FALSE(fs::exists(s.config));
}

TEST(SshIntegration, ReinstallRefreshesOnlyAnInstalledInnerFile) {
  Ssh s;
  ASSERT_TRUE(run(s.ssh.reinstall()));
  EXPECT_FALSE(fs::exists(s.inner));
  EXPECT_FALSE(fs::exists(s.config));

  // An older inner file (unquoted tokens) is rewritten in place, its mode kept.
  s.home.write(".local/share/orvane-tavi/ssh", "Match exec \"tavi internal generate-ssh --remote-host %h\"\n");
  ::chmod(s.inner.c_str(), 0640);
  ASSERT_TRUE(run(s.ssh.reinstall()));
  EXPECT_EQ(TempHome::read(s.inner), inner_text(s.home));
  EXPECT_EQ(mode_of(s.inner), 0640u);
  EXPECT_FALSE(fs::exists(s.config));
}

TEST(SshIntegration, UninstallReportsTheFirstFailureInOrder) {
  Ssh s;
  s.home.write(".local/share/orvane-tavi/ssh_inner", "generated");
  // A directory where a file should be makes that step fail.
  fs::create_directories(s.inner);
  fs::create_directories(s.config);
  auto both = run(s.ssh.uninstall());
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(fs::exists(s.home / ".local/share/orvane-tavi/ssh_inner"));  // the third step still ran

  fs::remove(s.inner);
  auto config_only = run(s.ssh.uninstall());
  ASSERT_FALSE(config_only);
  EXPECT_EQ(config_only.error().kind(), Error::Kind::Io);
  fs::remove(s.config);
  EXPECT_TRUE(run(s.ssh.uninstall()));
}

// The real OpenSSH client reads the installed configuration. ssh finds "~" through the password
// database, so the test runs it in a private mount namespace whose /etc/passwd gives root the
// temporary home; ssh runs as root there (of a user namespace of its own, unless the test is
// root already), which may bind the file.
TEST(SshIntegration, TheSshClientUsesItAndRunsNoHostNames) {
  if (!fs::exists("/usr/bin/ssh")) GTEST_SKIP() << "needs ssh";
  const auto unshare = test_support::unshare_command({.mount = true, .user = test_support::Namespaces::User::Root});
  if (!unshare) GTEST_SKIP() << unshare.error();
  Ssh s;
  const ::mode_t old_umask = ::umask(002);
  ASSERT_TRUE(run(s.ssh.install()));
  ::umask(old_umask);
  // A host name that a shell would run (it names a file in ssh's working directory: a host name
  // ends at a blank), and the stub of the command-line tool.
  const fs::path pwned = s.home.dir / "pwned";
  std::string config = TempHome::read(s.config);
  s.home.write(".ssh/config", "Hostname $(touch${IFS}pwned)\n\n" + config);
  const fs::path argv = s.home.dir / "argv";
  const fs::path stub = s.home.dir.write(
      "bin/tavi", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + test_support::shell_quoted(argv) + "\necho 'Port 2222' > " +
                      test_support::shell_quoted(s.home / ".local/share/orvane-tavi/ssh_inner") + "\n");
  ::chmod(stub.c_str(), 0755);

  std::string passwd;
  {
    std::ifstream in("/etc/passwd");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("root:")) line = "root:x:0:0:root:" + s.home.home.string() + ":/bin/sh";
      passwd += line + "\n";
    }
  }
  const fs::path fake_passwd = s.home.dir.write("passwd", passwd);
  auto cmd = base::process::Command::from_argv(*unshare);
  cmd.args({"/bin/sh", "-c", "mount --bind \"$0\" /etc/passwd && exec ssh -G example.test", fake_passwd.string()})
      .env("PATH", (s.home.dir / "bin").string() + ":/usr/bin:/bin")
      .env("HOME", s.home.home.string())
      .current_dir(s.home.dir.path());
  auto out = base::block_on(base::process::output(cmd));
  ASSERT_TRUE(out);
  if (!out->status.success() && out->stderr_bytes.find("mount") != std::string::npos) {
    GTEST_SKIP() << "no private mount namespace here: " << out->stderr_bytes;
  }
  ASSERT_TRUE(out->status.success()) << out->stderr_bytes;
  EXPECT_NE(out->stdout_bytes.find("\nport 2222\n"), std::string::npos) << out->stdout_bytes;
  EXPECT_EQ(TempHome::read(argv),
            "internal\ngenerate-ssh\n--remote-host\n$(touch${IFS}pwned)\n--remote-port\n22\n--remote-username\nroot\n");
  EXPECT_FALSE(fs::exists(pwned));
}

}  // namespace
}  // namespace kiv_integrations::ssh
