#include "base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"

namespace {

TEST(File, WriteReadAndCopyRoundTrip) {
  test_support::TempDir dir;
  auto a = dir / "a";
  std::string data(200000, 'x');  // more than one read chunk
  data += "end";
  {
    base::OwnedFd fd(::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(base::file::write_all(fd.get(), data));
  }
  auto read = base::file::read_file(a);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, data);

  base::OwnedFd in(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  base::OwnedFd out(::open((dir / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  auto copied = base::file::copy_fd(in.get(), out.get());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, data.size());
  EXPECT_EQ(test_support::TempDir::read(dir / "b"), data);
}

TEST(File, Failures) {
  test_support::TempDir dir;
  auto missing = base::file::read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);

  base::OwnedFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  auto stopped = base::file::read_chunks(zero.get(), [](std::string_view) {
    return std::expected<void, base::IoError>(std::unexpect, base::IoError::from_kind(base::IoErrorKind::StorageFull));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), base::IoErrorKind::StorageFull);

  base::OwnedFd fd;
  EXPECT_FALSE(fd.ok());
  EXPECT_FALSE(base::file::write_all(fd.get(), "x"));
}

TEST(File, WholeFilesAndTheirErrors) {
  test_support::TempDir dir;
  std::string big(300 * 1024 + 7, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  auto path = dir.write("big", big);
  EXPECT_EQ(base::file::read_file(path).value(), big);
  EXPECT_EQ(base::file::read_file(dir.write("empty", "")).value(), "");

  auto missing = base::file::read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  auto directory = base::file::read_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), base::IoErrorKind::IsADirectory);

  // Positioned reads and writes leave the offset alone.
  auto fd = base::file::open(dir / "rw", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd);
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(base::file::write_all(fd->get(), "hello world"));
  ASSERT_TRUE(base::file::pwrite_all(fd->get(), "W", 6));
  EXPECT_EQ(base::file::pread_to_end(fd->get()).value(), "hello World");
  EXPECT_EQ(base::file::pread_to_end(fd->get(), 6).value(), "World");
  EXPECT_EQ(base::file::read_to_end(fd->get()).value(), "");  // the offset is at the end
  ASSERT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
  EXPECT_EQ(base::file::read_to_end(fd->get()).value(), "hello World");

  int raw = fd->release();
  EXPECT_FALSE(fd->ok());
  base::OwnedFd again(raw);
  again.reset();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed
}

// A signal whose handler does not restart system calls lands while a read waits: the read goes
// on and returns the data, instead of failing with EINTR.
TEST(File, InterruptedCallsAreRetried) {
  struct sigaction action {}, old {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  auto& [in, out] = *pipe;
  std::atomic<bool> reading{false};
  std::expected<std::string, base::IoError> got;
  std::thread reader([&] {
    reading = true;
    got = base::file::read_to_end(in.get());
  });
  while (!reading) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_TRUE(base::file::write_all(out.get(), "after the signals"));
  out.reset();
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "after the signals");
}

// A tree at `root` in `dir` with a file, a nested directory and a link out of the tree to
// `target`; the caller puts the entry that cannot be removed beside them.
void make_tree(const test_support::TempDir& dir, const std::string& root, const std::filesystem::path& target) {
  dir.write(root + "/a/file", "a");
  dir.write(root + "/b/c/d/file", "d");
  dir.write(root + "/e", "e");
  std::filesystem::create_directory_symlink(target, dir / root / "link");
}

// A removal passes over what it cannot remove (here a mount point, which stays once what is in
// it has gone), wherever it comes in the directory's order, and removes all the rest, on the file
// system of TMPDIR and on a tmpfs alike (a tmpfs lists its entries in another order). The case
// runs where it may mount.
TEST(File, RemoveDirAllGoesOnPastWhatItCannotRemove) {
  if (!test_support::in_child()) RUN_IN_NAMESPACES({.mount = true, .user = test_support::Namespaces::User::Root});
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  const auto tmpfs = dir / "tmpfs";
  fs::create_directory(tmpfs);
  test_support::mount_tmpfs_or_end(tmpfs, {}, test_support::MountRefused::Skip);
  dir.write("target/kept", "kept");
  struct Row {
    const char* name;
    std::string root;
    const char* busy;
  };
  for (const auto& row : {Row{"met first, on TMPDIR's file system", "first", "0-busy"},
                          Row{"met last, on TMPDIR's file system", "last", "~busy"},
                          Row{"met first, on a tmpfs", "tmpfs/first", "0-busy"},
                          Row{"met last, on a tmpfs", "tmpfs/last", "~busy"}}) {
    SCOPED_TRACE(row.name);
    const auto root = dir / row.root;
    make_tree(dir, row.root, dir / "target");
    const auto busy = root / row.busy;
    fs::create_directory(busy);
    test_support::mount_tmpfs_or_end(busy);
    dir.write(row.root + "/" + row.busy + "/inside", "x");

    std::vector<base::file::Unremoved> unremoved;
    auto removed = base::file::remove_dir_all(root, &unremoved);
    const std::string left = test_support::left_of(root);
    ASSERT_EQ(::umount2(busy.c_str(), MNT_DETACH), 0) << std::strerror(errno);

    EXPECT_EQ(left, ". " + std::string(row.busy));
    EXPECT_EQ(test_support::left_of(dir / "target"), ". kept");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), base::IoErrorKind::ResourceBusy);
    ASSERT_EQ(unremoved.size(), 1u);
    EXPECT_EQ(unremoved[0].path, busy);
    EXPECT_EQ(unremoved[0].error.kind(), base::IoErrorKind::ResourceBusy);
  }
  ::umount2(tmpfs.c_str(), MNT_DETACH);
}

