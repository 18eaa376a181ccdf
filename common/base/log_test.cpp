/*
 * Checks the synchronous side of logging: what a captured event holds, how filters decide, and how
 * one event is laid out as a plain line. Events emitted through the macros reach sinks registered
 * process-wide, so each test that adds a sink by hand also removes it again, and a ScopedCapture
 * does the collecting elsewhere. The formatting test needs no sink, as it builds its spans and
 * event directly.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The macros below are not passed a target, yet the first test expects this string in the record
// and CountingFilter compares against it; the three must stay equal.
constexpr std::string_view log_target = "base::log_test";

TEST(Log, CapturesEventsWithFieldsAndSpans) {
  base::log::ScopedCapture capture;
  {
    // The inner block ends the entered span before the next event, which is why the second record
    // must have no spans.
    auto span = KIV_SPAN(Info, "conn", {{"id", 7}});
    auto entered = span.enter();
    KIV_INFO({{"path", std::string("/x")}, {"n", 3}}, "opened {}", "file");
  }
  KIV_DEBUG("outside");
  auto records = capture.records();
  // Asserted rather than expected, because the lines below index into the records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "opened file");
  EXPECT_EQ(records[0].target, "base::log_test");
  EXPECT_EQ(records[0].field("path"), "/x");
  // Field values are read back as text, so the integer 3 compares as "3".
  EXPECT_EQ(records[0].field("n"), "3");
  ASSERT_EQ(records[0].spans.size(), 1u);
  EXPECT_EQ(records[0].spans[0], "conn");
  EXPECT_TRUE(records[1].spans.empty());
}

// A filter that counts its calls: a cached call site must not consult it again.
class CountingFilter : public base::log::Filter {
 public:
  // Mutable because `enabled` is const and still has to count.
  mutable std::atomic<int> calls{0};
  bool enabled(std::string_view target, base::log::Level) const override {
    ++calls;
    return target != "base::log_test";
  }
  // Names the most verbose level, so that a bound taken from it does not rule out KIV_TRACE before
  // `enabled` is asked.
  std::optional<base::log::Level> max_level() const override { return base::log::Level::Trace; }
};

TEST(Log, CallsiteCacheAndFilterSwap) {
  auto sink = std::make_shared<base::log::CapturingSink>();
  auto filter = std::make_shared<CountingFilter>();
  auto id = base::log::add_sink(sink, filter);
  // One call site passed 100 times: the first pass asks the filter, which refuses this target, and
  // the other 99 must use the remembered answer.
  for (int i = 0; i < 100; ++i) KIV_TRACE("never {}", i);
  EXPECT_EQ(filter->calls.load(), 1);
  EXPECT_TRUE(sink->records().empty());

  // The old filter refuses this target at every level, so "warn kept" can arrive only if the new
  // one is in force.
  base::log::set_sink_filter(id, std::make_shared<base::log::LevelFilter>(base::log::Level::Warn));
  KIV_INFO("info dropped");
  KIV_WARN("warn kept");
  EXPECT_FALSE(sink->contains("info dropped"));
  EXPECT_TRUE(sink->contains("warn kept"));
  base::log::remove_sink(id);
}

TEST(Log, LevelNamesParse) {
  EXPECT_EQ(base::log::parse_level("WARN"), base::log::Level::Warn);
  EXPECT_EQ(base::log::parse_level("trace"), base::log::Level::Trace);
  EXPECT_FALSE(base::log::parse_level("verbose"));
  EXPECT_EQ(base::log::level_name(base::log::Level::Error), "ERROR");
}

// Four threads emit 2000 events each while another keeps adding and removing a sink. The capture
// must end with exactly 4 * 2000 = 8000 records, so no change of the sink list may lose or repeat
// an event.
TEST(Log, ConcurrentEmitAndReconfigure) {
  base::log::ScopedCapture capture;
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      auto id = base::log::add_sink(std::make_shared<base::log::CapturingSink>(),
                                    std::make_shared<base::log::LevelFilter>(base::log::Level::Error));
      base::log::remove_sink(id);
    }
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([] {
      for (int i = 0; i < 2000; ++i) KIV_INFO("event {}", i);
    });
  }
  for (auto& t : emitters) t.join();
  // Set only after the emitters are joined, so that sinks keep changing for as long as events are
  // emitted.
  stop = true;
  flipper.join();
  EXPECT_EQ(capture.records().size(), 8000u);
}

}  // namespace

namespace {

TEST(Log, SetSinkFiltersSwapsAllOrNothing) {
  using base::log::Level;
  auto a = std::make_shared<base::log::CapturingSink>();
  auto b = std::make_shared<base::log::CapturingSink>();
  // Both sinks start at Error, so the Info event below reaches them only if both filters were
  // swapped.
  auto id_a = base::log::add_sink(a, std::make_shared<base::log::LevelFilter>(Level::Error));
  auto id_b = base::log::add_sink(b, std::make_shared<base::log::LevelFilter>(Level::Error));
  auto info = std::make_shared<base::log::LevelFilter>(Level::Info);

  base::log::SinkId both[] = {id_a, id_b};
  EXPECT_TRUE(base::log::set_sink_filters(both, info));
  KIV_INFO("both see this");
  EXPECT_TRUE(a->contains("both see this"));
  EXPECT_TRUE(b->contains("both see this"));

  // An unknown id leaves every filter as it was.
  base::log::SinkId with_unknown[] = {id_a, 987654};
  // The known id stands first, so a swap that applied the ids one by one would already have
  // changed `a` before it met the unknown one; "still both" would then be missing.
  EXPECT_FALSE(base::log::set_sink_filters(with_unknown, std::make_shared<base::log::LevelFilter>(std::nullopt)));
  KIV_INFO("still both");
  EXPECT_TRUE(a->contains("still both"));

  base::log::remove_sink(id_a);
  base::log::remove_sink(id_b);
  // A removed id counts as unknown, so the call reports false.
  EXPECT_FALSE(base::log::set_sink_filter(id_a, info));
}

TEST(Log, FormatPlainLine) {
  using namespace std::chrono;
  auto outer = std::make_shared<const base::log::SpanData>(
      base::log::SpanData{"conn", "t", base::log::Level::Info, {{"id", 7}}, nullptr});
  // Points to `outer` as its parent; the line prints the chain from the outermost span inwards.
  // Having no fields, it appears as "req:" without braces.
  base::log::SpanData inner{"req", "t", base::log::Level::Info, {}, outer};
  std::vector<base::log::Field> fields{{"n", 3}, {"path", std::string("/x")}};
  // 5 March 2024 07:08:09.000042 UTC
  auto time = system_clock::time_point(seconds(1709622489) + microseconds(42));
  base::log::Event ev{base::log::Level::Warn, "kiv_x::module", "hello", fields, &inner, nullptr, 0, time};
  // The 42 microseconds are padded to six digits, and the event's own fields follow the message in
  // the order given, not inside braces as a span's are.
  EXPECT_EQ(base::log::format_plain(ev),
            "2024-03-05T07:08:09.000042Z  WARN conn{id=7}: req: kiv_x::module: hello n=3 path=/x\n");
}

}  // namespace
