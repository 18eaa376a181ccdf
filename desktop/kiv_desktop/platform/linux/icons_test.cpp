#include "kiv_desktop/platform/linux/icons.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace icons = kiv_desktop::platform::linux::icons;
namespace protocol = kiv_desktop::protocol;

// What GTK's own icon theme finds for each name in the theme at 24 px (one line per name, empty
// for none), in this process's environment.
std::vector<std::string> gtk_lookup(const std::string& theme, const std::vector<std::string>& names) {
  std::vector<std::string> args{"-c",
                                "import sys, gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
                                "t = Gtk.IconTheme()\nt.set_custom_theme(sys.argv[1])\nfor n in sys.argv[2:]:\n"
                                "  i = t.lookup_icon(n, 24, 0)\n  print(i.get_filename() if i else '')\n",
                                theme};
  args.insert(args.end(), names.begin(), names.end());
  auto out = base::process::output_blocking(base::process::Command("/usr/bin/python3").args(args));
  std::vector<std::string> lines;
  if (!out) return lines;
  std::istringstream in(out->stdout_bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> our_lookup(const std::string& theme, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    auto found = icons::theme::find_icon(n, theme, 24, 1);
    out.push_back(found ? found->string() : "");
  }
  return out;
}

TEST(IconTheme, AdwaitaAgreesWithGtk) {
  const std::vector<std::string> names{"folder",        "text-x-generic-template", "edit-copy", "user-home",
                                       "document-open", "go-next",                 "no-such-icon-anywhere"};
  auto ours = our_lookup("Adwaita", names);
  EXPECT_EQ(ours, gtk_lookup("Adwaita", names));
  EXPECT_THAT(ours[0], ::testing::StartsWith("/usr/share/icons/Adwaita/"));
  for (const std::string& bad : std::vector<std::string>{"", "../folder", ".hidden", "a/b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(icons::theme::find_icon(bad, "Adwaita", 24, 1)) << bad;
  }
}

// A small icon world of its own: a theme "fixture" (Name "Fixture") spread over ~/.icons and
// the data directory, inheriting "Parent", and a hicolor.
void write_fixture(const test_support::TempDir& dir) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  dir.write("share/icons/fixture/index.theme",
            "# a comment\n[Icon Theme]\nName=Fixture\nInherits=Parent\n"
            "Directories=16x16/apps,24x24/apps,48x48/apps,scalable/apps,../outside,/abs\n\n"
            "[16x16/apps]\nSize=16\nType=Fixed\n\n[24x24/apps]\nSize=24\nType=Fixed\n\n"
            "[48x48/apps]\nSize=48\nType=Threshold\n\n"
            "[scalable/apps]\nSize=48\nType=Scalable\nMinSize=32\nMaxSize=256\n\n"
            "[../outside]\nSize=24\nType=Fixed\n\n[/abs]\nSize=24\nType=Fixed\n");
  for (auto f : {"16x16/apps/exact.png", "24x24/apps/exact.png", "48x48/apps/exact.png", "16x16/apps/closest.png",
                 "48x48/apps/closest.png", "scalable/apps/scaled.svg", "48x48/apps/scaled.png", "24x24/apps/ext.png",
                 "24x24/apps/ext.svg", "16x16/apps/both.png"}) {
    dir.write(std::string("share/icons/fixture/") + f, png);
  }
  dir.write("home/.icons/fixture/24x24/apps/home-only.png", png);  // a second root without index.theme
  dir.write("share/icons/outside/escape.png", png);
  dir.write("share/icons/Parent/index.theme",
            "[Icon Theme]\nName=Parent\nDirectories=24x24/apps\n[24x24/apps]\nSize=24\nType=Fixed\n");
  dir.write("share/icons/Parent/24x24/apps/parent-only.png", png);
  dir.write("share/icons/Parent/24x24/apps/both.png", png);
  dir.write("share/icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=24x24/apps\n[24x24/apps]\nSize=24\nType=Fixed\n");
  dir.write("share/icons/hicolor/24x24/apps/hicolor-only.png", png);
}

std::map<std::string, std::string> fixture_env(const test_support::TempDir& dir) {
  return {{"HOME", (dir / "home").string()},
          {"XDG_DATA_DIRS", (dir / "share").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"PATH", (dir / "bin").string()}};
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

TEST(IconTheme, FixtureLookup) {
  const std::vector<std::string> names{"exact",       "closest",      "scaled", "ext",    "both",
                                       "parent-only", "hicolor-only", "home-only"};
  if (test_support::in_child()) {
    test_support::child_report("ours", joined(our_lookup("Fixture", names)));
    // GTK takes a larger icon over a closer smaller one, which the freedesktop algorithm does
    // not: "closest" is left out of the comparison.
    auto others = names;
    std::erase(others, "closest");
    test_support::child_report("gtk", joined(gtk_lookup("fixture", others)));
    test_support::child_report("ours-others", joined(our_lookup("Fixture", others)));
    test_support::child_report("escape", joined(our_lookup("fixture", {"escape"})));
    test_support::child_report("names", joined(icons::theme::installed_names()));
    return;
  }
  test_support::TempDir dir;
  write_fixture(dir);
  auto r = test_support::run_current_test_in_child(fixture_env(dir));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto share = (dir / "share/icons").string();
  EXPECT_EQ(r.values["ours"], joined({share + "/fixture/24x24/apps/exact.png", share + "/fixture/16x16/apps/closest.png",
                                      share + "/fixture/scalable/apps/scaled.svg", share + "/fixture/24x24/apps/ext.png",
                                      share + "/fixture/16x16/apps/both.png", share + "/Parent/24x24/apps/parent-only.png",
                                      share + "/hicolor/24x24/apps/hicolor-only.png",
                                      (dir / "home/.icons/fixture/24x24/apps/home-only.png").string()}));
  EXPECT_EQ(r.values["ours-others"], r.values["gtk"]);
  // Subdirectories that leave the theme directory are not searched.
  EXPECT_EQ(r.values["escape"], "\n");
  EXPECT_THAT(r.values["names"], ::testing::AllOf(::testing::HasSubstr("Fixture\nfixture\n"),
                                                  ::testing::HasSubstr("Hicolor\nhicolor\n")));
}

TEST(IconTheme, Validity) {
  base::log::ScopedCapture logs;
  auto names = icons::theme::installed_names();
  EXPECT_THAT(names, ::testing::Contains("Adwaita"));
  EXPECT_THAT(names, ::testing::Contains("Hicolor"));
  EXPECT_TRUE(icons::set_theme("hicolor"));
  EXPECT_TRUE(icons::set_theme("Adwaita"));
  auto bad = icons::set_theme("adwaita");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid theme");
  EXPECT_TRUE(logs.contains("invalid theme: adwaita"));
  EXPECT_EQ(icons::get_theme(), "Adwaita");
  for (auto name : {"../x", "a/b", ""}) EXPECT_FALSE(icons::set_theme(name)) << name;
  EXPECT_EQ(icons::get_theme(), "Adwaita");
  EXPECT_TRUE(icons::set_theme("hicolor"));
}

// icons::init in the fixture world, with a settings file and a fake gsettings first on PATH
// that records that it ran.
TEST(IconTheme, Init) {
  if (test_support::in_child()) {
    std::string lines;
    {
      base::log::ScopedCapture logs(base::log::Level::Info);
      auto chosen = base::block_on(icons::init());
      if (!chosen) lines += "init failed\n";
      for (const auto& r : logs.records()) {
        lines += std::string(base::log::level_name(r.level)) + " " + r.message;
        for (const auto& f : r.fields) lines += " " + f.name;
        lines += "\n";
      }
    }
    test_support::child_report("theme", icons::get_theme());
    test_support::child_report("log", lines);
    return;
  }
  struct Case {
    std::optional<std::string> settings;  // the settings file's text
    std::optional<std::string> gsettings;  // printf format of the fake's output; none: no program
    std::string theme;
    bool ran;
    std::string log;
  };
  const std::string hicolor = "INFO selected theme hicolor\n";
  const Case cases[] = {
      {R"({"autocomplete.iconTheme": "Fixture"})", "'Parent'\\n", "Fixture", false, "INFO selected theme Fixture\n"},
      {R"({"autocomplete.iconTheme": "fixture"})", "'Parent'\\n", "fixture", false, "INFO selected theme fixture\n"},
      {R"({"autocomplete.iconTheme": "system"})", "'Parent'\\n", "Parent", true, "INFO selected theme Parent\n"},
      {R"({"autocomplete.iconTheme": "FIXTURE"})", "'Parent'\\n", "Parent", true,
       "WARN invalid theme: FIXTURE\nINFO selected theme Parent\n"},
      {R"({"autocomplete.iconTheme": 42})", "'Parent'\\n", "Parent", true, "INFO selected theme Parent\n"},
      {std::nullopt, "'Parent'\\n", "Parent", true, "INFO selected theme Parent\n"},
      {std::nullopt, "", "hicolor", true, hicolor},
      {std::nullopt, "\\n", "hicolor", true, hicolor},
      {std::nullopt, "\\377\\376\\n", "hicolor", true, hicolor},
      {std::nullopt, "\\303\\251\\n", "hicolor", true, hicolor},  // UTF-8, but the cut falls inside a character
      {std::nullopt, "'NoSuch'\\n", "hicolor", true, "WARN invalid theme: NoSuch\n" + hicolor},
      {std::nullopt, std::nullopt, "hicolor", false,
       "ERROR unable to get icon theme from gsettings err\n" + hicolor},
      {"{not json", "'Parent'\\n", "hicolor", false, "init failed\n"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    write_fixture(dir);
    if (c.settings) dir.write("data/orvane-tavi/settings.json", *c.settings);
    std::filesystem::create_directories(dir / "bin");
    if (c.gsettings) {
      auto script = dir.write("bin/gsettings", "#!/bin/sh\n: > \"$HOME/ran\"\n[ \"$*\" = \"get "
                                               "org.gnome.desktop.interface icon-theme\" ] || exit 3\nprintf \"" +
                                                   *c.gsettings + "\"\nexit 1\n");
      ::chmod(script.c_str(), 0755);
    }
    auto r = test_support::run_current_test_in_child(fixture_env(dir));
    const auto what = c.settings.value_or("(no settings)") + " / " + c.gsettings.value_or("(no gsettings)");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["theme"], c.theme) << what;
    EXPECT_EQ(std::filesystem::exists(dir / "home/ran"), c.ran) << what;
    EXPECT_EQ(r.values["log"], c.log) << what;
  }
}

TEST(IconLookup, PathsAndNames) {
  test_support::TempDir dir;
  auto file = dir.write("f.txt", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link-to-dir").c_str()), 0);
  ASSERT_TRUE(icons::set_theme("Adwaita"));
  auto bytes_of = [](protocol::AssetSpecifier s) {
    auto r = base::block_on(icons::icon_lookup(std::move(s)));
    return r ? std::optional<std::vector<std::uint8_t>>(*r->bytes) : std::nullopt;
  };
  auto folder = bytes_of({protocol::AssetSpecifier::Named{"folder"}});
  auto text = bytes_of({protocol::AssetSpecifier::Named{"text-x-generic-template"}});
  ASSERT_TRUE(folder && text);
  EXPECT_NE(folder, text);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{dir.path()}}), folder);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{dir / "link-to-dir"}}), folder);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{file}}), text);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{dir / "missing/"}}), folder);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{dir / "missing"}}), text);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{""}}), text);
  EXPECT_EQ(bytes_of({protocol::AssetSpecifier::PathBased{"/no/such/\xff/"}}), text);  // not UTF-8
  EXPECT_FALSE(bytes_of({protocol::AssetSpecifier::PathBased{dir / "pipe"}}));
  EXPECT_FALSE(bytes_of({protocol::AssetSpecifier::Named{"no-such-icon-anywhere"}}));
  EXPECT_TRUE(icons::set_theme("hicolor"));
}

}  // namespace
