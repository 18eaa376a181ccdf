/*
 * Exercises base::os::Fs in its real, chrooted, redirected and in-memory forms, mostly by making a
 * call through Fs and then checking the outcome on the host with std::filesystem or stat, so that
 * a mistake in Fs cannot hide itself. Coroutine operations go through `run`, which blocks the test
 * thread until the result is there; the blocking-pool test spawns its reads instead, because it
 * needs many pending at once. Tests that touch the disk work in a TempDir of their own, and steps
 * within a test build on the files left by earlier ones. The umask and the file-size limit belong
 * to the whole process, so they are changed only around a single call.
 */
#include "base/os_fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "base/runtime.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fsys = std::filesystem;
using base::IoErrorKind;
using base::os::Fs;

// Drives one coroutine to its end on the calling thread. Fs operations are const member coroutines
// that refer to their Fs, so a call such as run(Fs::real().read(p)) relies on the temporary Fs
// living until the full expression ends, by which time block_on has returned.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return base::block_on(std::move(task));
}

TEST(Fs, AppendMapsUnderTheRootOnce) {
  fsys::path root = "/tmp/root";
  // "/tmp/root/tmp/root/z" loses both copies of the root, leaving "/z", then its slash, and is
  // joined as /tmp/root/z. Mapping a path that is already mapped therefore changes nothing, as the
  // "/tmp/root/y" row shows.
  struct Case {
    fsys::path in;
    fsys::path out;
  } cases[] = {
      {"/etc/hosts", "/tmp/root/etc/hosts"},
      {"//x", "/tmp/root/x"},
      {"/tmp/root/y", "/tmp/root/y"},
      {"/tmp/root/tmp/root/z", "/tmp/root/z"},
      {"a/b", "/tmp/root/a/b"},
  };
  auto chroot = Fs::chroot(root);
  for (const auto& c : cases) {
    EXPECT_EQ(base::os::append(root, c.in), c.out) << c.in;
    EXPECT_EQ(chroot.chroot_path(c.in), c.out) << c.in;
    // The real and in-memory forms have no root, so the same inputs must come back untouched, the
    // doubled slash of "//x" and the relative "a/b" included.
    EXPECT_EQ(Fs::real().chroot_path(c.in), c.in);
    EXPECT_EQ(Fs::in_memory().chroot_path(c.in), c.in);
  }
  // An empty root strips nothing but the leading slashes.
  EXPECT_EQ(base::os::append("", "/a"), "a");
}

// The directory's entries by name.
std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().native());
  // directory_iterator gives entries in no specified order; sorting lets callers compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Fs, ReplaceIsOneStep) {
  test_support::TempDir dir;
  Fs fs;
  auto p = dir / "f.json";
  ASSERT_TRUE(run(fs.replace(p, "one", 0600)).has_value());
  EXPECT_EQ(fsys::status(p).permissions(), fsys::perms(0600));
  // 0640 differs from the 0600 passed to the next replace, so the mode found afterwards tells
  // whether it was kept from the old file or taken from create_mode.
  ASSERT_TRUE(run(fs.set_permissions(p, 0640)).has_value());
  ASSERT_TRUE(run(fs.replace(p, "two", 0600)).has_value());
  EXPECT_EQ(run(fs.read(p)).value(), "two");
  EXPECT_EQ(fsys::status(p).permissions(), fsys::perms(0640));  // a replaced file keeps its mode
  // The listing has to be exactly the one name: a temporary file left beside it would show up
  // here.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});

  // No directory is made.
  auto missing = run(fs.replace(dir / "no/f.json", "x", 0600));
  // The new file is created in the directory of the destination, so a missing parent surfaces as
  // NotFound.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fsys::exists(dir / "no"));

  // A write cut short (the file-size limit, its signal ignored) leaves the old file whole and
  // no new file behind.
  std::optional<base::os::IoResult<void>> cut;
  {
    // The text has 18 characters against a limit of 4, so the write fails partway. The inner block
    // ends the guard's life before the checks below, and `cut` is declared outside it to carry the
    // result out.
    test_support::ScopedFileSizeLimit limit(4);
    cut = run(fs.replace(p, "a much longer text", 0600));
  }
  ASSERT_FALSE(cut->has_value());
  EXPECT_EQ(run(fs.read(p)).value(), "two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.json"});

  auto mem = Fs::in_memory();
  ASSERT_TRUE(run(mem.replace("/m", "x", 0600)).has_value());
  EXPECT_EQ(run(mem.read("/m")).value(), "x");
}

