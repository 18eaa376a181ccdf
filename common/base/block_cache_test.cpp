#include "base/block_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stocks of their own (a stock is one per size and bound), so nothing else in the process
// takes from or gives to them.
using Small = base::BlockCache<48, 3>;

TEST(BlockCache, TakesBackWhatItsThreadFreedUpToItsBound) {
  if (!base::kBlockCacheOn) GTEST_SKIP() << "blocks go straight back under the sanitizers";
  std::vector<void*> made;
  for (int i = 0; i < 5; ++i) made.push_back(Small::take());
  for (void* p : made) Small::give(p);
  EXPECT_EQ(Small::held(), 3u);  // the other two went back to the allocator
  // The last freed comes out first, then the others kept; then the allocator's.
  EXPECT_EQ(Small::take(), made[2]);
  EXPECT_EQ(Small::take(), made[1]);
  EXPECT_EQ(Small::take(), made[0]);
  EXPECT_EQ(Small::held(), 0u);
  void* fresh = Small::take();
  for (void* p : {made[0], made[1], made[2], fresh}) Small::give(p);
  EXPECT_EQ(Small::held(), 3u);
  while (Small::held() > 0) ::operator delete(Small::take(), 48);
}

// A block is kept by the thread that frees it; a thread's stock is its own.
TEST(BlockCache, ABlockGoesToTheStockOfTheThreadThatFreesIt) {
  if (!base::kBlockCacheOn) GTEST_SKIP() << "blocks go straight back under the sanitizers";
  using Other = base::BlockCache<48, 5>;
  void* made = nullptr;
  std::thread([&] { made = Other::take(); }).join();
  Other::give(made);
  EXPECT_EQ(Other::held(), 1u);
  std::size_t held_there = 99;
  void* taken_there = nullptr;
  std::thread([&] {
    held_there = Other::held();
    taken_there = Other::take();
    Other::give(taken_there);  // kept by this thread's stock, freed when it exits
  }).join();
  EXPECT_EQ(held_there, 0u);
  EXPECT_NE(taken_there, made);
  EXPECT_EQ(Other::take(), made);
  ::operator delete(made, 48);
}

struct Payload {
  explicit Payload(int v) : value(v) {}
  int value;
  char pad[100] = {};
};

// allocate_shared's one block (the object and its counts) comes from the stock again.
TEST(BlockCache, CachedAllocatorServesSharedObjects) {
  auto first = std::allocate_shared<Payload>(base::CachedAllocator<Payload, 7>(), 1);
  EXPECT_EQ(first->value, 1);
  const void* block = first.get();
  first.reset();
  auto second = std::allocate_shared<Payload>(base::CachedAllocator<Payload, 7>(), 2);
  EXPECT_EQ(second->value, 2);
  if (base::kBlockCacheOn) {
    EXPECT_EQ(static_cast<const void*>(second.get()), block);
  }
  // Arrays are not single blocks: they come from the allocator.
  base::CachedAllocator<Payload, 7> alloc;
  Payload* many = alloc.allocate(3);
  alloc.deallocate(many, 3);
}

// The malloc-style blocks keep their bytes across resizes within a class, across classes and
// to and from large blocks; the zeroed ones are zero; a size that cannot be is refused.
TEST(BlockCache, SmallBlocksBehaveAsMallocDoes) {
  auto fill = [](void* p, std::size_t n, char c) { std::memset(p, c, n); };
  auto holds = [](const void* p, std::size_t n, char c) {
    const auto* b = static_cast<const char*>(p);
    return std::all_of(b, b + n, [&](char x) { return x == c; });
  };
  for (std::size_t size : {0u, 1u, 47u, 48u, 100u, 496u, 497u, 1008u, 1009u, 2032u, 2033u, 5000u}) {
    SCOPED_TRACE(size);
    void* p = base::small_block_allocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    fill(p, size, 'x');
    for (std::size_t to : {size + 1, size + 60, size * 3 + 600, std::size_t{10}, std::size_t{0}}) {
      const std::size_t kept = std::min(size, to);
      p = base::small_block_resize(p, to);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(holds(p, kept, 'x'));
      fill(p, to, 'x');
      size = to;
    }
    base::small_block_release(p);
  }
  void* zeroed = base::small_block_allocate_zeroed(30, 7);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_TRUE(holds(zeroed, 210, '\0'));
  base::small_block_release(zeroed);
  EXPECT_EQ(base::small_block_allocate_zeroed(std::size_t{1} << 40, std::size_t{1} << 40), nullptr);
  EXPECT_EQ(base::small_block_allocate(~std::size_t{0} - 4), nullptr);
  base::small_block_release(nullptr);
  void* fresh = base::small_block_resize(nullptr, 20);
  ASSERT_NE(fresh, nullptr);
  base::small_block_release(fresh);
}

// A container's array from the small blocks keeps its elements as it grows through the classes
// and past the largest, and goes back from another thread.
TEST(BlockCache, SmallBlockAllocatorKeepsAGrowingArray) {
  using Texts = std::vector<std::string, base::SmallBlockAllocator<std::string>>;
  auto texts = std::make_unique<Texts>();
  for (int i = 0; i < 300; ++i) {  // 300 strings are past kSmallBlockMost
    texts->push_back(std::string(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26)));
    texts->shrink_to_fit();
  }
  Texts copy = *texts;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(copy[static_cast<std::size_t>(i)], std::string(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26)));
  }
  std::thread([t = std::move(texts)]() mutable { t.reset(); }).join();
  copy.resize(3);
  copy.shrink_to_fit();
  EXPECT_EQ(copy.back(), "cc");
}

}  // namespace
