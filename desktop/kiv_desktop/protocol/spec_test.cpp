#include "kiv_desktop/protocol/spec.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"

namespace kiv_desktop::protocol::spec {
namespace {

// Empties the process-wide cache before and after a case.
struct SpecCacheTest : ::testing::Test {
  SpecCacheTest() { base::block_on(clear_index_cache()); }
  ~SpecCacheTest() override { base::block_on(clear_index_cache()); }
};

TEST_F(SpecCacheTest, ClearEmptiesTheCacheAndFailedFillsGoStale) {
  IndexCache& cache = INDEX_CACHE();
  const base::Instant t0{};
  EXPECT_TRUE(cache.stale(t0));
  {
    auto guard = base::block_on(cache.mutex.lock());
    cache.indexes.emplace();
    cache.indexes->push_back(SpecIndexMeta{{*base::Url::parse("https://a.test"), AuthType::Plain}, {{"ls"}, {}}});
    cache.filled_at = t0;
  }
  EXPECT_FALSE(cache.stale(t0 + std::chrono::hours(24)));  // successes never expire
  {
    auto guard = base::block_on(cache.mutex.lock());
    cache.indexes->push_back(std::unexpected(base::Error("down")));
  }
  EXPECT_FALSE(cache.stale(t0 + FAILED_INDEX_TTL - std::chrono::seconds(1)));
  EXPECT_TRUE(cache.stale(t0 + FAILED_INDEX_TTL));
  base::block_on(clear_index_cache());
  EXPECT_FALSE(cache.indexes.has_value());
}

}  // namespace
}  // namespace kiv_desktop::protocol::spec