// A file that holds a secret is owner-only whatever was there before: a wider file, a link to
// one (replaced, its target left alone), a umask that would widen or narrow the mode.
TEST(Fs, ReplacePrivateIsAlwaysOwnerOnly) {
  struct Row {
    const char* name;
    // Empty means that no regular file is made; together with `link` it gives a link whose target
    // does not exist.
    std::optional<mode_t> old_mode;  // a regular file there before
    bool link = false;               // a symbolic link to a file of `old_mode` (or to nothing)
    // A umask of 0277 would cut a creation mode of 0600 down to 0400, and a umask of 0 takes
    // nothing away. Expecting 0600 in both rows means the mode cannot rest on the umask.
    mode_t umask = 022;
  };
  const Row rows[] = {
      {"new", std::nullopt},
      {"0644", 0644},
      {"0666", 0666},
      {"0640 under umask 0", 0640, false, 0},
      {"link to 0644", 0644, true},
      {"dangling link", std::nullopt, true},
      {"umask 0277", 0644, false, 0277},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    auto p = dir / "token.json";
    auto target = dir / "target.json";
    if (row.old_mode) {
      // In a link row the old file is the link's target; otherwise it is the path to be replaced.
      // Its mode is set explicitly afterwards, so it does not depend on the umask the test runs
      // under.
      auto file = dir.write(row.link ? "target.json" : "token.json", "old");
      fsys::permissions(file, fsys::perms(*row.old_mode));
    }
    if (row.link) fsys::create_symlink(target, p);
    // The umask is shared by all threads of the process, so it also holds for work done on the
    // blocking pool. `run` returns only when the file is in place, and the old mask is put back
    // before any assertion can leave the function.
    const mode_t before = ::umask(row.umask);
    auto written = run(Fs::real().replace_private(p, "secret"));
    ::umask(before);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    // This has to be known before the next check means anything: status follows links, so with a
    // link still in place it would report the target's mode.
    EXPECT_FALSE(fsys::is_symlink(p));
    EXPECT_EQ(fsys::status(p).permissions(), fsys::perms(0600));
    EXPECT_EQ(run(Fs::real().read(p)).value(), "secret");
    // Writing through the link would have changed the target, so both its contents and its mode
    // are compared with what was there before. A dangling link has no target to compare.
    if (row.link && row.old_mode) {
      EXPECT_EQ(test_support::TempDir::read(target), "old");
      EXPECT_EQ(fsys::status(target).permissions(), fsys::perms(*row.old_mode));
    }
    // Nothing else is left beside it.
    EXPECT_EQ(names_in(dir.path()).size(), row.link && row.old_mode ? 2u : 1u);
  }
  auto mem = Fs::in_memory();
  ASSERT_TRUE(run(mem.replace_private("/m", "x")).has_value());
  EXPECT_EQ(run(mem.read("/m")).value(), "x");
}

