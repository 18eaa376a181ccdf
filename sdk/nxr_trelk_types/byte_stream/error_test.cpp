#include "nxr_trelk_types/byte_stream/error.hpp"

#include <gtest/gtest.h>

namespace nxr_trelk_types::byte_stream::error {
namespace {

TEST(ByteStreamError, TextsSourcesAndDebugForms) {
  Error offset(ErrorKind{ErrorKind::OffsetLargerThanFileSize{}});
  EXPECT_EQ(offset.message(), "offset must be less than or equal to file size but was greater than");
  EXPECT_EQ(offset.source(), nullptr);
  EXPECT_EQ(base::debug_string(offset), "Error { kind: OffsetLargerThanFileSize }");

  Error length(ErrorKind{ErrorKind::LengthLargerThanFileSizeMinusReadOffset{}});
  EXPECT_EQ(length.message(), "`Length::Exact` was larger than file size minus read offset");

  Error io(ErrorKind{ErrorKind::IoError{base::IoError::from_errno(ENOENT)}});
  EXPECT_EQ(io.message(), "IO error");
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "No such file or directory (os error 2)");
  EXPECT_EQ(base::error_chain(base::Error::from(io)), "IO error: No such file or directory (os error 2)");

  Error streaming = Error::streaming(base::BoxError::msg("connection reset"));
  EXPECT_EQ(streaming.message(), "streaming error");
  EXPECT_EQ(streaming.source()->message(), "connection reset");
  EXPECT_EQ(base::debug_string(streaming), "Error { kind: StreamingError(Error(\"connection reset\")) }");
}

}  // namespace
}  // namespace nxr_trelk_types::byte_stream::error
