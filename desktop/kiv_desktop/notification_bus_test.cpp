// The notification bus: per-key channels made by subscription, capacity and lag, no replay,
// and the typed reads of a notification.

#include "kiv_desktop/notification_bus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kiv_desktop::notification_bus {
namespace {

using Kind = base::broadcast::TryRecvError::Kind;

// What the receiver holds now: "New(1)", ..., "Lagged(n)", ending at the first Empty.
template <class T>
std::vector<std::string> take_all(base::broadcast::Receiver<T>& rx) {
  std::vector<std::string> out;
  // A lag report does not end the loop: the receiver has then moved on to the oldest message kept,
  // and the next reads return those. Any other error ends it, so the function never waits.
  for (;;) {
    auto r = rx.try_recv();
    if (r) {
      out.push_back(base::debug_string(*r));
    } else if (r.error().kind() == Kind::Lagged) {
      out.push_back("Lagged(" + std::to_string(r.error().lagged_by()) + ")");
    } else {
      return out;
    }
  }
}

TEST(NotificationBus, AReceiverThatFellBehindIsToldHowManyItLostAndGoesOnWithTheOldestKept) {
  struct Case {
    int sends;
    uint64_t lost;
  };
  // 8 and 9 sit on both sides of the capacity. With 20 sends the first 12 are gone, so the
  // receiver gets Lagged(12) and then New(13) to New(20).
  for (Case c : {Case{8, 0}, Case{9, 1}, Case{20, 12}}) {
    NotificationBus bus;
    auto rx = bus.subscribe_settings("autocomplete.disable");
    for (int i = 1; i <= c.sends; ++i) bus.send_settings_new("autocomplete.disable", i);
    std::vector<std::string> expected;
    if (c.lost > 0) expected.push_back("Lagged(" + std::to_string(c.lost) + ")");
    for (int i = static_cast<int>(c.lost) + 1; i <= c.sends; ++i) expected.push_back("New(" + std::to_string(i) + ")");
    EXPECT_EQ(take_all(rx), expected) << c.sends << " sends";
  }
}

TEST(NotificationBus, ASendToAKeyNobodySubscribedToDoesNothingAndIsNeverReplayed) {
  NotificationBus bus;
  // Sent before anyone subscribes. It must neither create the channel nor reach the subscriber
  // that comes next.
  bus.send_settings_changed("app.theme", "dark", "light");
  EXPECT_FALSE(bus.has_channel("app.theme"));
  auto late = bus.subscribe_settings("app.theme");
  EXPECT_TRUE(bus.has_channel("app.theme"));
  EXPECT_TRUE(take_all(late).empty());

  // Sent to a subscribed key, then a later subscriber: it sees only what follows.
  bus.send_settings_remove("app.theme", "light");
  auto later = bus.subscribe_settings("app.theme");
  bus.send_settings_new("app.theme", "dark");
  // The earlier receiver holds both messages, the later one only what was sent after it joined,
  // although they share a channel.
  EXPECT_EQ(take_all(late), (std::vector<std::string>{"Remove(\"light\")", "New(\"dark\")"}));
  EXPECT_EQ(take_all(later), (std::vector<std::string>{"New(\"dark\")"}));
  // Other keys are untouched.
  auto other = bus.subscribe_settings("app.theme.x");
  // The other key merely begins with this one. Keys are matched whole, so nothing arrives there.
  bus.send_settings_new("app.theme", "x");
  EXPECT_TRUE(take_all(other).empty());
}

TEST(NotificationBus, EverySubscriberGetsItsOwnCopy) {
  NotificationBus bus;
  auto a = bus.subscribe_settings("k");
  auto b = bus.subscribe_settings("k");
  kiv_settings::Json old_value = {{"nested", {1, 2}}};
  bus.send_settings_changed("k", old_value, nullptr);
  auto ra = a.try_recv();
  auto rb = b.try_recv();
  ASSERT_TRUE(ra && rb);
  auto& changed = std::get<JsonNotification::Changed>(ra->value);
  // Changes the first receiver's copy in place. Neither the second receiver's notification nor the
  // sender's own value may show the added 3.
  changed.old_value["nested"].push_back(3);
  EXPECT_EQ(base::debug_string(*rb), "Changed({\"nested\":[1,2]}, null)");
  EXPECT_EQ(old_value, kiv_settings::Json({{"nested", {1, 2}}}));
}

TEST(NotificationBus, ConcurrentFirstSubscriptionsShareOneChannel) {
  NotificationBus bus;
  std::vector<base::broadcast::Receiver<JsonNotification>> receivers;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto rx = bus.subscribe_settings("shared.key");
      // The lock guards only the vector. The subscription above is made outside it, so that the
      // threads can really race to create the channel.
      std::lock_guard lock(m);
      receivers.push_back(std::move(rx));
    });
  }
  for (auto& t : threads) t.join();
  // A single send must reach all eight receivers. Had two threads each made a channel, those
  // holding the one that was not kept would get nothing.
  bus.send_settings_new("shared.key", true);
  for (auto& rx : receivers) EXPECT_EQ(take_all(rx), std::vector<std::string>{"New(true)"});
}