TEST(Fs, RealOperations) {
  test_support::TempDir dir;
  Fs fs;
  auto p = dir / "a/b/file";
  ASSERT_TRUE(run(fs.create_dir_all(dir / "a/b")).has_value());
  ASSERT_TRUE(run(fs.write(p, "hello")).has_value());
  EXPECT_EQ(run(fs.read_to_string(p)).value(), "hello");
  EXPECT_TRUE(fs.exists(p));

  EXPECT_EQ(run(fs.read(dir / "missing")).error().kind(), IoErrorKind::NotFound);
  // create_dir_all made this directory above; create_dir, unlike it, treats an existing directory
  // as an error.
  EXPECT_EQ(run(fs.create_dir(dir / "a")).error().kind(), IoErrorKind::AlreadyExists);

  // The explicit length of 3 keeps the bytes from the NUL on, which a plain C string would lose.
  // The byte 0xff cannot start a UTF-8 sequence, so `read` returns all three bytes while
  // `read_to_string` fails at index 0.
  ASSERT_TRUE(run(fs.write(dir / "bin", std::string("\xff\x00z", 3))).has_value());
  EXPECT_EQ(run(fs.read(dir / "bin")).value(), std::string("\xff\x00z", 3));
  auto bad = run(fs.read_to_string(dir / "bin"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().message(), "invalid utf-8 sequence of 1 bytes from index 0");

  ASSERT_TRUE(run(fs.set_permissions(p, 0640)).has_value());
  // 5 is the length of "hello". The source was given 0640 just before, so that the copy's mode can
  // be seen to come from it.
  EXPECT_EQ(run(fs.copy(p, dir / "copy")).value(), 5u);
  EXPECT_EQ(fsys::status(dir / "copy").permissions(), fsys::perms(0640));
  ASSERT_TRUE(run(fs.rename(dir / "copy", dir / "moved")).has_value());
  EXPECT_FALSE(fs.exists(dir / "copy"));

  auto entries = run(fs.read_dir(dir.path())).value();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.file_name().native());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "bin", "moved"}));
  auto a = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.file_name() == "a"; });
  EXPECT_EQ(a->type, fsys::file_type::directory);
  EXPECT_EQ(a->path, dir / "a");

  ASSERT_TRUE(run(fs.remove_file(dir / "moved")).has_value());
  // A second removal reports NotFound rather than counting an absent file as success;
  // remove_dir_all below does the same for its top directory.
  EXPECT_EQ(run(fs.remove_file(dir / "moved")).error().kind(), IoErrorKind::NotFound);
  ASSERT_TRUE(run(fs.remove_dir_all(dir / "a")).has_value());
  EXPECT_FALSE(fs.exists(p));
  EXPECT_EQ(run(fs.remove_dir_all(dir / "a")).error().kind(), IoErrorKind::NotFound);
}

// A bounded read refuses at once what is not a regular file of at most the cap, on every form.
TEST(Fs, ReadRegularRefusesWhatIsNotASmallRegularFile) {
  constexpr std::uint64_t cap = 4096;
  test_support::TempDir dir;
  test_support::HostileFiles files(cap);
  for (const Fs& fs : {Fs::real(), Fs::chroot(dir.path()), Fs::redirect("/home/u", dir.path())}) {
    // The real form needs the host path, while the others take the path as seen from inside.
    // "/home/u/f" becomes home/u/f under the directory when chrooted and plain f when redirected.
    const fsys::path at = fs.kind() == Fs::Kind::Real ? dir / "f" : fsys::path("/home/u/f");
    for (auto kind : test_support::kHostileKinds) {
      SCOPED_TRACE(std::string(test_support::HostileFiles::name(kind)) + " on " + base::debug_string(fs));
      files.make(kind, fs.chroot_path(at));
      // The limit on time matters for a FIFO without a writer, where a plain open for reading
      // would wait. read_regular opens with O_NONBLOCK and checks the type on the descriptor
      // before it reads.
      const auto start = std::chrono::steady_clock::now();
      auto read = run(fs.read_regular(at, cap));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().message().find(files.reason(kind)), std::string::npos) << read.error().message();
    }
    // remove_all rather than remove, since the last thing made here may be a directory.
    fsys::remove_all(fs.chroot_path(at));
    // Up to the cap is read whole, at the path itself and through a link to it.
    const auto target = dir.write("target", std::string(cap, 'x'));
    // The target holds exactly `cap` bytes. Both size checks in read_regular refuse only what is
    // greater than the limit, so 4096 of 4096 passes, and the open follows the link.
    fsys::create_symlink(target, fs.chroot_path(at));
    EXPECT_EQ(run(fs.read_regular(at, cap)).value(), std::string(cap, 'x'));
    fsys::remove(fs.chroot_path(at));
    // The link was removed first, which leaves its target alone; the same file now takes the path
    // itself, so the second read goes through no link.
    fsys::rename(target, fs.chroot_path(at));
    EXPECT_EQ(run(fs.read_regular(at, cap)).value(), std::string(cap, 'x'));
    // Besides setting up the missing-file check, this clears the path for the next form: the real
    // and the redirected one both end up at the same host file.
    fsys::remove(fs.chroot_path(at));
    EXPECT_EQ(run(fs.read_regular(at, cap)).error().kind(), IoErrorKind::NotFound);
  }
  // The map has no descriptor to check, so its branch of read_regular reads everything and
  // compares the size afterwards: 4097 bytes fail a limit of 4096 and pass one of 4097.
  auto mem = Fs::in_memory();
  ASSERT_TRUE(run(mem.write("/a", std::string(cap + 1, 'x'))).has_value());
  EXPECT_EQ(run(mem.read_regular("/a", cap)).error().message(), "file is larger than 4096 bytes");
  EXPECT_EQ(run(mem.read_regular("/a", cap + 1)).value().size(), cap + 1);
}

