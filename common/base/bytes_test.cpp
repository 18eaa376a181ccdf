/*
 * Checks that Bytes shares storage by comparing data() addresses, and that it keeps storage alive
 * by reading slices after their source is gone. The rest covers empty buffers, equality, the debug
 * text and ranges that stop the program.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(Bytes, TakesLargeStorageWithoutCopyAndSharesItAcrossCopiesAndSlices) {
  // Long enough to live on the heap, so a move keeps the address; a short string's characters sit
  // inside the string object and would move with it.
  std::string text(1 << 20, 'x');
  const char* storage = text.data();
  base::Bytes b(std::move(text));
  EXPECT_EQ(reinterpret_cast<const char*>(b.data()), storage);

  base::Bytes copy = b;
  EXPECT_EQ(copy.data(), b.data());
  base::Bytes mid = b.slice(10, 20);
  EXPECT_EQ(mid.data(), b.data() + 10);
  EXPECT_EQ(mid.size(), 10u);
  // Offsets add up across slices: 10 + 5 is 15 in b, and 5 of mid's 10 bytes remain.
  base::Bytes tail = mid.slice(5);
  EXPECT_EQ(tail.data(), b.data() + 15);
  EXPECT_EQ(tail.size(), 5u);

  std::vector<std::uint8_t> vec(4096, 7);
  const std::uint8_t* vstorage = vec.data();
  base::Bytes v(std::move(vec));
  EXPECT_EQ(v.data(), vstorage);
}

TEST(Bytes, SliceOutlivesItsSource) {
  base::Bytes slice;
  {
    base::Bytes whole(std::string("hello, world, long enough to leave the small buffer"));
    // Skips the 7 characters of the greeting and its comma and space; from here the slice shares
    // ownership of the string.
    slice = whole.slice(7, 12);
  }
  EXPECT_EQ(slice.view(), "world");
}

TEST(Bytes, EmptyFormsAndEquality) {
  base::Bytes empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.view(), "");
  EXPECT_TRUE(base::Bytes(std::string()).empty());
  EXPECT_TRUE(base::Bytes::copy_from("abc").slice(1, 1).empty());
  EXPECT_EQ(base::Bytes::from_static("abc"), base::Bytes::copy_from(std::string_view("abc")));
  EXPECT_EQ(base::Bytes::from_static("abc"), std::string_view("abc"));
  EXPECT_FALSE(base::Bytes::from_static("abc") == base::Bytes::from_static("abd"));
}

TEST(Bytes, DebugForm) {
  // The length is given because the text holds a zero byte, where a view made from the bare
  // literal would end.
  EXPECT_EQ(base::debug_string(base::Bytes::copy_from(std::string_view("a\"\\\n\r\t\0\x7f\x1b@z", 11))),
            "b\"a\\\"\\\\\\n\\r\\t\\0\\x7f\\x1b@z\"");
  EXPECT_EQ(base::debug_string(base::Bytes()), "b\"\"");
}

TEST(BytesDeathTest, SliceOutOfRangeStops) {
  base::Bytes b = base::Bytes::from_static("abc");
  EXPECT_DEATH((void)b.slice(2, 4), "range 2..4 out of bounds for a buffer of 3 bytes");
  // Both ends lie within the 3 bytes, so only the begin > end test catches this.
  EXPECT_DEATH((void)b.slice(2, 1), "out of bounds");
}

// Copies up to a frame's size come from the thread's stocks, larger ones from the allocator: each
// keeps its bytes while a slice of it lives, freed on another thread too.
TEST(Bytes, CopiesOfEverySizeKeepTheirBytes) {
  for (std::size_t size : {1u, 100u, 1008u, 2032u, 2033u, 70000u}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    auto copy = base::Bytes::copy_from(std::string_view(text));
    // For size 1 the half is 0, so the slice is the whole copy and not empty.
    auto tail = copy.slice(size / 2, size);
    // Leaves tail as the only owner, so the thread below is the one that frees the block.
    copy = base::Bytes();
    EXPECT_EQ(tail.view(), std::string_view(text).substr(size / 2));
    std::thread([moved = std::move(tail)]() mutable { moved = base::Bytes(); }).join();
  }
}

}  // namespace