TEST(NotificationBus, TheCookieChannelHasNoReplayAndTheSameCapacity) {
  NotificationBus bus;
  bus.send_cardo();  // nobody listens: lost
  auto rx = bus.subscribe_cardo();
  EXPECT_TRUE(take_all(rx).empty());
  for (int i = 0; i < 20; ++i) bus.send_cardo();
  auto got = take_all(rx);
  // One lag report plus the 8 messages still held: 20 sends less 8 kept makes 12 lost.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "Lagged(12)");
  EXPECT_EQ(got[1], "()");
}

TEST(JsonNotification, TypedReadsTakeOnlyTheNewValueOfItsOwnType) {
  using J = kiv_settings::Json;
  using N = JsonNotification;
  struct Case {
    N notification;
    std::optional<bool> as_bool;
    std::optional<std::string> as_string;
  };
  std::vector<Case> cases;
  // The old value is a boolean and the new one a string, so only the string read succeeds. The
  // text "true" is not turned into a boolean.
  cases.push_back({N::Changed{true, "true"}, std::nullopt, "true"});
  cases.push_back({N::New{false}, false, std::nullopt});
  // A removal has no new value, so neither read returns the old one even though its type would
  // fit.
  cases.push_back({N::Remove{true}, std::nullopt, std::nullopt});
  cases.push_back({N::Remove{"text"}, std::nullopt, std::nullopt});
  cases.push_back({N::New{5}, std::nullopt, std::nullopt});
  // 1 is tested besides 5 because it is the number most easily taken for true.
  cases.push_back({N::New{1}, std::nullopt, std::nullopt});
  cases.push_back({N::New{J(nullptr)}, std::nullopt, std::nullopt});
  cases.push_back({N::Changed{J(nullptr), "dark"}, std::nullopt, "dark"});
  cases.push_back({N::Changed{"x", true}, true, std::nullopt});
  for (auto& c : cases) {
    // Taken before the reads, as as_string may move the text out and leave nothing to print.
    std::string label = base::debug_string(c.notification);
    // Each typed read consumes its notification, so the first one gets a copy and the second the
    // original.
    N copy = c.notification;
    EXPECT_EQ(std::move(copy).as_bool(), c.as_bool) << label;
    EXPECT_EQ(std::move(c.notification).as_string(), c.as_string) << label;
  }
}

TEST(NotificationBus, TheProcessWideBusIsOne) {
  // Compares the addresses of the buses, not just equal contents: both calls must give the same
  // object.
  EXPECT_EQ(NOTIFICATION_BUS().get(), NOTIFICATION_BUS().get());
  EXPECT_NE(NOTIFICATION_BUS(), nullptr);
}

}  // namespace
}  // namespace kiv_desktop::notification_bus