TEST(Fs, ChrootedLinksAndDanglingLinks) {
  test_support::TempDir dir;
  auto fs = Fs::chroot(dir.path());
  ASSERT_TRUE(run(fs.write("/a", "target")).has_value());
  EXPECT_TRUE(fsys::exists(dir / "a"));

  ASSERT_TRUE(run(fs.symlink("/a", "/b")).has_value());
  EXPECT_EQ(fsys::read_symlink(dir / "b"), dir / "a");  // both paths mapped under the root
  EXPECT_EQ(run(fs.read_link("/b")).value(), dir / "a");
  EXPECT_EQ(run(fs.read_to_string("/b")).value(), "target");
  // The source is a link, so the 6 bytes are those of "target" behind it. The relative destination
  // "c" is mapped under the root just as "/c" is, as the next check shows.
  EXPECT_EQ(run(fs.copy("/b", "c")).value(), 6u);
  EXPECT_TRUE(fs.exists("/c"));

  ASSERT_TRUE(run(fs.symlink("/nowhere", "/dangling")).has_value());
  // `exists` follows the link and finds nothing, while symlink_exists looks at the link itself;
  // the two answers differ for the same path.
  EXPECT_FALSE(fs.exists("/dangling"));
  EXPECT_TRUE(run(fs.symlink_exists("/dangling")));
  EXPECT_FALSE(run(fs.symlink_exists("/absent")));
  // Any error other than not found counts as existing.
  EXPECT_TRUE(run(fs.symlink_exists("/a/under-a-file")));
}

// A copy never empties its source: onto itself (by its path, another spelling of it, or a link
// to it) it is refused before anything is written, and a source that is not a regular file is
// refused at once, a FIFO without a writer too.
TEST(Fs, CopyRefusesItsOwnSourceAndWhatIsNotARegularFile) {
  test_support::TempDir dir;
  for (const Fs& fs : {Fs::real(), Fs::chroot(dir.path())}) {
    SCOPED_TRACE(base::debug_string(fs));
    // Gives the same host file for both forms: the full host path for the real one, an absolute
    // path under the root for the chrooted one.
    const auto at = [&](const char* name) { return fs.kind() == Fs::Kind::Real ? dir / name : fsys::path("/") / name; };
    dir.write("a", "the source");
    // The second form runs in the same directory, and create_symlink throws if the name is taken.
    // On the first pass nothing is there, which remove reports without an error.
    fsys::remove(dir / "to-a");
    fsys::create_symlink(dir / "a", dir / "to-a");
    // Creates `sub`, which must exist for "sub/../a" to resolve: the host looks up each component
    // in turn.
    dir.write("sub/keep", "");
    for (const auto& to : {at("a"), at("to-a"), at("sub/../a"), at("./a")}) {
      auto copied = run(fs.copy(at("a"), to));
      ASSERT_FALSE(copied.has_value()) << to;
      EXPECT_EQ(copied.error().message(), "the source and the destination are the same file");
      // Opening the destination with truncation before comparing the files would already have
      // emptied the source, so the contents are checked after each refusal as well as the error.
      EXPECT_EQ(test_support::TempDir::read(dir / "a"), "the source") << to;
    }

    test_support::HostileFiles files(1 << 20);
    for (auto kind : {test_support::Hostile::Fifo, test_support::Hostile::DevZero, test_support::Hostile::Directory}) {
      SCOPED_TRACE(test_support::HostileFiles::name(kind));
      files.make(kind, dir / "odd");
      const auto start = std::chrono::steady_clock::now();
      auto copied = run(fs.copy(at("odd"), at("out")));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      ASSERT_FALSE(copied.has_value());
      // The refusal must come before the destination is created, or an empty "out" would remain.
      EXPECT_FALSE(fsys::exists(dir / "out"));
    }
    fsys::remove_all(dir / "odd");
  }
}

