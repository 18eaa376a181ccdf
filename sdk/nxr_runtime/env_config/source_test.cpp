/*
 * Checks loading and home expansion by their results and by the exact log events they cause. Most
 * load tests go through `run`, which captures the log, blocks until `load` finishes and returns a
 * `Loaded` with the result, the filtered event lines and the raw records. Variables usually come
 * from a fake environment, while files are real ones in temporary directories. Tests that need the
 * real environment or another user start the same test again in a child process, and the parent
 * checks the values the child reports.
 */
#include "nxr_runtime/env_config/source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "test_support/plain_log.hpp"
#include "base/runtime.hpp"
#include "nxr_runtime/fs_util.hpp"
#include "test_support/child.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fsys = std::filesystem;
using base::log::Level;
using nxr_runtime::env_config::error::EnvConfigFileLoadError;
using nxr_runtime::env_config::file::EnvConfigFile;
using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::file::EnvConfigFiles;
using nxr_runtime::env_config::source::expand_home;
using nxr_runtime::env_config::source::kMaxProfileFileBytes;
using nxr_runtime::env_config::source::load;
using nxr_runtime::env_config::source::LoadResult;
using nxr_types::os_shim_internal::Env;
using nxr_types::os_shim_internal::Fs;

// Everything one `run` produced. `events` is for comparing whole sequences, `records` for looking
// at the fields of one event, and `plain` for searching the rendered log text, spans included.
struct Loaded {
  LoadResult result;
  // "DEBUG config file not found" ..., in order, without the "config file loaded" and
  // "loaded home directory" progress lines; a message-less event shows its first field's name.
  std::vector<std::string> events;
  std::vector<base::log::CapturingSink::Record> records;
  std::string plain;

  // Gives the first record with exactly this message, so "" finds an event without a message. The
  // pointer leads into `records` and must not outlive this object or an assignment to it.
  const base::log::CapturingSink::Record* find(std::string_view message) const {
    for (const auto& r : records) {
      if (r.message == message) return &r;
    }
    return nullptr;
  }
};


Loaded run(const Env& env, const Fs& fs, const EnvConfigFiles& files = EnvConfigFiles::default_files()) {
  // Both captures must exist before the load starts, and their contents are copied into `out`
  // before they go out of scope.
  base::log::ScopedCapture capture;
  test_support::PlainLogCapture plain;
  auto result = base::block_on(load(env, fs, files));
  Loaded out{std::move(result), {}, capture.records(), plain.text()};
  for (const auto& r : out.records) {
    // Drops events logged by other modules, such as the home directory lookup; they stay available
    // in `records`.
    if (!r.target.starts_with("nxr_runtime::env_config")) continue;
    if (r.message == "config file loaded" || r.message == "loaded home directory") continue;
    std::string text = r.message.empty() && !r.fields.empty() ? r.fields.front().name : r.message;
    out.events.push_back(std::string(base::log::level_name(r.level)) + " " + text);
  }
  return out;
}

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  // `old_` is set before the body changes the directory, so the destructor returns to where the
  // process was. The working directory belongs to the whole process, not to one thread.
  explicit ScopedCwd(const fsys::path& dir) : old_(fsys::current_path()) { fsys::current_path(dir); }
  ~ScopedCwd() { fsys::current_path(old_); }

 private:
  fsys::path old_;
};

// One line for each entry of the default list. There are no substitution lines because without a
// home directory `expand_home` returns before logging them.
const std::vector<std::string> kBothNotFound = {"DEBUG config file not found", "DEBUG config file not found"};

