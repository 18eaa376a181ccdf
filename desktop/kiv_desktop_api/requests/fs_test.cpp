#include "kiv_desktop_api/requests/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/runtime.hpp"
#include "kiv_desktop_api/util.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop_api::requests::fs {
namespace {

::kiv::FilePath fp(std::string path, std::optional<std::string> relative_to = std::nullopt,
                   std::optional<bool> expand = std::nullopt) {
  ::kiv::FilePath p;
  p.set_path(std::move(path));
  if (relative_to) p.set_relative_to(*relative_to);
  if (expand) p.set_expand_tilde_in_path(*expand);
  return p;
}

TEST(ResolveFilepath, Table) {
  auto env = kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}});
  struct Case {
    ::kiv::FilePath path;
    std::string expected;
  };
  const Case cases[] = {
      {fp("~", std::nullopt, true), "/home/u"},
      {fp("~/x", std::nullopt, true), "/home/u/x"},
      {fp("~/x"), "~/x"},
      {fp("~user/x", std::nullopt, true), "~user/x"},
      {fp("a/~/b", std::nullopt, true), "a/~/b"},
      {fp("a/b", "/srv/data"), "/srv/data/a/b"},
      {fp("a/b", "/srv/data/"), "/srv/data/a/b"},
      {fp("/etc/x", "/srv/data"), "/etc/x"},
      {fp("", "base"), "base/"},
      {fp("x", "~", true), "/home/u/x"},
      {fp("~/x", "/srv", true), "/home/u/x"},
      {fp("x", "~/src", false), "~/src/x"},
      {fp("../x", "/srv/./a"), "/srv/./a/../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::resolve_filepath(c.path, env).string(), c.expected) << c.path.ShortDebugString();
  }
  // No home directory: nothing to expand.
  EXPECT_EQ(util::resolve_filepath(fp("~/x", std::nullopt, true), kiv_os_shim::env::Env::fake()).string(), "~/x");
  auto built = util::build_filepath("/a/b");
  EXPECT_EQ(built.path(), "/a/b");
  EXPECT_FALSE(built.has_relative_to());
  EXPECT_TRUE(built.has_expand_tilde_in_path() && !built.expand_tilde_in_path());
}

// The request's reply, or its error's text as "E:<text>".
struct Outcome {
  ::kiv::ServerOriginatedMessage reply;
  std::string error;
};
Outcome run(base::awaitable<RequestResult> task) {
  auto r = base::block_on(std::move(task));
  if (!r) return {{}, r.error().message()};
  if (r->has_error()) return {*r, r->error()};
  return {*r, ""};
}

class FsRequests : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  kiv_os_shim::ContextArc ctx_ = kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake({{"HOME", dir_.path().string()}})).build();
  std::string p(std::string_view rel) const { return (dir_ / rel).string(); }

  Outcome read(std::string path, bool binary = false) {
    ::kiv::ReadFileRequest r;
    *r.mutable_path() = fp(std::move(path));
    if (binary) r.set_is_binary_file(true);
    return run(read_file(std::move(r), *ctx_));
  }
  Outcome write(std::string path, std::string text) {
    ::kiv::WriteFileRequest r;
    *r.mutable_path() = fp(std::move(path));
    r.set_text(std::move(text));
    return run(write_file(std::move(r), *ctx_));
  }
  Outcome append(std::string path, std::string bytes) {
    ::kiv::AppendToFileRequest r;
    *r.mutable_path() = fp(std::move(path));
    r.set_binary(std::move(bytes));
    return run(append_to_file(std::move(r), ctx_->env()));
  }
  Outcome list(std::string path) {
    ::kiv::ContentsOfDirectoryRequest r;
    *r.mutable_directory() = fp(std::move(path));
    return run(contents_of_directory(std::move(r), ctx_->env()));
  }
  Outcome link(std::string path) {
    ::kiv::DestinationOfSymbolicLinkRequest r;
    *r.mutable_path() = fp(std::move(path));
    return run(destination_of_symbolic_link(std::move(r), ctx_->env()));
  }
  Outcome mkdir(std::string path, bool recursive) {
    ::kiv::CreateDirectoryRequest r;
    *r.mutable_path() = fp(std::move(path));
    r.set_recursive(recursive);
    return run(create_directory_request(std::move(r), *ctx_));
  }
};