// A name as long as a name may be is replaced like any other: the temporary file beside it has
// a name cut short to fit.
TEST(Fs, ReplaceTakesTheLongestName) {
  test_support::TempDir dir;
  // 255 bytes is the usual limit for one name on Linux file systems, so a temporary name made by
  // adding to it uncut would be rejected.
  for (std::size_t length : {233u, 234u, 255u}) {
    SCOPED_TRACE(length);
    const auto p = dir / std::string(length, 'n');
    // The file has to exist first, so that both calls below replace something instead of creating
    // it.
    ASSERT_TRUE(run(Fs::real().write(p, "plain")).has_value());
    auto replaced = run(Fs::real().replace(p, "replaced", 0600));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    auto secret = run(Fs::real().replace_private(p, "secret"));
    ASSERT_TRUE(secret.has_value()) << secret.error().message();
    EXPECT_EQ(test_support::TempDir::read(p), "secret");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{p.filename().native()});
    fsys::remove(p);
  }
}

// Chrooted, only an absolute target is a path of the file system, mapped under the root; a
// relative one is the link's own, from its directory, and is read back as it stands.
TEST(Fs, ChrootedRelativeLinksStayRelative) {
  test_support::TempDir dir;
  auto fs = Fs::chroot(dir.path());
  // Two files named "x" with different contents show which directory a relative target is resolved
  // from: "in sub" is right for a link inside `sub`, "at the root" would mean that the target had
  // been mapped under the root.
  dir.write("sub/x", "in sub");
  dir.write("x", "at the root");
  ASSERT_TRUE(run(fs.symlink("x", "/sub/l")).has_value());
  EXPECT_EQ(fsys::read_symlink(dir / "sub/l"), "x");
  EXPECT_EQ(run(fs.read_to_string("/sub/l")).value(), "in sub");
  EXPECT_EQ(run(fs.read_link("/sub/l")).value(), "x");
  // Made directly on the host, so only the reading side is tested here: the relative target comes
  // back unchanged even though it leads above the root.
  fsys::create_symlink("../outside", dir / "up");
  EXPECT_EQ(run(fs.read_link("/up")).value(), "../outside");
  ASSERT_TRUE(run(fs.symlink("/sub/x", "/abs")).has_value());
  EXPECT_EQ(fsys::read_symlink(dir / "abs"), dir / "sub/x");
  EXPECT_EQ(run(fs.read_link("/abs")).value(), dir / "sub/x");
}

// The entry itself is reported however its path is spelled: a link in the last place is a link,
// also as "link/" or "link/.".
TEST(Fs, SymlinkTypeOfEverySpelling) {
  test_support::TempDir dir;
  dir.write("d/f", "");
  fsys::create_directory_symlink(dir / "d", dir / "dirlink");
  struct Row {
    const char* path;
    fsys::file_type type;
  };
  // A plain lstat of "dirlink/" or "dirlink/." follows the link and reports a directory, so the
  // ending has to be dealt with before the lookup. It still counts for a regular file: "d/f/" is
  // unknown, not regular. In "dirlink/f" the link is not the last component and is followed as
  // usual.
  for (const auto& row : {Row{"dirlink", fsys::file_type::symlink}, Row{"dirlink/", fsys::file_type::symlink},
                          Row{"dirlink/.", fsys::file_type::symlink}, Row{"dirlink//", fsys::file_type::symlink},
                          Row{"dirlink/./", fsys::file_type::symlink}, Row{"d/", fsys::file_type::directory},
                          Row{"d/.", fsys::file_type::directory}, Row{"dirlink/f", fsys::file_type::regular},
                          Row{"d/f/", fsys::file_type::unknown} /* ENOTDIR, as lstat has it */, Row{"gone/", fsys::file_type::not_found}}) {
    EXPECT_EQ(run(Fs::real().symlink_type(dir.path().string() + "/" + row.path)), row.type) << row.path;
  }
  // Here the trailing slash is the whole path, so dropping it would leave nothing to look up.
  EXPECT_EQ(run(Fs::real().symlink_type("/")), fsys::file_type::directory);
}

