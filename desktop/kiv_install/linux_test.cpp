/*
 * Exercises the Linux updater from its parts up to whole runs: naming an archive, unpacking it,
 * swapping a set of tools, then the archive-based and the AppImage updates. The inputs are real:
 * tar builds the archives, a loopback server hands out the downloads, and the results are read
 * back from temporary directories. A package description is computed from the very bytes being
 * served, so a test that wants a mismatch copies it and changes one field. Failure cases check
 * what is left on disk as well as the error.
 */
#include "kiv_install/linux.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_install/testdata/release_server.hpp"
#include "kiv_util/sha256.hpp"
#include "test_support/env.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_install::linux {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;

// Uses lstat, so a symlink reports its own mode and not its target's. The mask keeps setuid,
// setgid and sticky beside the nine permission bits. If nothing is there, st stays zeroed and the
// result is 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Needs at least the program name in argv[0]. A failed ASSERT returns from this helper only: the
// calling test is marked as failed but carries on.
void run(std::vector<std::string> argv) {
  base::process::Command cmd(argv[0]);
  cmd.args({argv.begin() + 1, argv.end()});
  auto out = base::process::output_blocking(cmd);
  ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : out.error().message());
}

// Digest and size come from body, so the result is valid only if the server holds the same bytes
// at path.
index::UpdatePackage package_for(const ReleaseServer& server, std::string_view path, std::string_view body) {
  return {*base::semver::Version::parse("99.0.0"), *base::Url::parse(server.url(path)), kiv_util::sha256_hex(body),
          body.size(), std::nullopt};
}

// try_recv does not wait, so this belongs after the update has finished. Percent entries are
// dropped to leave a sequence that can be compared as text.
std::vector<std::string> drain(StatusReceiver& rx) {
  std::vector<std::string> out;
  while (auto s = rx.try_recv()) {
    if (!std::holds_alternative<UpdateStatus::Percent>(s->value)) out.push_back(base::debug_string(*s));
  }
  return out;
}

TEST(ArchiveParser, NamesFromTheUrl) {
  auto p = ArchiveParser::from_url(*base::Url::parse("https://release.test/1.2.3/tool-x86_64-linux.tar.zst"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->file_name, "tool-x86_64-linux.tar.zst");
  EXPECT_EQ(p->base_name, "tool-x86_64-linux");
  EXPECT_EQ(p->first_part, "tool");
  EXPECT_EQ(p->second_part, "x86_64");
  EXPECT_EQ(p->third_part, "linux");

  // Splitting at each dash gives "", "a", "b", "c", "d". The leading dash makes the first part
  // empty, not absent, and the third part is "b" alone, without the rest of the name.
  auto more = ArchiveParser::from_url(*base::Url::parse("https://release.test/-a-b-c-d.tar.zst"));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->first_part, "");
  EXPECT_EQ(more->third_part, "b");
  auto plain = ArchiveParser::from_url(*base::Url::parse("https://release.test/tool.tar.zst"));
  EXPECT_EQ(plain->first_part, "tool");
  // With no dash in the name, the second part is an empty optional, not an empty string.
  EXPECT_FALSE(plain->second_part);

  auto bad = ArchiveParser::from_url(*base::Url::parse("https://release.test/1.2.3/tool"));
  ASSERT_FALSE(bad);
  // The message quotes just the last path segment, without the "1.2.3" directory.
  EXPECT_EQ(bad.error().message(), "failed to update: `Invalid archive name: tool`");
}