TEST(Load, NoFilesGivesTwoEmptyFilesAndTheDefaultProfile) {
  test_support::TempDir home;
  auto r = run(Env::fake({{"HOME", home.path().string()}}), Fs::real());
  ASSERT_TRUE(r.result) << r.result.error().message();
  // The order in which one default entry logs: `expand_home` announces the substitution,
  // `load_default` reports the changed path, and only then is the read tried. The sequence appears
  // twice, for config and then credentials.
  const std::vector<std::string> expanded_not_found = {
      "DEBUG performing home directory substitution", "DEBUG home directory expanded", "DEBUG config file not found"};
  auto both = expanded_not_found;
  both.insert(both.end(), expanded_not_found.begin(), expanded_not_found.end());
  EXPECT_EQ(r.events, both);
  // The home directory is looked up before the first entry is loaded, so its event leads the
  // records although `run` keeps it out of `events`.
  EXPECT_EQ(r.records.front().target, "nxr_runtime::fs_util");
  ASSERT_EQ(r.result->files.size(), 2u);
  EXPECT_EQ(r.result->files[0].kind, EnvConfigFileKind::Config);
  EXPECT_EQ(r.result->files[0].path, (home / ".nxr/config").string());
  EXPECT_EQ(r.result->files[1].kind, EnvConfigFileKind::Credentials);
  EXPECT_EQ(r.result->files[1].path, (home / ".nxr/credentials").string());
  EXPECT_EQ(r.result->files[0].contents, "");
  EXPECT_EQ(r.result->profile, "default");
  // Each entry is loaded inside its own span.
  const auto* nf = r.find("config file not found");
  ASSERT_NE(nf, nullptr);
  // `find` returns the first match, which belongs to the config entry because entries are loaded
  // in list order.
  EXPECT_EQ(nf->field("path"), (home / ".nxr/config").string());
  ASSERT_EQ(nf->spans.size(), 1u);
  EXPECT_NE(nf->spans[0].find("load_config_file"), std::string::npos);
  EXPECT_NE(r.plain.find("load_config_file{file=Default(Config)}"), std::string::npos) << r.plain;
}

