#include "kiv_desktop_api/init_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/tempdir.hpp"

namespace kiv_desktop_api::init_script {
namespace {

TEST(InitScript, GoldenTextOfARecord) {
  Constants c;
  c.cli = std::nullopt;
  c.home = "/home/u";
  c.kiv_data_dir = "/home/u/.local/share/orvane-tavi";
  c.backups_dir = "/home/u/.orvane-tavi.dotfiles.bak";
  c.logs_dir = "/run/user/1/tavilog";
  c.user = "u";
  c.default_path = std::nullopt;
  c.themes_folder = "/opt/t/themes";
  c.themes = {"a", "light", "dark", "system"};
  c.env = {{"Z", "1"}, {"A", "\"q\"\n"}};
  c.support_api_proto = true;
  c.linux_constants.display_server = "X11";
  c.linux_constants.os_release = {{"name", "Debian"}, {"id", "debian"}};
  EXPECT_EQ(javascript_for(c),
            "if (!window.kiv || !window.kiv.quiet) console.log(\"[kiv] declaring constants...\");\n"
            "if (!window.kiv) window.kiv = {};\n"
            "if (!window.kiv.constants) kiv.constants = {};\n"
            R"(kiv.constants = {"apiProtoUrl":"api://localhost","arch":"x86_64","backupsDir":"/home/u/.orvane-tavi.dotfiles.bak",)"
            R"("bundlePath":null,"cardo":false,"cli":null,"defaultPath":null,"env":{"A":"\"q\"\n","Z":"1"},)"
            R"("home":"/home/u","kivDataDir":"/home/u/.local/share/orvane-tavi","kivDotDir":"/home/u/.local/share/orvane-tavi",)"
            R"("linux":{"desktopEnvironment":null,"displayServer":"X11","osRelease":{"id":"debian","name":"Debian"}},)"
            R"("logsDir":"/run/user/1/tavilog","newUriFormat":true,"os":"linux","remote":null,"sayloom":true,)"
            R"("supportApiProto":true,"themes":["a","light","dark","system"],"themesFolder":"/opt/t/themes",)"
            R"("user":"u","version":"1.19.7"};)");
}

TEST(InitScript, ThemeNames) {
  test_support::TempDir dir;
  dir.write("a.json", "{}");
  dir.write("b.txt", "");
  dir.write("light.json", "{}");
  auto names = theme_names(dir.path());
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), (std::vector<std::string>{"light", "dark", "system"}));
  std::vector<std::string> listed(names.begin(), names.end() - 3);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b.txt", "light"}));
  EXPECT_EQ(theme_names(dir / "missing"), (std::vector<std::string>{"light", "dark", "system"}));
  EXPECT_EQ(theme_names(std::nullopt), (std::vector<std::string>{"light", "dark", "system"}));
}

TEST(InitScript, WithoutPathThereIsNoCli) {
  auto ctx = kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}})).build();
  auto c = Constants::collect(*ctx, true);
  EXPECT_EQ(c.default_path, std::nullopt);
  EXPECT_EQ(c.cli, std::nullopt);
  auto json = c.to_json();
  EXPECT_TRUE(json["defaultPath"].is_null());
  EXPECT_EQ(json["kivDotDir"], json["kivDataDir"]);
  EXPECT_FALSE(c.user.empty());

  test_support::TempDir bin;
  bin.write("tavi", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "tavi", std::filesystem::perms::owner_all);
  auto with_path = kiv_os_shim::ContextBuilder()
                       .env(kiv_os_shim::env::Env::fake({{"PATH", "/nonexistent:" + bin.path().string()}}))
                       .build();
  EXPECT_EQ(Constants::collect(*with_path, false).cli, (bin / "tavi").string());
}

}  // namespace
}  // namespace kiv_desktop_api::init_script