// A link is never followed: one inside goes itself, one in the directory's place is refused
// before anything is removed, as is a file; its target stays whole.
TEST(File, RemoveDirAllNeverGoesThroughALink) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  dir.write("target/kept", "kept");
  make_tree(dir, "tree", dir / "target");
  ASSERT_TRUE(base::file::remove_dir_all(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));

  fs::create_directory_symlink(dir / "target", dir / "link");
  dir.write("file", "f");
  for (const auto* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    std::vector<base::file::Unremoved> unremoved;
    auto refused = base::file::remove_dir_all(dir / name, &unremoved);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), base::IoErrorKind::NotADirectory);
    EXPECT_TRUE(unremoved.empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
  }
  EXPECT_EQ(test_support::left_of(dir / "target"), ". kept");
  EXPECT_EQ(base::file::remove_dir_all(dir / "missing").error().kind(), base::IoErrorKind::NotFound);
}

// However the path is spelled, a link in its last place is refused before anything is removed,
// and a directory named so is removed; a last part of "." or ".." is refused.
TEST(File, RemoveDirAllOfEverySpelling) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  dir.write("target/kept", "kept");
  fs::create_directory_symlink(dir / "target", dir / "link");
  const std::string at = dir.path().string() + "/";
  for (const char* spelled : {"link/", "link/.", "link//", "link/./", "link/.//."}) {
    SCOPED_TRACE(spelled);
    auto refused = base::file::remove_dir_all(at + spelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), base::IoErrorKind::NotADirectory);
    EXPECT_EQ(test_support::left_of(dir / "target"), ". kept");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
  }
  for (const char* spelled : {"d1/", "d2/.", "d3//", "d4/./"}) {
    SCOPED_TRACE(spelled);
    const std::string name(spelled, 2);
    dir.write(name + "/sub/file", "x");
    std::vector<base::file::Unremoved> unremoved;
    ASSERT_TRUE(base::file::remove_dir_all(at + spelled, &unremoved));
    EXPECT_TRUE(unremoved.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name)));
  }
  dir.write("inner/sub/file", "x");
  // (Only inside the case's own folder: "." or "/" alone would name far more, were they taken.)
  for (const std::string& spelled : {at + "inner/sub/..", at + "inner/sub/../", at + "inner/sub/..//."}) {
    SCOPED_TRACE(spelled);
    auto refused = base::file::remove_dir_all(spelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), base::IoErrorKind::InvalidInput);
  }
  EXPECT_EQ(test_support::left_of(dir / "inner"), ". sub sub/file");
  EXPECT_EQ(base::file::remove_dir_all("").error().kind(), base::IoErrorKind::NotFound);

  struct Row {
    const char* in;
    const char* out;
  };
  for (const auto& row : {Row{"a/b/", "a/b"}, Row{"a/b/.", "a/b"}, Row{"a/b//./", "a/b"}, Row{"a/./b", "a/./b"},
                          Row{"/", "/"}, Row{"/.", "/"}, Row{"//", "/"}, Row{"./", "."}, Row{".", "."},
                          Row{"a/..", "a/.."}, Row{"", ""}}) {
    EXPECT_EQ(base::file::without_trailing_slash(row.in).native(), row.out) << row.in;
  }
}

