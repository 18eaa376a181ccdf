/*
 * Tests the capture slot, the metadata builder and their log records. Poison functions that bump a
 * local counter show when a connection is poisoned, and a scoped log capture shows what was
 * logged.
 */
#include "nxr_trelk_runtime_api/client/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client::connection;
constexpr std::string_view kTarget = "nxr_trelk_runtime_api::client::connection";

// Sets just the two values that the builder insists on, leaving both addresses empty.
ConnectionMetadata metadata(std::function<void()> poison) {
  return ConnectionMetadata::builder().proxied(false).poison_fn(std::move(poison)).build();
}

TEST(CaptureTrelkConnection, WithoutARetrieverLogsAndGivesNothing) {
  // Capturing from Debug up is needed to see the record of a missing retriever, which is logged at
  // that level.
  base::log::ScopedCapture capture(base::log::Level::Debug);
  CaptureTrelkConnection c;
  EXPECT_FALSE(c.get().has_value());
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Debug);
  EXPECT_EQ(records[0].target, kTarget);
  EXPECT_EQ(records[0].message, "no loader was set on the CaptureTrelkConnection");
  EXPECT_TRUE(records[0].fields.empty());
  EXPECT_EQ(base::debug_string(c), "CaptureTrelkConnection");
}

TEST(CaptureTrelkConnection, CopiesShareTheSlot) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  CaptureTrelkConnection first;
  // Copied before any retriever is installed, so what one copy sees later can come only from the
  // shared slot.
  CaptureTrelkConnection second = first;
  int poisoned = 0;
  auto released = std::make_shared<int>(0);
  first.set_connection_retriever([released] { return std::optional<ConnectionMetadata>(); });
  // After the reset below, the retriever's capture is the sole owner of the integer, so this weak
  // pointer expires exactly when the slot lets that retriever go.
  std::weak_ptr<int> first_retriever = released;
  released.reset();
  EXPECT_FALSE(second.get().has_value());  // a retriever for a request that never connected
  // An installed retriever that returns nothing is not logged, unlike a slot without one.
  EXPECT_TRUE(capture.records().empty());

  // Installs through the second copy and reads through the first, the reverse of the step above.
  second.set_connection_retriever([&poisoned] { return std::optional(metadata([&poisoned] { ++poisoned; })); });
  EXPECT_TRUE(first_retriever.expired());  // the first retriever was released
  std::optional<ConnectionMetadata> m = first.get();
  ASSERT_TRUE(m.has_value());
  m->poison();
  m->poison();
  // Poisoning is not limited to once: two calls run the function twice and write two Info records.
  EXPECT_EQ(poisoned, 2);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, base::log::Level::Info);
    EXPECT_EQ(r.target, kTarget);
    EXPECT_EQ(r.message, "Connection encountered an issue and should not be re-used. Marking it for closure");
    EXPECT_FALSE(r.field("see_for_more_info").empty());
  }
}

TEST(CaptureTrelkConnection, UsedFromManyThreads) {
  CaptureTrelkConnection shared;
  std::atomic<int> poisoned{0};
  shared.set_connection_retriever([&poisoned] { return std::optional(metadata([&poisoned] { ++poisoned; })); });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Each thread owns a copy of the capture but locks the same slot, so the 4 threads make 200
    // competing reads.
    threads.emplace_back([copy = shared] {
      for (int n = 0; n < 50; ++n) {
        if (auto m = copy.get()) (void)m->is_proxied();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Fetching metadata and reading its flag must never poison the connection.
  EXPECT_EQ(poisoned.load(), 0);
}

TEST(ConnectionMetadata, BuilderAndDebugText) {
  auto plain = metadata([] {});
  EXPECT_EQ(base::debug_string(plain), "TrelkConnection { is_proxied: false, remote_addr: None, local_addr: None }");
  auto full = ConnectionMetadata::builder()
                  .proxied(true)
                  .remote_addr(SocketAddr{"::1", 443})
                  .local_addr(SocketAddr{"127.0.0.1", 50000})
                  .poison_fn([] {})
                  .build();
  EXPECT_EQ(base::debug_string(full),
            "TrelkConnection { is_proxied: true, remote_addr: Some([::1]:443), local_addr: Some(127.0.0.1:50000) }");
}

TEST(ConnectionMetadataDeathTest, BuildNeedsTheFlagAndThePoisonFunction) {
  // Each case leaves out one required value, so each of the two panics is reached by itself.
  EXPECT_DEATH((void)ConnectionMetadata::builder().poison_fn([] {}).build(), "^is_proxied should be set for ConnectionMetadata\n");
  EXPECT_DEATH((void)ConnectionMetadata::builder().proxied(true).build(), "^poison_fn should be set for ConnectionMetadata\n");
}

}  // namespace
