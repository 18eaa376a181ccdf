/*
 * Checks the event model by comparing names, order, texts and debug output with literal values,
 * and checks the sink by installing emitters and sending through them. The model cases share no
 * state and can run in any order. The emitter cell cannot be emptied once set, so the cases that
 * touch it either require a process of their own or do their installing inside a death test's
 * child. CountingEmitter and OtherEmitter stand in for real sinks and also serve as right and
 * wrong targets for the downcast.
 */
#include "kiv_telemetry_core/lib.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "test_support/child.hpp"

namespace kiv_telemetry_core {
namespace {

using ET = EventType;

TEST(EventModel, KindOrderAndNames) {
  // A row's position is the expected variant index, so rows have to follow the order of the Kind
  // variant.
  const std::vector<std::pair<EventType, std::string_view>> table = {
      {ET::UserLoggedIn{}, "UserLoggedIn"},
      {ET::RefreshCredentials{}, "RefreshCredentials"},
      {ET::CompletionInserted{}, "CompletionInserted"},
      {ET::InlineShellCompletionActioned{}, "InlineShellCompletionActioned"},
      {ET::TranslationActioned{}, "TranslationActioned"},
      {ET::CliSubcommandExecuted{}, "CliSubcommandExecuted"},
      {ET::DoctorCheckFailed{}, "DoctorCheckFailed"},
      {ET::DashboardPageViewed{}, "DashboardPageViewed"},
      {ET::MenuBarActioned{}, "MenuBarActioned"},
      {ET::KivUserMigrated{}, "KivUserMigrated"},
      {ET::ChatStart{}, "ChatStart"},
      {ET::ChatEnd{}, "ChatEnd"},
      {ET::ChatAddedMessage{}, "ChatAddedMessage"},
      {ET::MigrateClientId{}, "MigrateClientId"},
      {ET::ToolUseSuggested{}, "ToolUseSuggested"},
      {ET::McpServerInit{}, "McpServerInit"},
      {ET::DidSelectProfile{}, "DidSelectProfile"},
      {ET::ProfileState{}, "ProfileState"},
  };
  // The loop below sees only the rows that exist; this is what fails when a kind is added without
  // a row.
  ASSERT_EQ(table.size(), EventType::KIND_COUNT);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].first.index(), i) << table[i].second;
    EXPECT_EQ(table[i].first.kind_name(), table[i].second);
  }
  // Emptiness selects the debug printer's branch that writes the bare name without braces.
  static_assert(std::is_empty_v<ET::UserLoggedIn> && std::is_empty_v<ET::KivUserMigrated>);
}

TEST(EventModel, NewHasTimeAndNoStartUrl) {
  const auto before = std::chrono::system_clock::now();
  // Covers one kind without fields and one with. `ty` is copied into new_, so it can still be
  // compared afterwards.
  for (EventType ty : {EventType(ET::UserLoggedIn{}), EventType(ET::ChatStart{"c"})}) {
    auto e = Event::new_(ty);
    ASSERT_TRUE(e.created_time.has_value());
    EXPECT_GE(*e.created_time, before);
    EXPECT_LE(*e.created_time, std::chrono::system_clock::now());
    EXPECT_FALSE(e.credential_start_url.has_value());
    EXPECT_EQ(e.ty, ty);
  }
}

TEST(EventModel, EnumerationTexts) {
  struct Row {
    SuggestionState s;
    std::string_view upper, name;
    bool accepted;
  };
  for (auto [s, upper, n, accepted] : {Row{SuggestionState::Accept, "ACCEPT", "Accept", true},
                                       Row{SuggestionState::Discard, "DISCARD", "Discard", false},
                                       Row{SuggestionState::Empty, "EMPTY", "Empty", false},
                                       Row{SuggestionState::Reject, "REJECT", "Reject", false}}) {
    EXPECT_EQ(as_str(s), upper);
    EXPECT_EQ(is_accepted(s), accepted) << upper;
    // The debug form is the mixed-case name, not the upper-case text that as_str gives.
    EXPECT_EQ(base::debug_string(s), n);
  }
  EXPECT_EQ(to_string(TelemetryResult::Succeeded), "Succeeded");
  EXPECT_EQ(to_string(TelemetryResult::Failed), "Failed");
  EXPECT_EQ(to_string(TelemetryResult::Cancelled), "Cancelled");
  EXPECT_EQ(to_string(TaviProfileSwitchIntent::User), "User");
  EXPECT_EQ(to_string(TaviProfileSwitchIntent::Auth), "Auth");
  EXPECT_EQ(to_string(TaviProfileSwitchIntent::Update), "Update");
  EXPECT_EQ(to_string(TaviProfileSwitchIntent::Reload), "Reload");
  EXPECT_EQ(base::debug_string(TaviProfileSwitchIntent::Reload), "Reload");
}