// The home directory holds a credentials file but no config file. A case that leaves the config
// path alone therefore logs one quiet "not found" line, and the credentials load without any event
// of their own unless a "~" is expanded.
TEST(Load, SourcesTable) {
  test_support::TempDir home;
  home.write(".nxr/credentials", "[default]\nk = creds\n");
  home.write("creds", "[default]\nk = tilde\n");
  // The byte 0xFF cannot occur anywhere in UTF-8, so this one-byte file fails the check at index
  // 0.
  home.write("bad/config", std::string("\xff"));
  // A directory where a file is expected exists but cannot be read as one, which leads to the
  // general failure warning instead of the "not found" one.
  fsys::create_directories(home / "dir/config");
  const std::string h = home.path().string();
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> events;
    std::string config;       // contents of the config file
    std::string credentials;  // contents of the credentials file
    // Cases that do not give a profile expect the fallback name; the case with an empty
    // NXR_PROFILE has to give "" explicitly, since an empty value is kept.
    std::string profile = "default";
  } cases[] = {
      {"an override naming a missing file",
       {{"NXR_CONFIG_FILE", h + "/missing"}},
       {"WARN config file overridden via environment variable not found"},
       "",
       "[default]\nk = creds\n"},
      {"an override with a tilde",
       {{"NXR_CONFIG_FILE", h + "/missing"}, {"NXR_SHARED_CREDENTIALS_FILE", "~/creds"}},
       {"WARN config file overridden via environment variable not found",
        "DEBUG performing home directory substitution", "DEBUG home directory expanded"},
       "",
       "[default]\nk = tilde\n"},
      {"the default path spelled in the override",
       {{"NXR_CONFIG_FILE", "~/.nxr/config"}},
       {"DEBUG performing home directory substitution", "DEBUG home directory expanded",
        "DEBUG config file not found", "DEBUG performing home directory substitution",
        "DEBUG home directory expanded"},
       "",
       "[default]\nk = creds\n"},
      {"a directory",
       {{"NXR_CONFIG_FILE", h + "/dir/config"}},
       {"WARN failed to read config file"},
       "",
       "[default]\nk = creds\n"},
      {"not UTF-8",
       {{"NXR_CONFIG_FILE", h + "/bad/config"}},
       {"WARN config file did not contain utf-8 encoded data"},
       "",
       "[default]\nk = creds\n"},
      {"an empty profile name", {{"NXR_PROFILE", ""}}, {"DEBUG config file not found"}, "", "[default]\nk = creds\n", ""},
      {"a profile name", {{"NXR_PROFILE", "dev"}}, {"DEBUG config file not found"}, "", "[default]\nk = creds\n", "dev"},
  };
  for (auto& c : cases) {
    // `emplace` adds HOME only where the case has not set it.
    c.env.emplace("HOME", h);
    auto r = run(Env::fake(c.env), Fs::real());
    ASSERT_TRUE(r.result) << c.name;
    // Every default file adds its substitution lines; they are kept only where the case is about them.
    bool home_lines = c.name == "the default path spelled in the override" || c.name == "an override with a tilde";
    std::vector<std::string> events;
    for (const auto& e : r.events) {
      bool home_line = e == "DEBUG performing home directory substitution" || e == "DEBUG home directory expanded";
      if (home_lines || !home_line) events.push_back(e);
    }
    EXPECT_EQ(events, c.events) << c.name;
    ASSERT_EQ(r.result->files.size(), 2u) << c.name;
    EXPECT_EQ(r.result->files[0].contents, c.config) << c.name;
    EXPECT_EQ(r.result->files[1].contents, c.credentials) << c.name;
    EXPECT_EQ(r.result->profile, c.profile) << c.name;
    // The comparison of events above already proves which warnings occur; these blocks only check
    // the fields of those that did.
    if (const auto* w = r.find("config file overridden via environment variable not found")) {
      EXPECT_EQ(w->level, Level::Warn);
      EXPECT_EQ(w->field("env"), "NXR_CONFIG_FILE") << c.name;
      EXPECT_EQ(w->field("path"), h + "/missing") << c.name;
    }
    if (const auto* w = r.find("failed to read config file")) {
      EXPECT_NE(w->field("error").find("Is a directory (os error 21)"), std::string::npos) << w->field("error");
    }
    if (const auto* w = r.find("config file did not contain utf-8 encoded data")) {
      EXPECT_EQ(w->field("path"), h + "/bad/config");
      EXPECT_EQ(w->field("error"), "invalid utf-8 sequence of 1 bytes from index 0");
    }
    if (c.name == "an override with a tilde") {
      // Only the credentials path has a "~" in this case, as the config override is absolute, so
      // the first match is the credentials entry.
      const auto* e = r.find("home directory expanded");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->field("before"), "~/creds");
      EXPECT_EQ(e->field("after"), h + "/creds");
      EXPECT_EQ(r.result->files[1].path, h + "/creds");
      EXPECT_EQ(r.find("performing home directory substitution")->field("home"), h);
    }
  }
}

// An unset, an empty and a relative HOME must all count as no home directory. Each place that a
// wrong expansion would reach from the working directory holds a file with contents, so reading
// any of them would show up as non-empty text.
TEST(Load, NoUsableHomeReadsNothingFromTheWorkingDirectory) {
  test_support::TempDir cwd;
  // Where a relative "HOME" or a literal "~" would lead.
  for (const char* dir : {"~/.nxr", ".nxr", "rel/.nxr"}) {
    cwd.write(std::string(dir) + "/config", "[default]\ncredential_process = planted\n");
    cwd.write(std::string(dir) + "/credentials", "[default]\ncredential_process = planted\n");
  }
  // Declared after `cwd`, so it is destroyed first and the process has left the temporary
  // directory before that object goes away.
  ScopedCwd in(cwd.path());
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("rel")}) {
    std::map<std::string, std::string> vars;
    if (home) vars["HOME"] = *home;
    auto r = run(Env::fake(vars), Fs::real());
    ASSERT_TRUE(r.result);
    // Each entry counts as not found without a read, and its text equals the default path, so both
    // lines stay at debug level and no expansion warning appears.
    EXPECT_EQ(r.events, kBothNotFound) << home.value_or("<unset>");
    for (const auto& f : r.result->files) EXPECT_EQ(f.contents, "") << home.value_or("<unset>");
    EXPECT_FALSE(nxr_runtime::fs_util::home_dir(Env::fake(vars), nxr_runtime::fs_util::Os::real()).has_value());
  }

  // A "~" override without a home directory: the expansion warning once, then the missing file.
  auto r = run(Env::fake({{"NXR_CONFIG_FILE", "~/cfg"}}), Fs::real());
  ASSERT_TRUE(r.result);
  // The config entry logs twice: `expand_home` warns because the path is an override, then
  // `load_default` warns because the text differs from the default path. The credentials entry
  // still uses its default and stays quiet.
  EXPECT_EQ(r.events, (std::vector<std::string>{"WARN HOME_EXPANSION_FAILURE_WARNING",
                                                "WARN config file overridden via environment variable not found",
                                                "DEBUG config file not found"}));
  // The expansion warning carries its text in a field and has an empty message, hence the search
  // for "".
  ASSERT_NE(r.find(""), nullptr);
  EXPECT_EQ(r.find("")->field("HOME_EXPANSION_FAILURE_WARNING"),
            "home directory expansion was requested (via `~` character) for the profile config file path, but no "
            "home directory could be determined");
  EXPECT_EQ(r.result->files[0].contents, "");
}