// Two removals of one tree at once: whatever one finds already gone (a directory it opened and
// the other removed, an entry the other unlinked) counts as removed, so neither names an entry
// that no longer exists, and each succeeds, or finds the whole tree gone before it starts.
TEST(File, TwoRemovalsOfOneTreeAtOnceReportOnlyWhatStayed) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  const auto top = dir / "tree";
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int a = 0; a < 40; ++a) {
      for (int b = 0; b < 4; ++b) dir.write("tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f", "x");
    }
    std::latch start(2);
    struct Outcome {
      base::file::IoResult<void> result;
      std::vector<base::file::Unremoved> unremoved;
    } outcomes[2];
    {
      std::jthread first([&] {
        start.arrive_and_wait();
        outcomes[0].result = base::file::remove_dir_all(top, &outcomes[0].unremoved);
      });
      start.arrive_and_wait();
      outcomes[1].result = base::file::remove_dir_all(top, &outcomes[1].unremoved);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    for (const auto& outcome : outcomes) {
      for (const auto& entry : outcome.unremoved) ADD_FAILURE() << entry.path << ": " << entry.error.message();
      if (!outcome.result) {
        EXPECT_EQ(outcome.result.error().kind(), base::IoErrorKind::NotFound) << outcome.result.error().message();
      }
    }
    if (HasFailure()) break;
  }
}

// A chain of `depth` directories "d/d/..." under `top`, made relative to each level in turn, so
// that no path longer than a name is ever given to the system.
void make_chain(const std::filesystem::path& top, int depth) {
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  base::OwnedFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0) << "at level " << i << ": " << std::strerror(errno);
    at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.ok());
  }
  base::OwnedFd file(::openat(at.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.ok());
}

// The limit of open descriptors, changed for one case and put back.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = std::min(soft, old_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == soft;
  }
  ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// A tree of any depth is removed whole where one descriptor per level is allowed, on a thread
// whose stack is far smaller than a walk that recursed per level would need; where fewer are
// allowed the removal fails with EMFILE, leaves what lies past the limit, and does not crash.
// The case changes the process's limit of descriptors, so it runs in a process of its own.
TEST(File, RemoveDirAllOfADeepTree) {
  REQUIRE_OWN_PROCESS();
  namespace fs = std::filesystem;
  constexpr int kDepth = 19000;
  test_support::TempDir dir;
  // A removal on a thread of its own with a 256 KiB stack.
  const auto remove_on_small_stack = [](const fs::path& top) {
    struct Job {
      fs::path top;
      base::file::IoResult<void> result;
    } job{top, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* j = static_cast<Job*>(arg);
          j->result = base::file::remove_dir_all(j->top);
          return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(made, 0);
    if (made == 0) pthread_join(thread, nullptr);
    return job.result;
  };

  {
    const ScopedFileLimit few(64);
    ASSERT_TRUE(few.ok());
    make_chain(dir / "shallow", 200);
    auto removed = remove_on_small_stack(dir / "shallow");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().raw_os_error(), EMFILE);
  }
  EXPECT_TRUE(fs::exists(dir / "shallow/d/d/d"));
  ASSERT_TRUE(base::file::remove_dir_all(dir / "shallow"));  // with the limit back, whole
  EXPECT_FALSE(fs::exists(dir / "shallow"));

  const ScopedFileLimit many(kDepth + 256);
  if (!many.ok()) GTEST_SKIP() << "the hard limit of open descriptors is below " << kDepth + 256 << " here";
  make_chain(dir / "deep", kDepth);
  auto removed = remove_on_small_stack(dir / "deep");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "deep")));
}

}  // namespace
