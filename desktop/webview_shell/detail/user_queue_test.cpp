#include "webview_shell/detail/user_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace webview_shell::detail {
namespace {

// An event is its name; a keyed push is written "key=name", a plain one "name".
struct Step {
  std::string key;
  std::string name;
};

std::vector<std::string> drain(UserQueue<std::string>& q) {
  std::vector<std::string> out;
  while (auto e = q.try_pop()) out.push_back(*e);
  return out;
}

void push(UserQueue<std::string>& q, const Step& s) {
  auto r = s.key.empty() ? q.push(s.name) : q.push_latest(s.key, s.name);
  ASSERT_TRUE(r);
}

TEST(UserQueue, AKeyedEventDropsTheWaitingOneOfItsKeyAndQueuesAtTheEnd) {
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> taken;
  } cases[] = {
      {{{"", "a"}, {"", "b"}, {"", "c"}}, {"a", "b", "c"}},  // plain events are all kept, in order
      {{{"v", "show"}, {"v", "hide"}, {"v", "show2"}}, {"show2"}},
      {{{"v", "show"}, {"", "place"}, {"v", "hide"}}, {"place", "hide"}},
      {{{"b/1", "ls"}, {"b/2", "cd"}, {"b/1", "ls -l"}}, {"cd", "ls -l"}},  // keys apart
      {{{"b", "x"}, {"v", "show"}, {"", "prompt"}, {"b", "y"}, {"v", "hide"}, {"b", "z"}},
       {"prompt", "hide", "z"}},
  };
  for (const auto& c : cases) {
    UserQueue<std::string> q([] {});
    for (const auto& s : c.steps) push(q, s);
    EXPECT_EQ(q.size(), c.taken.size());
    EXPECT_EQ(drain(q), c.taken);
    EXPECT_TRUE(q.empty());
  }
}

TEST(UserQueue, AnEventTakenIsNotReplacedByTheNextOfItsKey) {
  UserQueue<std::string> q([] {});
  push(q, {"v", "show"});
  EXPECT_EQ(q.try_pop(), "show");
  push(q, {"v", "hide"});
  push(q, {"", "plain"});
  EXPECT_EQ(drain(q), (std::vector<std::string>{"hide", "plain"}));
}

// A taker that stalls while keyed events flood in: one of each key waits, the plain events all
// do, and the order survives the queue tidying up behind the dropped ones.
TEST(UserQueue, AFloodWhileTheTakerStallsKeepsOneOfEachKey) {
  UserQueue<std::string> q([] {});
  std::vector<std::string> plain;
  for (int i = 0; i < 10'000; ++i) {
    push(q, {"buffer", "text " + std::to_string(i)});
    push(q, {"visibility", i % 2 == 0 ? "show" : "hide"});
    if (i % 1000 == 0) {
      plain.push_back("prompt " + std::to_string(i));
      push(q, {"", plain.back()});
    }
    if (i == 5000) {
      EXPECT_EQ(q.try_pop(), "prompt 0");
    }
  }
  plain.erase(plain.begin());
  plain.push_back("text 9999");
  plain.push_back("hide");
  EXPECT_EQ(drain(q), plain);
}

// A key whose event was taken keeps its entry for the next event of it, and entries with
// nothing queued are swept out, so many keys used once do not pile up; a key whose event stays
// queued across the sweeps keeps dropping its older event.
TEST(UserQueue, KeysOfTakenEventsAreReusedAndSweptOut) {
  UserQueue<std::string> q([] {});
  push(q, {"a", "1"});
  EXPECT_EQ(q.try_pop(), "1");
  push(q, {"a", "2"});
  push(q, {"a", "3"});
  EXPECT_EQ(drain(q), (std::vector<std::string>{"3"}));

  for (int i = 0; i < 1000; ++i) {
    push(q, {"session/" + std::to_string(i), "e" + std::to_string(i)});
    push(q, {"held", "h" + std::to_string(i)});
    ASSERT_EQ(q.try_pop(), "e" + std::to_string(i));
    ASSERT_EQ(q.size(), 1u);
    ASSERT_LE(q.keys(), 140u);
  }
  EXPECT_EQ(drain(q), (std::vector<std::string>{"h999"}));
}

TEST(UserQueue, WakesWhenAnEventReachesAnEmptyQueueOnly) {
  int wakes = 0;
  UserQueue<std::string> q([&] { ++wakes; });
  push(q, {"v", "show"});
  push(q, {"v", "hide"});  // the first still waits: the taker is awake already
  push(q, {"", "a"});
  EXPECT_EQ(wakes, 1);
  drain(q);
  push(q, {"v", "show"});
  EXPECT_EQ(wakes, 2);
}

TEST(UserQueue, AfterCloseSendsHandTheEventBack) {
  UserQueue<std::string> q([] {});
  push(q, {"v", "show"});
  q.close();
  EXPECT_TRUE(q.empty());
  auto plain = q.push("a");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().event, "a");
  auto keyed = q.push_latest("v", "hide");
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().event, "hide");
  EXPECT_EQ(keyed.error().message(), "event loop closed");
  EXPECT_FALSE(q.try_pop());
}

// Senders on several threads and a taker racing them: each sender's plain events all arrive in
// its order, and its keyed ones arrive in order too, the last one always.
TEST(UserQueue, ConcurrentSendersKeepTheirOrder) {
  UserQueue<std::string> q([] {});
  constexpr int kSenders = 4;
  constexpr int kEach = 5000;
  std::atomic<int> done = 0;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)q.push("p" + std::to_string(t) + " " + std::to_string(i));
        (void)q.push_latest("k" + std::to_string(t), "k" + std::to_string(t) + " " + std::to_string(i));
      }
      ++done;
    });
  }
  std::vector<int> next_plain(kSenders, 0);
  std::vector<int> last_keyed(kSenders, -1);
  auto take = [&](const std::string& e) {
    const int t = e[1] - '0';
    const int i = std::stoi(e.substr(3));
    if (e[0] == 'p') {
      EXPECT_EQ(i, next_plain[t]) << e;
      next_plain[t] = i + 1;
    } else {
      EXPECT_GT(i, last_keyed[t]) << e;
      last_keyed[t] = i;
    }
  };
  while (done < kSenders) {
    if (auto e = q.try_pop()) take(*e);
  }
  while (auto e = q.try_pop()) take(*e);
  for (auto& s : senders) s.join();
  for (int t = 0; t < kSenders; ++t) {
    EXPECT_EQ(next_plain[t], kEach);
    EXPECT_EQ(last_keyed[t], kEach - 1);
  }
}

}  // namespace
}  // namespace webview_shell::detail