TEST(Load, ExplicitEntries) {
  test_support::TempDir dir;
  auto present = dir.write("present", "[a]\nk = v\n");
  auto missing = dir / "missing";
  // Contents in memory are copied, never read or shown; a path must be readable.
  EnvConfigFiles ok({EnvConfigFile::file_contents(EnvConfigFileKind::Credentials, "[b]\nk = SEKRET\n"),
                     EnvConfigFile::file_path(EnvConfigFileKind::Config, present)});
  // The first entry needs no file system, but the second one fails, and a single failed explicit
  // path fails the whole load.
  auto r = run(Env::fake({{"HOME", dir.path().string()}}), Fs::in_memory(), ok);
  ASSERT_FALSE(r.result) << "the in-memory file system has no such path";
  r = run(Env::fake({{"HOME", dir.path().string()}}), Fs::real(), ok);
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.result->files.size(), 2u);
  EXPECT_EQ(r.result->files[0].contents, "[b]\nk = SEKRET\n");
  EXPECT_FALSE(r.result->files[0].path.has_value());
  EXPECT_EQ(r.result->files[1].path, present.string());
  // Explicit paths and in-memory contents are not expanded, so a successful load leaves nothing
  // but the progress lines that `run` filters out.
  EXPECT_EQ(r.events, std::vector<std::string>{});
  // The entry is printed in the span's fields, so the secret could reach the log there even though
  // no message mentions it. The next check confirms that the redacted form was really printed.
  EXPECT_EQ(r.plain.find("SEKRET"), std::string::npos) << r.plain;
  EXPECT_NE(r.plain.find("contents: \"** redacted **\""), std::string::npos) << r.plain;
  EXPECT_EQ(base::debug_string(r.result->files[0]), R"(File { kind: Credentials, path: None, contents: "** redacted **" })");
  EXPECT_EQ(base::debug_string(ok.files()[0]), R"(FileContents { kind: Credentials, contents: "** redacted **" })");
  EXPECT_EQ(base::debug_string(EnvConfigFiles::default_files()),
            "EnvConfigFiles([Default(Config), Default(Credentials)])");

  // The first entry loads, yet the result is the error alone: files collected before a failure are
  // dropped.
  EnvConfigFiles bad({EnvConfigFile::file_contents(EnvConfigFileKind::Config, "[a]"),
                      EnvConfigFile::file_path(EnvConfigFileKind::Config, missing)});
  auto f = run(Env::fake(), Fs::real(), bad);
  ASSERT_FALSE(f.result);
  const EnvConfigFileLoadError& e = f.result.error();
  EXPECT_EQ(e.kind(), EnvConfigFileLoadError::Kind::CouldNotReadFile);
  EXPECT_EQ(e.message(), "could not read file `" + missing.string() + "`");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "No such file or directory (os error 2)");
  // `rfind` with position 0 can match only at the start, so this checks for a prefix.
  EXPECT_EQ(base::debug_string(e).rfind("CouldNotReadFile(CouldNotReadConfigFile { path: \"" + missing.string(), 0), 0u)
      << base::debug_string(e);
  auto copy = e;  // the cause is shared
  EXPECT_EQ(copy.source(), e.source());

  // A parse error uses the same error type: the outer message stays general, while the source
  // names the path and line.
  EnvConfigFileLoadError p(nxr_runtime::env_config::parse::EnvConfigParseError({2, "/x"}, "Expected a profile definition"));
  EXPECT_EQ(p.message(), "could not parse profile file");
  EXPECT_EQ(p.source()->message(), "error parsing /x on line 2:\n  Expected a profile definition");
}

