#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/panic.hpp"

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

// A connector-like error that holds an owned cause, and one that holds a typed cause.
class LeafError {
 public:
  explicit LeafError(int code) : code_(code) {}
  std::string message() const { return "leaf " + std::to_string(code_); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("LeafError").field("code", code_).finish(); }
  int code() const { return code_; }

 private:
  int code_;
};

class WrapError {
 public:
  WrapError(std::string text, base::BoxError cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("WrapError").field("cause", cause_).finish(); }
  const base::DynError* source() const { return cause_.get(); }

 private:
  std::string text_;
  base::BoxError cause_;
};

class HoldsTyped {
 public:
  explicit HoldsTyped(LeafError leaf) : leaf_(std::move(leaf)) {}
  std::string message() const { return "holds"; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("HoldsTyped").field(leaf_).finish(); }
  const base::DynError* source() const { return &leaf_.as_dyn(); }
  const LeafError& leaf() const { return *leaf_; }

 private:
  base::TypedBoxError<LeafError> leaf_;
};

TEST(BoxError, KeepsTheConcreteTypeAndIsTransparent) {
  base::BoxError b = WrapError("outer", LeafError(7));
  EXPECT_EQ(b.message(), "outer");
  EXPECT_EQ(fmt::format("{}", b), "outer");
  EXPECT_EQ(base::debug_string(b), "WrapError { cause: LeafError { code: 7 } }");
  ASSERT_NE(b.source(), nullptr);
  EXPECT_EQ(b.source()->message(), "leaf 7");
  EXPECT_EQ(b.source()->source(), nullptr);
  EXPECT_TRUE(b.is<WrapError>());
  EXPECT_EQ(b.downcast_ref<LeafError>(), nullptr);
  EXPECT_EQ(base::DisplayErrorContext(b), "outer: leaf 7 (WrapError { cause: LeafError { code: 7 } })");
}

// A box made out of the optimiser's sight, as a box that comes from another component is: with
// the leaf's 16 bytes in view, g++ 12 at -O2 reads the never-taken branch of a downcast to a
// larger type as an out-of-bounds access and refuses the build.
[[gnu::noinline]] base::BoxError leaf_box(int code) { return LeafError(code); }

TEST(BoxError, DowncastTakesTheErrorBackOrReturnsTheBoxWhole) {
  base::BoxError b = leaf_box(3);
  auto wrong = std::move(b).downcast<WrapError>();
  ASSERT_FALSE(wrong.has_value());
  base::BoxError back = std::move(wrong).error();
  EXPECT_EQ(back.message(), "leaf 3");
  auto right = std::move(back).downcast<LeafError>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->code(), 3);

  base::BoxError c = leaf_box(4);
  EXPECT_EQ(c.downcast_mut<WrapError>(), nullptr);
  *c.downcast_mut<LeafError>() = LeafError(5);
  auto typed = std::move(c).downcast_boxed<LeafError>();
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->get().code(), 5);
}

TEST(BoxError, FindsATypeAnywhereInTheChain) {
  base::BoxError deep = WrapError("top", WrapError("middle", HoldsTyped(LeafError(9))));
  const LeafError* leaf = base::find_in_chain<LeafError>(deep);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->code(), 9);
  const HoldsTyped* holder = base::find_in_chain<HoldsTyped>(deep);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(&holder->leaf(), leaf);  // the chain points into the typed box, no copy
  EXPECT_EQ(base::find_in_chain<base::IoError>(deep), nullptr);
  EXPECT_EQ(base::error_chain(base::Error::from(deep)), "top: middle: holds: leaf 9");
}

TEST(BoxError, ChainsOfOtherErrorTypesAreKeptAsText) {
  base::BoxError plain = base::Error("top").with_source(base::Error("cause"));
  ASSERT_NE(plain.source(), nullptr);
  EXPECT_EQ(plain.source()->message(), "cause");
  EXPECT_TRUE(plain.source()->is<base::Error>());
  base::BoxError outer = OuterError{};
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(outer.source()->message(), "inner failed");
  EXPECT_EQ(base::BoxError::msg("just text").message(), "just text");
  EXPECT_EQ(base::debug_string(base::BoxError::msg("just text")), R"(Error("just text"))");
}

TEST(TypeId, IsOnePerTypeAndNamesIt) {
  EXPECT_EQ(base::TypeId::of<LeafError>(), base::TypeId::of<LeafError>());
  EXPECT_FALSE(base::TypeId::of<LeafError>() == base::TypeId::of<WrapError>());
  EXPECT_FALSE(base::TypeId::of<std::vector<int>>() == base::TypeId::of<std::vector<long>>());
  EXPECT_EQ(base::type_name<base::IoError>(), "base::IoError");
  EXPECT_EQ(base::type_name<std::optional<int>>(), "std::optional<int>");
  EXPECT_EQ(base::TypeId::of<base::IoError>().name(), "base::IoError");
}

TEST(PanicDeathTest, WritesTheMessageAndAborts) {
  EXPECT_DEATH(base::panic("typechecked"), "^typechecked\n");
}

}  // namespace
