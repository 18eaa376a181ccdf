/*
 * Records, through the zeroize observer, the capacity of each buffer about to be freed and whether
 * it is all zeros, then checks those records against the scopes in which the strings die. The
 * fixture clears the shared list before each case and removes the process-wide observer after it.
 */
#include "base/zeroizing_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Freed {
  bool all_zero;
  std::size_t capacity;
};
std::vector<Freed> g_freed;

class ZeroizingString : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    // The lambda captures nothing, so it converts to the plain function pointer; the bytes must be
    // examined here, as the buffer is deleted right after.
    base::detail::set_zeroize_observer([](const char* data, std::size_t capacity) {
      g_freed.push_back({std::all_of(data, data + capacity, [](char c) { return c == 0; }), capacity});
    });
  }
  void TearDown() override { base::detail::set_zeroize_observer(nullptr); }
};

TEST_F(ZeroizingString, WipesTheWholeCapacityBeforeFreeing) {
  {
    base::ZeroizingString short_secret("abc");
    EXPECT_EQ(short_secret.view(), "abc");
    EXPECT_GT(short_secret.capacity(), short_secret.size());
  }
  {
    base::ZeroizingString long_secret(std::string(100, 'k'));
    base::ZeroizingString copy = long_secret;
    base::ZeroizingString moved = std::move(copy);
    EXPECT_EQ(moved.view(), std::string(100, 'k'));
    EXPECT_TRUE(copy.empty());
    moved = base::ZeroizingString("replaced");  // the old buffer is wiped at once
    EXPECT_EQ(g_freed.size(), 2u);
  }
  // The moved-from string holds no buffer and adds no record: one for "abc", one replaced, two at
  // scope end.
  ASSERT_EQ(g_freed.size(), 4u);
  for (const Freed& f : g_freed) EXPECT_TRUE(f.all_zero);
  EXPECT_EQ(g_freed[0].capacity, 16u);
  // 100 characters take (100 / 16 + 1) * 16 = 112 bytes.
  EXPECT_EQ(g_freed[1].capacity, 112u);
}

TEST_F(ZeroizingString, EmptyHoldsNoBuffer) {
  { base::ZeroizingString empty; }
  EXPECT_TRUE(g_freed.empty());
  { base::ZeroizingString blank(""); }
  // Unlike a default-constructed string, one built from "" allocates a 16-byte block.
  EXPECT_EQ(g_freed.size(), 1u);
  // A copy of a moved-from (or default) string copies from no data at all.
  base::ZeroizingString from("x");
  base::ZeroizingString to = std::move(from);
  base::ZeroizingString copy = from;
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.view(), "");
}

}  // namespace