TEST(EventModel, DebugForm) {
  EXPECT_EQ(base::debug_string(EventType(ET::UserLoggedIn{})), "UserLoggedIn");
  EXPECT_EQ(base::debug_string(EventType(ET::RefreshCredentials{"r1", TelemetryResult::Failed, std::nullopt, "PKCE"})),
            R"(RefreshCredentials { request_id: "r1", result: Failed, reason: None, oauth_flow: "PKCE" })");
  // A fixed time, unlike the one new_ takes from the clock, makes the text predictable. The sum is
  // in nanoseconds, so this compiles only where system_clock ticks that finely.
  Event e{std::chrono::system_clock::time_point(std::chrono::seconds(3) + std::chrono::nanoseconds(5)), "https://s",
          ET::MenuBarActioned{"quit"}};
  EXPECT_EQ(base::debug_string(e),
            R"(Event { created_time: Some(SystemTime { tv_sec: 3, tv_nsec: 5 }), credential_start_url: Some("https://s"), )"
            R"(ty: MenuBarActioned { menu_bar_item: Some("quit") } })");
}

TEST(EventModel, DurationFromNanos) {
  EXPECT_EQ(Duration::from_nanos(std::chrono::nanoseconds(2'000'000'007)), (Duration{2, 7}));
  // A negative span becomes zero instead of wrapping to a huge unsigned value.
  EXPECT_EQ(Duration::from_nanos(std::chrono::nanoseconds(-1)), (Duration{0, 0}));
}

// Counts its sends; thread-safe.
class CountingEmitter final : public TelemetryEmitter {
 public:
  // The counter is shared because the emitter itself is moved away into the global cell; the test
  // keeps its own handle to read the total.
  explicit CountingEmitter(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  base::awaitable<void> send(Event) const override {
    // Relaxed order is enough: only the total matters, and joining the threads makes every
    // increment visible to the final load.
    count_->fetch_add(1, std::memory_order_relaxed);
    co_return;
  }
  AnyRef as_any() const override { return AnyRef::of(*this); }
  // Read through the downcast pointer to show that it leads to a real CountingEmitter.
  int id = 7;

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

class OtherEmitter final : public TelemetryEmitter {
 public:
  base::awaitable<void> send(Event) const override { co_return; }
  AnyRef as_any() const override { return AnyRef::of(*this); }
};

// The emitter cell is set once per process: these cases each run in a process of their own.

TEST(Emitter, SendBeforeInstallIsSilent) {
  REQUIRE_OWN_PROCESS();
  base::log::ScopedCapture logs;
  // Precondition of the case: with an emitter installed, the send below would not take the
  // dropping path.
  ASSERT_EQ(EMITTER(), nullptr);
  base::block_on(send_event(Event::new_(ET::UserLoggedIn{})));
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(EMITTER(), nullptr);
}

TEST(Emitter, ConcurrentSendsReachTheEmitterOncePerEvent) {
  REQUIRE_OWN_PROCESS();
  auto count = std::make_shared<std::atomic<int>>(0);
  // The by-value overload moves this temporary to the heap, so the pointers obtained below outlive
  // the statement.
  init_global_telemetry_emitter(CountingEmitter(count));
  ASSERT_NE(EMITTER(), nullptr);
  const auto* typed = EMITTER()->as_any().downcast<CountingEmitter>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->id, 7);
  // The downcast compares exact type ids, so another emitter type yields null even though both
  // share a base.
  EXPECT_EQ(EMITTER()->as_any().downcast<OtherEmitter>(), nullptr);

  // Being constexpr, per_thread can be read in the lambdas without a capture. The expected total
  // is 8 * 10'000 = 80'000 sends.
  constexpr int threads = 8, per_thread = 10'000;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([] {
      base::block_on([]() -> base::awaitable<void> {
        for (int i = 0; i < per_thread; ++i) {
          // Named first: g++ 12 destroys temporaries inside a co_await expression twice.
          auto sending = send_event(Event::new_(ET::ChatStart{"c"}));
          co_await std::move(sending);
        }
      }());
    });
  }
  // All senders must finish before the count is read; otherwise the total could still be growing.
  for (auto& t : senders) t.join();
  EXPECT_EQ(count->load(), threads * per_thread);
}

TEST(EmitterDeathTest, SecondInstallEndsTheProcess) {
  // In this style the child runs the test binary afresh instead of continuing from a fork. The
  // null check in the statement installs a first emitter only if there is none, so the last call
  // is a repeated install either way.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto count = std::make_shared<std::atomic<int>>(0);
        if (EMITTER() == nullptr) init_global_telemetry_emitter(CountingEmitter(count));
        init_global_telemetry_emitter(OtherEmitter());
      },
      "(^|\n)The global telemetry emitter can only be initialized once\n");
}

}  // namespace
}  // namespace kiv_telemetry_core
