#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

class InnerError {
 public:
  std::string message() const { return "inner failed"; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("InnerError").finish_non_exhaustive(); }
};

class OuterError {
 public:
  std::string message() const { return "outer failed"; }
  const InnerError* source() const { return &inner_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("OuterError").field("inner", inner_).finish(); }

 private:
  InnerError inner_;
};

TEST(Error, DisplayErrorContextChainsCausesAndAppendsDebug) {
  EXPECT_EQ(base::DisplayErrorContext(OuterError{}),
            "outer failed: inner failed (OuterError { inner: InnerError { .. } })");
  auto plain = base::Error("top").with_source(base::Error("cause"));
  EXPECT_EQ(base::DisplayErrorContext(plain), R"(top: cause (Error("top")))");
  EXPECT_EQ(base::error_chain(plain), "top: cause");
}

TEST(Error, IoErrorTexts) {
  auto e = base::IoError::from_errno(ENOENT);
  EXPECT_EQ(e.kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(base::debug_string(e), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(base::IoError::from_kind(base::IoErrorKind::UnexpectedEof).message(), "unexpected end of file");
  EXPECT_EQ(base::debug_string(base::IoError::from_kind(base::IoErrorKind::UnexpectedEof)), "Kind(UnexpectedEof)");
  auto c = base::IoError::custom(base::IoErrorKind::InvalidData, "bad");
  EXPECT_EQ(c.message(), "bad");
  EXPECT_EQ(base::debug_string(c), R"(Custom { kind: InvalidData, error: "bad" })");
  EXPECT_EQ(base::IoError::from_errno(EACCES).kind(), base::IoErrorKind::PermissionDenied);
  EXPECT_EQ(base::IoError::from_errno(EPERM).kind(), base::IoErrorKind::PermissionDenied);
  EXPECT_EQ(fmt::format("{}", base::IoError::from_errno(EEXIST)), "File exists (os error 17)");
}

std::expected<int, std::string> half(int v) {
  if (v % 2) return std::unexpected("odd");
  return v / 2;
}

std::expected<int, std::string> quarter(int v) {
  int h = KIV_TRY(half(v));
  return KIV_TRY(half(h));
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
}

}  // namespace