TEST(Fs, InMemory) {
  auto fs = Fs::in_memory();
  EXPECT_EQ(fs.kind(), Fs::Kind::Memory);
  ASSERT_TRUE(run(fs.write("/x/settings.json", "{}")).has_value());
  EXPECT_EQ(run(fs.read_to_string("/x//settings.json")).value(), "{}");  // paths compare by component
  ASSERT_TRUE(run(fs.write("/x/settings.json", "{\"a\":1}")).has_value());
  // A second write to the same path takes the place of the old contents; nothing is appended.
  EXPECT_EQ(run(fs.read("/x/settings.json")).value(), "{\"a\":1}");

  auto missing = run(fs.read("/never"));
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "not found");
  EXPECT_EQ(run(fs.read_to_string("/never")).error().message(), "not found");

  // 0xc3 opens a two-byte sequence and nothing follows it. "ok" fills indexes 0 and 1, so the
  // error is at 2 and is called incomplete, unlike the invalid byte in the real-file test.
  ASSERT_TRUE(run(fs.write("/bad", "ok\xc3")).has_value());
  auto bad = run(fs.read_to_string("/bad"));
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().message(), "incomplete utf-8 byte sequence from index 2");

  // These two report failure as a value, so a caller can go on; the operations in the death test
  // below end the process instead.
  for (auto r : {run(fs.create_dir("/d")), run(fs.create_dir_all("/d/e"))}) {
    EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(r.error().message(), "unimplemented");
  }
}