// An archive made with tar that tries to write outside its destination and to keep setuid bits.
TEST(ExtractArchive, KeepsEverythingInsideAndDropsSpecialBits) {
  test_support::TempDir d;
  d.write("work/tool/bin/tavi", "#!/bin/sh\necho new\n");
  ::chmod((d / "work/tool/bin/tavi").c_str(), 04755);
  d.write("work/tool/share/sticky", "s");
  ::chmod((d / "work/tool/share/sticky").c_str(), 01644);
  // Of the three links, two lead out of the destination: one is absolute, and the other climbs
  // from out/tool/share past tool and out to the directory above. The third goes up one level and
  // stays within tool, so it must survive.
  fs::create_symlink("/etc/passwd", d / "work/tool/bin/evil");
  fs::create_symlink("../../../outside", d / "work/tool/share/up");
  fs::create_symlink("../bin/tavi", d / "work/tool/share/ok");
  d.write("escape", "e");
  d.write("abs", "a");
  // -P makes tar store "../escape" and the absolute path as given. Without it tar strips such
  // prefixes, and the archive would no longer hold any entry that points outside.
  run({"tar", "--zstd", "-P", "-cf", (d / "a.tar.zst").string(), "-C", (d / "work").string(), "tool", "../escape",
       (d / "abs").string()});
  // Unpacked into out, "../escape" would land exactly where the original was. Both originals go
  // first, so that finding either file afterwards can only mean that extraction wrote it.
  fs::remove(d / "escape");
  fs::remove(d / "abs");
  fs::create_directory(d / "out");

  // Entries that lead outside are left out without failing the call; the rest of the archive is
  // still unpacked.
  ASSERT_TRUE(extract_archive(d / "a.tar.zst", d / "out"));
  EXPECT_EQ(test_support::TempDir::read(d / "out/tool/bin/tavi"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(mode_of(d / "out/tool/bin/tavi"), 0755u);
  EXPECT_EQ(mode_of(d / "out/tool/share/sticky"), 0644u);
  EXPECT_TRUE(fs::is_symlink(d / "out/tool/share/ok"));
  // symlink_status looks at the link itself. A plain exists follows it, and would report a
  // dangling link such as "up" as absent even if it had been created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "out/tool/bin/evil")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "out/tool/share/up")));
  EXPECT_FALSE(fs::exists(d / "escape"));
  EXPECT_FALSE(fs::exists(d / "abs"));

  // Only zstd-compressed tar streams are read.
  run({"tar", "--gzip", "-cf", (d / "a.tar.gz").string(), "-C", (d / "work").string(), "tool"});
  run({"tar", "-cf", (d / "a.tar").string(), "-C", (d / "work").string(), "tool"});
  // The last name is a shell script, so input that is no archive at all is covered too.
  for (const char* name : {"a.tar.gz", "a.tar", "work/tool/bin/tavi"}) {
    auto r = extract_archive(d / name, d / "out");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), Error::Kind::Io) << name;
  }
}

TEST(ReplaceBins, AllOrNothing) {
  test_support::TempDir d;
  for (const char* name : {"a", "b", "c"}) {
    d.write(std::string("bin/") + name, std::string("old ") + name);
    d.write(std::string("new/") + name, std::string("new ") + name);
  }
  ::chmod((d / "new/b").c_str(), 0750);
  ASSERT_TRUE(base::block_on(replace_bins_in(d / "new", d / "bin")));
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(test_support::TempDir::read(d / "bin" / name), std::string("new ") + name);
  // The mode comes with the new file: 0750 was set on new/b, not on the old tool.
  EXPECT_EQ(mode_of(d / "bin/b"), 0750u);

  // One of three cannot be copied (a directory): the old tools stay, no temporary is left.
  for (const char* name : {"a", "b", "c"}) d.write(std::string("newer/") + name, "newer");
  fs::remove(d / "newer/b");
  fs::create_directory(d / "newer/b");
  auto r = base::block_on(replace_bins_in(d / "newer", d / "bin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(d / "bin")) {
    ++entries;
    // The space in "new " matters: a tool taken from the failed set reads "newer", which starts
    // with "new" but not with "new ".
    EXPECT_TRUE(test_support::TempDir::read(e.path()).starts_with("new ")) << e.path();
  }
  // The contents check shows that no tool was replaced; the count shows that no extra file stayed
  // beside them.
  EXPECT_EQ(entries, 3u);

  auto missing = base::block_on(replace_bins_in(d / "nowhere", d / "bin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
}

TEST(UpdateMinimal, ReplacesTheToolsFromTheArchive) {
  ReleaseServer server;
  test_support::TempDir d;
  d.write("bin/tavi", "old tavi");
  d.write("bin/other", "old other");
  d.write("work/tool/bin/tavi", "new tavi");
  d.write("work/tool/bin/other", "new other");
  run({"tar", "--zstd", "-cf", (server.dir() / "tool-x86_64-linux.tar.zst").string(), "-C", (d / "work").string(), "tool"});
  // The digest must cover the compressed file as tar wrote it, so it is read back instead of being
  // derived from the inputs.
  const std::string archive = test_support::TempDir::read(server.dir() / "tool-x86_64-linux.tar.zst");
  auto package = package_for(server, "/tool-x86_64-linux.tar.zst", archive);
  // Nothing receives while an update runs, so the channel is given ample room for a whole run's
  // statuses.
  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(1000);
  // canonical throws for a path that does not exist, so the tools have to be written before this.
  const fs::path bin = fs::canonical(d / "bin");

  // No file exists at this path; the refusal rests on the directory it names.
  auto wrong_dir = base::block_on(update_minimal_from(d / "elsewhere/tavi", bin, package, tx));
  ASSERT_FALSE(wrong_dir);
  EXPECT_EQ(wrong_dir.error().message(),
            fmt::format("failed to update: `Update is only supported for binaries installed in \"{}\", the current "
                        "executable is in \"{}\"`",
                        bin.string(), (d / "elsewhere").string()));
  auto wrong_name = base::block_on(update_minimal_from(bin / "other", bin, package, tx));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().message(),
            "failed to update: `Update is only supported for \"tavi\", the current executable is \"other\"`");
  EXPECT_EQ(rx.len(), 0u);  // nothing downloaded

  auto mismatch = package;
  // As long as a SHA-256 digest in hex but not the archive's, so the run gets as far as comparing
  // the two and reports both.
  mismatch.sha256 = std::string(64, '0');
  auto bad = base::block_on(update_minimal_from(bin / "tavi", bin, mismatch, tx));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to update: `Hash mismatch for tool-x86_64-linux.tar.zst: expected " +
                                       mismatch.sha256 + ", got " + package.sha256 + "`");
  EXPECT_EQ(test_support::TempDir::read(bin / "tavi"), "old tavi");

  ASSERT_TRUE(base::block_on(update_minimal_from(bin / "tavi", bin, package, tx)));
  EXPECT_EQ(test_support::TempDir::read(bin / "tavi"), "new tavi");
  EXPECT_EQ(test_support::TempDir::read(bin / "other"), "new other");
}

// An installed AppImage in a temporary directory, with its data directory and a lock already in
// place. dir must stay the first member: the others are built from its path, and members are
// initialised in order of declaration.
struct FakeAppImage {
  test_support::TempDir dir;
  fs::path appimage = dir / "apps/Tavi.AppImage";
  fs::path marker = dir / "relaunched";
  test_support::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  // The new AppImage is a script that writes its arguments to marker, which makes a relaunch and
  // its command line visible to the test.
  std::string new_body = "#!/bin/sh\necho \"$@\" > " + test_support::shell_quoted(marker) + "\n";

  FakeAppImage() {
    dir.write("apps/Tavi.AppImage", "old AppImage");
    ::chmod(appimage.c_str(), 0755);
    // These tests call update_full_ctx directly, so the lock is put here by hand; success must
    // remove it and failure must leave it.
    dir.write("data/orvane-tavi/update.lock", "1");
  }
  kiv_os_shim::ContextArc context() const {
    return kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake({{"APPIMAGE", appimage.string()}})).build();
  }
  // Counts directory entries, so 1 means that no download or temporary file remains next to the
  // AppImage.
  std::size_t files_in_apps() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "apps"), fs::directory_iterator()));
  }
};

