#include "base/ring_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Counts the values alive, so a value lost or destroyed twice shows.
struct Counted {
  static inline int live = 0;
  explicit Counted(int v) : value(std::to_string(v)) { ++live; }
  Counted(Counted&& o) noexcept : value(std::move(o.value)) { ++live; }
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --live; }
  std::string value;
};

// Pushes and pops in random runs against a deque: the queue wraps around its block, grows
// while wrapped, empties and gives its block back, and every value comes out once, in order.
TEST(RingQueue, KeepsOrderAcrossWrapsGrowthAndEmptying) {
  Counted::live = 0;
  {
    base::RingQueue<Counted> q;
    std::deque<int> model;
    std::mt19937 rng(7);
    int next = 0;
    for (int round = 0; round < 400; ++round) {
      const int pushes = static_cast<int>(rng() % 24);
      const int pops = static_cast<int>(rng() % 24);
      for (int i = 0; i < pushes; ++i) {
        q.push_back(Counted(next));
        model.push_back(next++);
      }
      ASSERT_EQ(q.size(), model.size());
      for (std::size_t i = 0; i < model.size(); i += 5) ASSERT_EQ(q[i].value, std::to_string(model[i]));
      for (int i = 0; i < pops && !model.empty(); ++i) {
        ASSERT_EQ(q.front().value, std::to_string(model.front()));
        q.pop_front();
        model.pop_front();
      }
      ASSERT_EQ(q.empty(), model.empty());
      ASSERT_EQ(Counted::live, static_cast<int>(model.size()));
      // Emptied after a burst, the block goes back; a small one is kept for the next values.
      if (model.empty()) {
        ASSERT_LE(q.capacity(), 8u);
      }
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(RingQueue, MoveSwapClearAndDestructionDestroyEveryValue) {
  Counted::live = 0;
  {
    base::RingQueue<Counted> a;
    for (int i = 0; i < 5; ++i) a.emplace_back(i);
    a.pop_front();
    a.pop_front();
    for (int i = 5; i < 9; ++i) a.emplace_back(i);  // wrapped: 2..8 over a block of 8
    base::RingQueue<Counted> b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(b.front().value, "2");
    base::RingQueue<Counted> c;
    c.emplace_back(100);
    c.swap(b);
    EXPECT_EQ(c.size(), 7u);
    EXPECT_EQ(b.front().value, "100");
    b = std::move(c);
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(b[6].value, "8");
    EXPECT_EQ(Counted::live, 7);
    b.clear();
    EXPECT_EQ(Counted::live, 0);
    b.emplace_back(1);
    a.emplace_back(2);
  }
  EXPECT_EQ(Counted::live, 0);
}

// A value whose move may throw is copied when the block grows; a copy that throws leaves the
// queue as it was.
struct CopiedOnGrowth {
  static inline int copies_left = 1000;
  explicit CopiedOnGrowth(int v) : value(v) {}
  CopiedOnGrowth(const CopiedOnGrowth& o) : value(o.value) {
    if (copies_left-- == 0) throw std::runtime_error("copy failed");
  }
  CopiedOnGrowth(CopiedOnGrowth&& o) : value(o.value) { o.value = -1; }  // may throw
  int value;
};

TEST(RingQueue, AGrowthThatThrowsLeavesTheQueueAsItWas) {
  base::RingQueue<CopiedOnGrowth> q;
  for (int i = 0; i < 4; ++i) q.emplace_back(i);
  CopiedOnGrowth::copies_left = 2;
  EXPECT_THROW(q.emplace_back(4), std::runtime_error);
  ASSERT_EQ(q.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q[static_cast<std::size_t>(i)].value, i);
  CopiedOnGrowth::copies_left = 1000;
  q.emplace_back(4);
  ASSERT_EQ(q.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q[static_cast<std::size_t>(i)].value, i);
}

}  // namespace