TEST(Fs, RedirectTakesOnePrefixFromAnotherDirectory) {
  test_support::TempDir home;
  test_support::TempDir outside;
  // Each stream is a temporary, closed at the end of its statement, so the text is in the file
  // before any read.
  std::ofstream(home / "config") << "redirected";
  std::ofstream(outside / "plain") << "plain";
  auto fs = Fs::redirect("/home/u", home.path());
  EXPECT_EQ(fs.kind(), Fs::Kind::Redirect);
  // "/home/user/config" begins with the bytes of "/home/u", but its second component is "user", so
  // it is left alone. "/home/u" alone must give the target without a trailing slash, since paths
  // with and without one compare unequal. A parent of the redirected directory and a relative path
  // are outside it.
  struct Case {
    fsys::path in;
    fsys::path out;
  } cases[] = {
      {"/home/u/config", home / "config"},
      {"/home/u//.nxr/./x", home / ".nxr/./x"},
      {"/home/u", home.path()},
      {"/home/user/config", "/home/user/config"},
      {"/home", "/home"},
      {"home/u/config", "home/u/config"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs.chroot_path(c.in), c.out) << c.in;
  EXPECT_EQ(run(fs.read("/home/u/config")).value(), "redirected");
  EXPECT_EQ(run(fs.read(outside / "plain")).value(), "plain");  // elsewhere the host's files
  ASSERT_TRUE(run(fs.write("/home/u/new", "n")).has_value());
  EXPECT_EQ(test_support::TempDir::read(home / "new"), "n");
  EXPECT_EQ(run(fs.read("/home/u/missing")).error().kind(), IoErrorKind::NotFound);
}

TEST(Fs, WriteWithAModeCreatesWithItAndKeepsAnExistingMode) {
  test_support::TempDir dir;
  auto fs = Fs::real();
  auto mode_of = [](const fsys::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file-type bits of st_mode and keeps the permission bits with setuid, setgid and
    // sticky, so the result can be compared with a plain octal mode.
    return st.st_mode & 07777;
  };
  auto created = dir / "token.json";
  ASSERT_TRUE(run(fs.write(created, "one", 0600)).has_value());
  EXPECT_EQ(mode_of(created), 0600u);
  // Moves the mode away from the 0600 passed again below; had the second write applied its
  // create_mode, the file would be back at 0600.
  ASSERT_EQ(::chmod(created.c_str(), 0640), 0);
  ASSERT_TRUE(run(fs.write(created, "two", 0600)).has_value());
  EXPECT_EQ(mode_of(created), 0640u);
  EXPECT_EQ(test_support::TempDir::read(created), "two");
  // No directory is made on the way.
  EXPECT_EQ(run(fs.write(dir / "no/such/dir/f", "x", 0600)).error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fsys::exists(dir / "no"));

  auto mem = Fs::in_memory();
  ASSERT_TRUE(run(mem.write("/a", "b", 0600)).has_value());
  EXPECT_EQ(run(mem.read("/a")).value(), "b");
}

TEST(Fs, DebugFormsShowNoContents) {
  auto mem = Fs::in_memory();
  ASSERT_TRUE(run(mem.write("/home/u/.nxr/credentials", "SEKRET")).has_value());
  // The whole string is compared, so the path must be shown and the contents must not. Both the
  // map and the redirect print inside "Fake", the real and chrooted forms directly.
  EXPECT_EQ(base::debug_string(mem), R"(Fs(Fake({"/home/u/.nxr/credentials": "** redacted **"})))");
  EXPECT_EQ(base::debug_string(Fs::real()), "Fs(Real)");
  EXPECT_EQ(base::debug_string(Fs::redirect("/h", "/t")), R"(Fs(Fake(Redirect { from: "/h", to: "/t" })))");
  EXPECT_EQ(base::debug_string(Fs::chroot("/r")), R"(Fs(Chroot("/r")))");
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test run.
// GoogleTest runs suites whose names end in "DeathTest" first, before the other tests here can
// start the runtime's threads.
TEST(FsDeathTest, InMemoryUnsupportedOperationsAbort) {
  auto fs = Fs::in_memory();
  EXPECT_DEATH(run(fs.remove_file("/x")), "unimplemented");
  EXPECT_DEATH(run(fs.symlink_exists("/x")), "unimplemented");
  EXPECT_DEATH(fs.exists("/x"), "unimplemented");
}

// Reads of FIFOs block until a writer comes. With more pending reads than runtime workers, a
// timer on the runtime still fires only if the reads wait on the blocking pool.
TEST(Fs, AsyncCallsRunOnTheBlockingPool) {
  test_support::TempDir dir;
  auto fs = Fs::chroot(dir.path());
  // hardware_concurrency may return 0 when the count is unknown, so the lower bound of 2 gives at
  // least 6 reads; 8 hardware threads give 24.
  const int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) * 3;
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(::mkfifo((dir / ("f" + std::to_string(i))).c_str(), 0600), 0);
  }
  // The spawned coroutines refer to this local, so the function has to stay until they are done;
  // the wait at the end is for that count.
  std::atomic<int> done{0};
  for (int i = 0; i < n; ++i) {
    // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would live in the lambda object, a temporary gone at the
    // end of this statement while the read is still pending.
    base::spawn([](Fs fs, int i, std::atomic<int>& done) -> base::awaitable<void> {
      auto r = co_await fs.read_to_string("/f" + std::to_string(i));
      if (r && *r == "x") ++done;
    }(fs, i, done));
  }
  auto ticked = boost::asio::co_spawn(base::runtime_executor(), []() -> base::awaitable<bool> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return true;
  }(), boost::asio::use_future);
  // EXPECT and not ASSERT: if the timer does not fire, the loop below must still run to release
  // the blocked reads.
  EXPECT_EQ(ticked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (int i = 0; i < n; ++i) {
    // Opening a FIFO for writing waits in turn for its reader, so each open meets a pending read.
    // Closing the stream at the end of the statement gives that reader its end of file, and
    // read_to_string can return "x".
    std::ofstream(dir / ("f" + std::to_string(i))) << "x";
  }
  EXPECT_TRUE(test_support::wait_until([&] { return done.load() == n; }, std::chrono::seconds(60)));
}

}  // namespace