TEST_F(FsRequests, ReadWriteAndAppend) {
  EXPECT_EQ(write(p("a.txt"), "héllo").error, "");
  EXPECT_EQ(read(p("a.txt")).reply.read_file_response().text(), "héllo");
  EXPECT_EQ(append(p("a.txt"), "\xff!").error, "");
  EXPECT_EQ(read(p("a.txt"), true).reply.read_file_response().data(), "héllo\xff!");
  EXPECT_EQ(read(p("a.txt")).error, "Failed reading file at " + p("a.txt") + ": stream did not contain valid UTF-8");
  EXPECT_EQ(write(p("empty"), "").error, "");
  auto empty = read(p("empty"));
  EXPECT_EQ(empty.error, "");
  EXPECT_TRUE(empty.reply.read_file_response().has_text());

  EXPECT_EQ(write(p("no/such/f"), "x").error,
            "Failed writing to file at " + p("no/such/f") + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  EXPECT_EQ(append(p("missing"), "x").error,
            "Failed opening file at " + p("missing") + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_EQ(read(p("missing")).error, "Failed reading file at " + p("missing") + ": No such file or directory (os error 2)");
  EXPECT_EQ(read(dir_.path().string()).error,
            "Failed reading file at " + dir_.path().string() + ": Is a directory (os error 21)");
  // Home expansion reaches the file system.
  ::kiv::ReadFileRequest home;
  *home.mutable_path() = fp("~/a.txt", std::nullopt, true);
  home.set_is_binary_file(true);
  EXPECT_EQ(run(read_file(std::move(home), *ctx_)).reply.read_file_response().data(), "héllo\xff!");

  ::kiv::WriteFileRequest none;
  EXPECT_EQ(run(write_file(none, *ctx_)).error, "No path provided");
  *none.mutable_path() = fp(p("nodata"));
  EXPECT_EQ(run(write_file(none, *ctx_)).error, "No data provided");
}

TEST_F(FsRequests, ReadsRefuseWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  EXPECT_EQ(read(p("fifo")).error, "Failed reading file at " + p("fifo") + ": not a regular file");
  EXPECT_EQ(read("/dev/zero", true).error, "Failed reading file at /dev/zero: not a regular file");
  // A link to a regular file is followed.
  std::filesystem::create_symlink(dir_ / "target", dir_ / "ln");
  dir_.write("target", "t");
  EXPECT_EQ(read(p("ln")).reply.read_file_response().text(), "t");
}

TEST_F(FsRequests, ListingCreatingAndLinks) {
  EXPECT_EQ(mkdir(p("d"), false).error, "");
  EXPECT_EQ(mkdir(p("d"), false).error, "Failed to create dir: File exists (os error 17)");
  EXPECT_EQ(mkdir(p("d"), true).error, "");
  EXPECT_EQ(mkdir(p("x/y/z"), false).error, "Failed to create dir: No such file or directory (os error 2)");
  EXPECT_EQ(mkdir(p("x/y/z"), true).error, "");
  dir_.write("d/.hidden", "");
  dir_.write("d/f", "");
  std::filesystem::create_directory(dir_ / "d" / "\xff");
  auto listed = list(p("d")).reply.contents_of_directory_response();
  std::vector<std::string> names(listed.file_names().begin(), listed.file_names().end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "f", "\xef\xbf\xbd"}));
  EXPECT_EQ(list(p("d/f")).error, "Failed listing directory in " + p("d/f") + ": Not a directory (os error 20)");
  EXPECT_EQ(list(p("x/y/z")).reply.contents_of_directory_response().file_names_size(), 0);

  // A chain of links ends at the file's canonical path.
  std::filesystem::create_symlink(dir_ / "d" / "f", dir_ / "l1");
  std::filesystem::create_symlink(dir_ / "l1", dir_ / "l2");
  auto canonical = std::filesystem::canonical(dir_ / "d" / "f").string();
  auto dest = link(p("l2")).reply.destination_of_symbolic_link_response().destination();
  EXPECT_EQ(dest.path(), canonical);
  EXPECT_FALSE(dest.has_relative_to());
  EXPECT_FALSE(dest.expand_tilde_in_path());
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_EQ(link(p("dangling")).error,
            "Failed resolving symlink at " + p("dangling") + ": No such file or directory (os error 2)");
  auto bad = std::filesystem::canonical(dir_.path()).string() + "/d/\xef\xbf\xbd";
  std::filesystem::create_symlink(dir_ / "d" / "\xff", dir_ / "to_bad");
  EXPECT_EQ(link(p("to_bad")).error, "Path is not Utf8: PathBuf contains invalid UTF-8: " + bad);
}

}  // namespace
}  // namespace kiv_desktop_api::requests::fs