TEST(ExpandHome, Table) {
  const std::optional<std::string> home = "/home/u";
  // Only a first component that is exactly "~" is replaced. "~user/x" and "/~/x" stay as they are,
  // and so does "~\x", since a backslash is not a separator here. ".." is kept rather than
  // resolved, so "~/a/../b" gives "/home/u/a/../b". An empty path is a value, not a failure.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"~/x", "/home/u/x"},   {"~", "/home/u"},           {"~/", "/home/u"},       {"~user/x", "~user/x"},
      {"/~/x", "/~/x"},       {"./~/x", "./~/x"},         {"x/~", "x/~"},          {"~\\x", "~\\x"},
      {"~//a/./b", "/home/u/a/b"}, {"~/a/../b", "/home/u/a/../b"}, {"", ""},
  };
  for (const auto& c : cases) {
    auto r = expand_home(c.in, false, home);
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(r->string(), c.out) << c.in;
  }
  // Capturing starts only after the table, whose rows log substitution events that would make the
  // check for no records fail.
  base::log::ScopedCapture capture;
  EXPECT_FALSE(expand_home("~/x", true, std::nullopt).has_value());
  EXPECT_TRUE(capture.records().empty()) << "a default path warns of nothing";
  // A path without a leading "~" needs no home directory, so a missing one does not matter.
  EXPECT_EQ(expand_home("/a/b", false, std::nullopt)->string(), "/a/b");
}

// The test body runs twice. The parent starts this same test in a child whose NXR_PROFILE is the
// single byte 0xFF; the child takes the first branch, reports what it saw and returns before the
// code meant for the parent.
TEST(Load, NonUnicodeProfileInTheRealEnvironment) {
  if (test_support::in_child()) {
    auto raw = Env::real().get("NXR_PROFILE");
    test_support::child_report("kind", raw ? "ok" : raw.error().kind() == nxr_types::os_shim_internal::VarError::Kind::NotUnicode ? "not-unicode" : "absent");
    if (!raw) test_support::child_report("raw", raw.error().raw());
    // `load` does not distinguish a value that is not Unicode from an unset one: the lookup fails
    // either way and the profile becomes "default".
    auto r = base::block_on(load(Env::real(), Fs::real(), EnvConfigFiles::default_files()));
    test_support::child_report("profile", r ? r->profile : "error");
    return;
  }
  test_support::TempDir home;
  auto r = test_support::run_current_test_in_child({{"NXR_PROFILE", "\xff"}, {"HOME", home.path().string()}});
  // The status is asserted first because the reported values mean nothing if the child did not
  // finish normally.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["kind"], "not-unicode");
  EXPECT_EQ(r.values["raw"], "\xff");
  EXPECT_EQ(r.values["profile"], "default");
}

