#include "base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

}  // namespace