TEST(UpdateFull, SwapsTheAppImageAndRelaunchesIt) {
  ReleaseServer server;
  FakeAppImage app;
  server.put("pkg/new.AppImage", app.new_body);
  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(1000);

  auto done = base::block_on(update_full_ctx(app.context(), package_for(server, "/pkg/new.AppImage", app.new_body), tx, true, true));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(test_support::TempDir::read(app.appimage), app.new_body);
  EXPECT_EQ(mode_of(app.appimage), 0755u);
  EXPECT_EQ(app.files_in_apps(), 1u);
  EXPECT_FALSE(fs::exists(app.dir / "data/orvane-tavi/update.lock"));
  // The relaunched script runs on its own, so the test has to wait for it. The shell creates the
  // file before echo fills it, hence the size check as well.
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(app.marker) && fs::file_size(app.marker) > 0; }));
  EXPECT_EQ(test_support::TempDir::read(app.marker), "--allow-multiple\n");
  auto statuses = drain(rx);
  // Also guards the end() - 3 below, which needs at least three entries.
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_EQ(statuses.front(), "Message(\"Downloading...\")");
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 3, statuses.end()),
            (std::vector<std::string>{"Message(\"Installing update...\")", "Message(\"Relaunching...\")", "Exit"}));
}

TEST(UpdateFull, FailuresLeaveTheAppImageAlone) {
  ReleaseServer server;
  FakeAppImage app;
  server.put("pkg/new.AppImage", app.new_body);
  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(1000);
  auto package = package_for(server, "/pkg/new.AppImage", app.new_body);

  auto mismatch = package;
  // The expected digest appears in the message as it was given, upper case included.
  mismatch.sha256 = "ABC";
  auto r = base::block_on(update_full_ctx(app.context(), mismatch, tx, false, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to update: `file hash mismatch. Expected: ABC, Actual: " + package.sha256 + "`");
  EXPECT_EQ(test_support::TempDir::read(app.appimage), "old AppImage");
  EXPECT_EQ(app.files_in_apps(), 1u);

  // The package is valid here; what is lacking is the APPIMAGE variable in the context.
  auto not_appimage = base::block_on(
      update_full_ctx(kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake({})).build(), package, tx, false, false));
  ASSERT_FALSE(not_appimage);
  EXPECT_EQ(not_appimage.error().message(), "failed to update: `Updating is only supported from the AppImage`");

  auto no_name = package;
  // A URL ending in a slash has no last segment to name the file by.
  no_name.download_url = *base::Url::parse(server.url("/pkg/"));
  EXPECT_FALSE(base::block_on(update_full_ctx(app.context(), no_name, tx, false, false)));
  EXPECT_EQ(test_support::TempDir::read(app.appimage), "old AppImage");
  EXPECT_TRUE(fs::exists(app.dir / "data/orvane-tavi/update.lock"));
  EXPECT_FALSE(fs::exists(app.marker));
}

}  // namespace
}  // namespace kiv_install::linux