// A default file that exists but may not be read must give a warning and a successful load. The
// child does the loading, since the parent may have to run it as a different user.
TEST(Load, UnreadableFileWarnsAndTheLoadSucceeds) {
  if (test_support::in_child()) {
    base::log::ScopedCapture capture;
    auto r = base::block_on(load(Env::real(), Fs::real(), EnvConfigFiles::default_files()));
    test_support::child_report("ok", r ? "yes" : "no");
    for (const auto& rec : capture.records()) {
      if (rec.message == "failed to read config file") test_support::child_report("error", rec.field("error"));
    }
    return;
  }
  test_support::ReadableDir tmp;  // nobody reads the file in it
  auto home = tmp / "home";
  auto cfg = tmp.write("home/.nxr/config", "[default]\nk = v\n");
  ::chmod(home.c_str(), 0755);
  ::chmod((home / ".nxr").c_str(), 0755);
  ::chmod(cfg.c_str(), 0600);
  test_support::ChildResult r;
  // Permission bits do not normally stop root from reading, so under root the child runs as user
  // 65534, to whom mode 0600 on a root-owned file gives no access. Otherwise the mode is cleared
  // to 0, which shuts out the owner too.
  if (::geteuid() == 0) {
    // A trial run of `true` shows whether the switch works at all; it also fails when setpriv is
    // not installed, and the test is then skipped.
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "setpriv cannot switch to nobody here";
    }
    r = test_support::run_current_test_in_child_wrapped({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                                                        {{"HOME", home.string()}});
  } else {
    ::chmod(cfg.c_str(), 0);
    r = test_support::run_current_test_in_child({{"HOME", home.string()}});
  }
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ok"], "yes");
  EXPECT_NE(r.values["error"].find("Permission denied (os error 13)"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// A link to /dev/zero, a FIFO, a file one byte over the cap and a directory, as the default
// config file, as the credentials file named by its variable, and as an explicit path: a
// default entry loads as empty with a warning saying why, an explicit one fails; each at once.
TEST(Load, WhatIsNotASmallRegularFileIsUnreadable) {
  test_support::TempDir home;
  // The helper gets the same limit as the loader, 16 << 20 = 16777216 bytes, so its oversized file
  // tracks the constant if that changes.
  test_support::HostileFiles files(kMaxProfileFileBytes);
  const std::string h = home.path().string();
  for (auto kind : test_support::kHostileKinds) {
    SCOPED_TRACE(test_support::HostileFiles::name(kind));
    // The first round replaces the default config file, the second the credentials file through
    // its variable. The other entry is missing each time, so all contents are expected to be empty
    // below.
    for (const char* where : {".nxr/config", "override"}) {
      SCOPED_TRACE(where);
      std::map<std::string, std::string> vars = {{"HOME", h}};
      if (std::string_view(where) == "override") vars["NXR_SHARED_CREDENTIALS_FILE"] = h + "/override";
      files.make(kind, home / where);
      const auto start = std::chrono::steady_clock::now();
      auto r = run(Env::fake(vars), Fs::real());
      // Reading /dev/zero to its end would never finish, and a plain open of a FIFO waits for a
      // writer, so a quick return shows that neither was attempted.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ASSERT_TRUE(r.result) << r.result.error().message();
      const auto* warned = r.find("failed to read config file");
      ASSERT_NE(warned, nullptr);
      EXPECT_EQ(warned->field("path"), h + "/" + where);
      EXPECT_NE(warned->field("error").find(files.reason(kind)), std::string::npos) << warned->field("error");
      for (const auto& f : r.result->files) EXPECT_EQ(f.contents, "");
      // Clears the name for the next kind. `remove_all` does not follow symbolic links, so it
      // removes the link and leaves /dev/zero alone.
      fsys::remove_all(home / where);
    }
    files.make(kind, home / "explicit");
    EnvConfigFiles explicit_path({EnvConfigFile::file_path(EnvConfigFileKind::Config, home / "explicit")});
    const auto start = std::chrono::steady_clock::now();
    // No HOME is needed because explicit paths skip home expansion.
    auto r = run(Env::fake(), Fs::real(), explicit_path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(), "could not read file `" + h + "/explicit`");
    ASSERT_NE(r.result.error().source(), nullptr);
    // The outer message names only the path; the reason for the refusal is in the source error.
    EXPECT_NE(r.result.error().source()->message().find(files.reason(kind)), std::string::npos)
        << r.result.error().source()->message();
  }
}

}  // namespace
