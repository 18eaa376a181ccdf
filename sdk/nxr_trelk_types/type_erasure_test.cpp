#include "nxr_trelk_types/type_erasure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nxr_trelk_types::type_erasure {

// Breaks the pairing of a value and its functions, which the public operations never do, to
// reach the checks inside the functions.
struct TypeErasureTestPeer {
  static void swap_values(TypeErasedBox& a, TypeErasedBox& b) { std::swap(a.stored_value_, b.stored_value_); }
  static void swap_values(TypeErasedError& a, TypeErasedError& b) { std::swap(a.stored_value_, b.stored_value_); }
};

}  // namespace nxr_trelk_types::type_erasure

namespace {

using nxr_trelk_types::type_erasure::TypeErasedBox;
using nxr_trelk_types::type_erasure::TypeErasedError;
using nxr_trelk_types::type_erasure::TypeErasureTestPeer;

struct Customizations {
  std::vector<std::string> customizations;
  std::optional<std::string> next_token;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("ListAvailableCustomizationsOutput")
        .field("customizations", customizations)
        .field("next_token", next_token)
        .finish();
  }
};

struct MoveOnly {
  std::unique_ptr<int> v;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("MoveOnly").field(*v).finish(); }
};

TEST(TypeErasedBox, DebugTextHasNothingBetweenThePrefixAndTheValue) {
  TypeErasedBox plain(Customizations{{"a"}, std::nullopt});
  EXPECT_EQ(base::debug_string(plain),
            R"(TypeErasedBox[!Clone]:ListAvailableCustomizationsOutput { customizations: ["a"], next_token: None })");
  EXPECT_EQ(base::debug_string_pretty(plain),
            "TypeErasedBox[!Clone]:ListAvailableCustomizationsOutput {\n"
            "    customizations: [\n"
            "        \"a\",\n"
            "    ],\n"
            "    next_token: None,\n"
            "}");
  EXPECT_FALSE(plain.try_clone().has_value());

  auto cloneable = TypeErasedBox::new_with_clone(std::string("x\"y"));
  EXPECT_EQ(base::debug_string(cloneable), R"(TypeErasedBox[Clone]:"x\"y")");
  EXPECT_EQ(base::debug_string(TypeErasedBox(std::monostate{})), "TypeErasedBox[!Clone]:()");
}

TEST(TypeErasedBox, ClonesAreIndependentAndCloneAgain) {
  auto source = TypeErasedBox::new_with_clone(std::vector<int>{1, 2});
  std::optional<TypeErasedBox> copy = source.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(base::debug_string(*copy), "TypeErasedBox[Clone]:[1, 2]");
  copy->downcast_mut<std::vector<int>>()->push_back(3);
  EXPECT_EQ(*source.downcast_ref<std::vector<int>>(), (std::vector<int>{1, 2}));

  std::optional<TypeErasedBox> copy_of_copy = copy->try_clone();
  ASSERT_TRUE(copy_of_copy.has_value());
  EXPECT_EQ(base::debug_string(*copy_of_copy), "TypeErasedBox[Clone]:[1, 2, 3]");
  EXPECT_TRUE(copy_of_copy->try_clone().has_value());
}

TEST(TypeErasedBox, AWrongDowncastGivesTheBoxBackWhole) {
  auto box = TypeErasedBox::new_with_clone(std::string("kept"));
  EXPECT_EQ(box.downcast_ref<int>(), nullptr);
  EXPECT_EQ(box.downcast_mut<std::string_view>(), nullptr);

  auto wrong = std::move(box).downcast<int>();
  ASSERT_FALSE(wrong.has_value());
  TypeErasedBox back = std::move(wrong).error();
  EXPECT_EQ(base::debug_string(back), R"(TypeErasedBox[Clone]:"kept")");
  EXPECT_TRUE(back.try_clone().has_value());

  auto right = std::move(back).downcast<std::string>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(*right, "kept");

  TypeErasedBox move_only(MoveOnly{std::make_unique<int>(4)});
  EXPECT_EQ(base::debug_string(move_only), "TypeErasedBox[!Clone]:MoveOnly(4)");
  auto taken = std::move(move_only).downcast<MoveOnly>();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken->v, 4);
}

// An operation error whose only variant is "Unhandled", over a cause.
struct Cause {
  std::string message() const { return "connection reset"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Cause"); }
};
struct Unhandled {
  base::BoxError cause;
  std::string message() const { return "unhandled error"; }
  const base::DynError* source() const { return cause.get(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Unhandled").field(cause).finish(); }
};

TEST(TypeErasedError, IsTransparentInTheChain) {
  TypeErasedError e(Unhandled{base::BoxError(Cause{})});
  EXPECT_EQ(base::debug_string(e), "TypeErasedError:Unhandled(Cause)");
  EXPECT_EQ(e.message(), "unhandled error");
  EXPECT_EQ(fmt::format("{}", e), "unhandled error");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "connection reset");
  EXPECT_TRUE(e.source()->is<Cause>());

  TypeErasedError no_source(Cause{});
  EXPECT_EQ(no_source.source(), nullptr);
  EXPECT_EQ(no_source.as_error().message(), "connection reset");
}

TEST(TypeErasedError, DowncastsByType) {
  TypeErasedError e(Cause{});
  EXPECT_NE(e.downcast_ref<Cause>(), nullptr);
  EXPECT_EQ(e.downcast_ref<Unhandled>(), nullptr);
  auto wrong = std::move(e).downcast<Unhandled>();
  ASSERT_FALSE(wrong.has_value());
  TypeErasedError back = std::move(wrong).error();
  EXPECT_EQ(base::debug_string(back), "TypeErasedError:Cause");
  EXPECT_TRUE(std::move(back).downcast<Cause>().has_value());
}

TEST(TypeErasureDeathTest, TheDebugCheckIsApartFromTheOthers) {
  auto a = TypeErasedBox::new_with_clone(1);
  auto b = TypeErasedBox::new_with_clone(std::string("s"));
  TypeErasureTestPeer::swap_values(a, b);
  EXPECT_DEATH(base::debug_string(a), "^type-checked\n");
  EXPECT_DEATH((void)a.try_clone(), "^typechecked\n");

  TypeErasedError x(Cause{});
  TypeErasedError y(Unhandled{base::BoxError(Cause{})});
  TypeErasureTestPeer::swap_values(x, y);
  EXPECT_DEATH(base::debug_string(x), "^typechecked\n");
  EXPECT_DEATH((void)x.message(), "^typechecked\n");
  TypeErasureTestPeer::swap_values(x, y);
  TypeErasureTestPeer::swap_values(a, b);
}

}  // namespace
