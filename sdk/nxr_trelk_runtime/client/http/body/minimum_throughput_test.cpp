/*
 * Checks the throughput bookkeeping and the bodies that use it, from the plain value types up to
 * whole streams on a manual clock. The first tests feed events into the log types at chosen times
 * and compare the reports and the download and upload verdicts. The download tests spawn a reader
 * on a guarded channel body, advance the clock in 100 ms steps and wait for the reader's flags
 * before they look at its results. The upload tests read through a recording body and query the
 * shared record directly, so time moves there through the arguments of report.
 */
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput {
namespace {

using namespace std::chrono_literals;
using throughput::BinCounts;
using throughput::BinLabel;
using throughput::LogBuffer;

// Every log test counts from this fixed instant, so the slot boundaries fall at the same places on
// each run. The minimum of 1 B/s over a one-second window means a single byte per window is just
// enough.
const SystemTime kT0 = SystemTime(std::chrono::seconds(1'700'000'000));
const Throughput kMinimum = Throughput::new_bytes_per_second(1);

// ---- Throughput and the logs ----------------------------------------------------------------

TEST(Throughput, DisplayRoundsToThreeDecimals) {
  struct Case {
    std::uint64_t bytes;
    Duration per;
    std::string text;
  };
  // The text is rounded, not cut: 2 bytes in 3 s is 0.6667 and prints as 0.667, and trailing zeros
  // are dropped. A zero duration gives 0 B/s instead of a division by zero.
  for (const Case& c : std::vector<Case>{{1, 1s, "1 B/s"},
                                         {1, 800ms, "1.25 B/s"},
                                         {1, 3s, "0.333 B/s"},
                                         {2, 3s, "0.667 B/s"},
                                         {0, 1s, "0 B/s"},
                                         {5, 0s, "0 B/s"},
                                         {1500, 1s, "1500 B/s"}}) {
    EXPECT_EQ(Throughput(c.bytes, c.per).to_string(), c.text) << c.bytes << " / " << c.per.count();
  }
  EXPECT_EQ(Throughput(5, 0s).bytes_per_second(), 0.0);
  // The comparison is by rate and strict: 2 bytes in 2 s equals 1 byte in 1 s, so it is not below
  // the minimum.
  EXPECT_LT(Throughput(0, 1s), kMinimum);
  EXPECT_FALSE(Throughput(2, 2s) < kMinimum);
  EXPECT_EQ(base::debug_string(Throughput(1, 1s)), "Throughput { bytes_read: 1, per_time_elapsed: 1s }");
}

TEST(Throughput, ErrorTexts) {
  Error e = Error::throughput_below_minimum(kMinimum, Throughput(0, 1s));
  EXPECT_EQ(e.message(), "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  EXPECT_EQ(base::debug_string(e),
            "ThroughputBelowMinimum { expected: Throughput { bytes_read: 1, per_time_elapsed: 1s }, actual: "
            "Throughput { bytes_read: 0, per_time_elapsed: 1s } }");
}

TEST(LogBuffer, KeepsTheNewestTenAndMergesByStrength) {
  LogBuffer b;
  EXPECT_EQ(b.tail_mut(), nullptr);
  // Twelve pushes into ten places drop the bins with 0 and 1 bytes. The oldest left holds 2, the
  // newest 11, and 2 + 3 + ... + 11 is 65.
  for (std::uint64_t i = 0; i < 12; ++i) b.push({BinLabel::TransferredBytes, i});
  EXPECT_EQ(b.length(), 10u);
  EXPECT_EQ(b.entries()[0].bytes, 2u);
  EXPECT_EQ(b.tail_mut()->bytes, 11u);
  EXPECT_EQ(b.bytes_transferred(), 65u);

  // Merging keeps the stronger label whatever the order: Pending replaces NoPolling, bytes replace
  // Pending, and a later Pending cannot wipe out the 4 bytes already counted.
  throughput::Bin bin{BinLabel::NoPolling, 0};
  bin.merge({BinLabel::Pending, 0});
  EXPECT_EQ(bin.label, BinLabel::Pending);
  bin.merge({BinLabel::TransferredBytes, 4});
  bin.merge({BinLabel::Pending, 0});
  EXPECT_EQ(bin, (throughput::Bin{BinLabel::TransferredBytes, 4}));

  // The counts are listed as empty, no polling, pending, transferred. After fill_gaps the pushed
  // default bin counts as no polling, next to the one pending bin.
  LogBuffer gaps;
  gaps.push({});
  gaps.push({BinLabel::Pending, 0});
  gaps.fill_gaps();
  EXPECT_EQ(gaps.counts(), (BinCounts{8, 1, 1, 0}));  // unused entries count as empty
}

// Logs over one second (ten slots of 100 ms) with one event per slot, as a label string:
// 'p' pending, 'n' nothing (no poll), a digit that many bytes.
ThroughputReport report_of(std::string_view slots) {
  ThroughputLogs logs(1s, kT0);
  SystemTime t = kT0;
  // Time moves on for 'n' too although nothing is pushed, so the logs have to find that gap
  // themselves.
  for (char c : slots) {
    if (c == 'p') logs.push_pending(t);
    if (c >= '0' && c <= '9') logs.push_bytes_transferred(t, static_cast<std::uint64_t>(c - '0'));
    t += 100ms;
  }
  // After the loop t is one slot past the last event. Going back to the middle of that last slot
  // keeps the report from opening a further one: ten characters end at 1000 ms and the report is
  // taken at 950 ms.
  return logs.report(t - 100ms + 50ms);
}

TEST(ThroughputLogs, ReportsByMajorityOverTenSlots) {
  using R = ThroughputReport;
  struct Case {
    std::string_view slots;
    R report;
    bool download_violation;
    bool upload_violation;
  };
  // The two directions read the same report differently. Pending means the reader waits and the
  // peer is silent, which fails a download; no polling means nobody asks for data, which fails an
  // upload. One slot with bytes outranks nine others, and its rate is then compared with the
  // minimum.
  const std::vector<Case> cases = {
      {"ppppppppp", R::NotEnoughData{}, false, false},  // nine slots: never a verdict
      {"p", R::NotEnoughData{}, false, false},
      {"pppppppppp", R::Pending{}, true, false},
      {"nnnnnnnnnp", R::NoPolling{}, false, true},
      {"pnnnnnnnnn", R::NoPolling{}, false, true},
      {"pppppnnnnn", R::NoPolling{}, false, true},  // five of each: no polling wins
      {"ppppppnnnp", R::Pending{}, true, false},
      {"3nnnnnnnnn", R::Transferred{Throughput(3, 1s)}, false, false},
      {"1ppppppppp", R::Transferred{Throughput(1, 1s)}, false, false},  // equal rates pass
  };
  for (const Case& c : cases) {
    ThroughputReport r = report_of(c.slots);
    EXPECT_EQ(r, c.report) << c.slots << ": " << base::debug_string(r);
    EXPECT_EQ(DownloadReport::minimum_throughput_violated(r, kMinimum).has_value(), c.download_violation) << c.slots;
    EXPECT_EQ(UploadReport::minimum_throughput_violated(r, kMinimum).has_value(), c.upload_violation) << c.slots;
  }
  // A violation carries the observed rate for the error text; for a window of pending slots that
  // is zero.
  auto zero = DownloadReport::minimum_throughput_violated(report_of("pppppppppp"), kMinimum);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->to_string(), "0 B/s");
  EXPECT_EQ(base::debug_string(report_of("3nnnnnnnnn")),
            "Transferred(Throughput { bytes_read: 3, per_time_elapsed: 1s })");
}

TEST(ThroughputLogs, TimeMovesInSlotsAndACompleteStreamIsNeverJudged) {
  ThroughputLogs logs(1s, kT0);
  EXPECT_EQ(logs.resolution(), 100ms);
  logs.push_pending(kT0);
  // With 100 ms slots, 99 ms still belongs to the first one, so the bytes merge into the pending
  // bin instead of adding a second.
  logs.push_bytes_transferred(kT0 + 99ms, 7);  // same slot
  EXPECT_EQ(logs.buffer().length(), 1u);
  EXPECT_EQ(logs.buffer().entries()[0], (throughput::Bin{BinLabel::TransferredBytes, 7}));
  // A clock that went back lands in the newest slot.
  logs.push_pending(kT0 - 10s);
  EXPECT_EQ(logs.buffer().length(), 1u);
  // A pause of an hour leaves ten slots without polls, in a few steps.
  EXPECT_EQ(logs.report(kT0 + 3600s), ThroughputReport(ThroughputReport::NoPolling{}));
  // The report itself moved the window forward, so the slot that held the 7 bytes is gone from the
  // counts.
  EXPECT_EQ(logs.buffer().counts(), (BinCounts{0, 10, 0, 0}));
  logs.push_bytes_transferred(kT0 + 3600s + 10ms, 2);
  EXPECT_EQ(logs.buffer().counts(), (BinCounts{0, 9, 0, 1}));

  // Just the first call returns true. From then on the report is StreamComplete whether the time
  // asked for is hours ahead or back at the start, and it is not a violation.
  EXPECT_TRUE(logs.mark_complete());
  EXPECT_FALSE(logs.mark_complete());
  EXPECT_EQ(logs.report(kT0 + 7200s), ThroughputReport(ThroughputReport::StreamComplete{}));
  EXPECT_TRUE(DownloadReport::minimum_throughput_violated(logs.report(kT0), kMinimum) == std::nullopt);
}

// EXPECT_DEATH runs the constructor in a child process, so its abort does not end the test
// program; the text is matched against what the child wrote to stderr.
TEST(ThroughputLogsDeathTest, AZeroWindowIsABrokenInvariant) {
  EXPECT_DEATH(ThroughputLogs(0s, kT0), "zero time window");
}

TEST(Options, FromTheStalledStreamSettings) {
  // The 12 s become the grace period. The two flags do not show in the printed options, and
  // neither the minimum nor the check window is passed in here.
  auto o = options::MinimumThroughputBodyOptions::from(
      nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig(true, false, 12s));
  EXPECT_EQ(base::debug_string(o),
            "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, per_time_elapsed: 1s }, "
            "grace_period: 12s, check_window: 1s }");
}

// ---- The download body on a manual clock ------------------------------------------------------

class DownloadBody : public ::testing::Test {
 protected:
  testdata::ManualTime time;
  // Five seconds of grace on top of a one-second window: a stall that starts with the first read
  // fails about six seconds later.
  MinimumThroughputBodyOptions options{kMinimum, 5s, 1s};

  SdkBody guarded(SdkBody inner) {
    return SdkBody::from_body(
        std::make_unique<MinimumThroughputDownloadBody>(time.time_source, time.sleep_impl, std::move(inner), options));
  }
};

// A reader task: reads chunk after chunk, records what it got.
struct Reader {
  // The test thread polls these two while the task runs, hence the atomics. The plain strings
  // below may be read only after done was seen as true.
  std::atomic<int> chunks{0};
  std::atomic<bool> done{false};
  std::string error;
  std::string data;

  // The body is taken by value and lives in the coroutine frame, but r is a reference and must
  // outlive the task.
  static base::awaitable<void> run(SdkBody body, Reader& r) {
    for (;;) {
      auto chunk = co_await body.next();
      // Two layers to tell apart: an empty optional is the end of the stream, a present value
      // without content is an error.
      if (!chunk) break;
      if (!*chunk) {
        r.error = chunk->error().message();
        break;
      }
      r.data += std::string((*chunk)->view());
      ++r.chunks;
    }
    // Set last, after error and data are written, so a test that sees it also sees those.
    r.done = true;
  }
};

TEST_F(DownloadBody, APeerThatSendsNothingFailsAfterTheGracePeriod) {
  // Nothing is sent through tx and it is not closed, so the read stays pending throughout.
  auto [tx, inner] = testdata::channel_body();
  base::log::ScopedCapture logs(base::log::Level::Trace);
  Reader r;
  base::spawn(Reader::run(guarded(std::move(inner)), r));
  // One window (ten slots) to see the stall, then five seconds of grace.
  time.run_for(5800ms, 100ms, [&] { return r.done.load(); });
  // At 5.8 s the window has filled and the grace period has begun, but the limit near 6 s is not
  // reached; the next 300 ms cross it.
  EXPECT_FALSE(r.done);
  time.run_for(300ms, 100ms, [&] { return r.done.load(); });
  ASSERT_TRUE(test_support::wait_until([&] { return r.done.load(); }));
  EXPECT_EQ(r.error, "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  EXPECT_TRUE(logs.contains("sleep future triggered—triggering a wakeup"));
  EXPECT_TRUE(logs.contains("entering minimum throughput grace period"));
  EXPECT_TRUE(logs.contains("current throughput: 0 B/s is below minimum: 1 B/s"));
  for (const auto& rec : logs.records()) {
    if (rec.message == "entering minimum throughput grace period") {
      EXPECT_EQ(rec.target, "nxr_trelk_runtime::client::http::body::minimum_throughput::http_body_0_4");
      EXPECT_EQ(rec.level, base::log::Level::Debug);
    }
  }
}

TEST_F(DownloadBody, AByteEveryHalfSecondKeepsItAlive) {
  auto [tx, inner] = testdata::channel_body();
  Reader r;
  base::spawn(Reader::run(guarded(std::move(inner)), r));
  // Ten seconds is well past the six a stall would need, and each one-second window sees about two
  // bytes against a minimum of one.
  for (int i = 0; i < 20; ++i) {  // ten seconds
    time.run_for(500ms, 100ms, [] { return false; });
    ASSERT_TRUE(tx.send(std::string("x")));
    // Waiting for the chunk before the clock moves again makes the byte count at the time it was
    // sent.
    ASSERT_TRUE(test_support::wait_until([&] { return r.chunks.load() == i + 1; }));
  }
  tx.close();  // the end of the stream
  ASSERT_TRUE(test_support::wait_until([&] { return r.done.load(); }));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.data, std::string(20, 'x'));
}

TEST_F(DownloadBody, AReaderThatPausesIsNeverAStall) {
  auto [tx, inner] = testdata::channel_body();
  SdkBody body = guarded(std::move(inner));
  std::string data;
  // The 10 s pause alone is longer than window and grace period together, so counting it as a
  // stall would fail the next read.
  for (auto pause : {3s, 10s, 0s}) {
    ASSERT_TRUE(tx.send(std::string("x")));
    auto chunk = base::block_on(body.next());
    ASSERT_TRUE(chunk && *chunk) << (chunk ? chunk->error().message() : "end");
    data += std::string((*chunk)->view());
    // No read outstanding: time passes without any watchdog, the slots see no polls.
    EXPECT_EQ(time.clock->sleepers(), 0u);
    time.clock->advance(pause);
  }
  tx.close();
  EXPECT_FALSE(base::block_on(body.next()).has_value());
  EXPECT_EQ(data, "xxx");
}

TEST_F(DownloadBody, DataDuringTheGracePeriodEndsItAndAFreshStallGetsAFullOne) {
  auto [tx, inner] = testdata::channel_body();
  base::log::ScopedCapture logs(base::log::Level::Debug);
  Reader r;
  base::spawn(Reader::run(guarded(std::move(inner)), r));
  time.run_for(3s, 100ms, [] { return false; });  // two seconds into the grace period
  ASSERT_TRUE(logs.contains("entering minimum throughput grace period"));
  ASSERT_TRUE(tx.send(std::string("x")));
  ASSERT_TRUE(test_support::wait_until([&] { return r.chunks.load() == 1; }));
  EXPECT_TRUE(logs.contains("throughput recovered; exiting grace period"));
  // The old grace period would have ended three seconds from here.
  time.run_for(5s, 100ms, [&] { return r.done.load(); });
  // The byte arrived at 3 s and the clock is now at 8 s. The window needs until about 4 s to run
  // empty and the new grace period lasts five seconds more, so the failure falls near 9 s, inside
  // the next two seconds.
  EXPECT_FALSE(r.done);
  time.run_for(2s, 100ms, [&] { return r.done.load(); });
  ASSERT_TRUE(test_support::wait_until([&] { return r.done.load(); }));
  EXPECT_EQ(r.error, "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
}

TEST_F(DownloadBody, PassesBytesTrailersAndErrorsUnchanged) {
  auto [tx, inner] = testdata::channel_body();
  ASSERT_TRUE(tx.send(std::string("he")));
  ASSERT_TRUE(tx.send(std::string("llo")));
  ASSERT_TRUE(tx.send(nxr_trelk_types::body::HeaderFields{{"x-checksum", "abc"}}));
  tx.close();
  SdkBody body = guarded(std::move(inner));
  std::string data;
  // The loop ends on the empty optional; an error would still enter it and fail the assertion.
  // Trailers are asked for after the data has ended.
  while (auto chunk = base::block_on(body.next())) {
    ASSERT_TRUE(*chunk);
    data += std::string((*chunk)->view());
  }
  EXPECT_EQ(data, "hello");
  auto trailers = base::block_on(body.next_trailers());
  ASSERT_TRUE(trailers && *trailers);
  EXPECT_EQ((**trailers)[0].second, "abc");

  auto [etx, einner] = testdata::channel_body();
  ASSERT_TRUE(etx.send(testdata::Fail{"connection reset"}));
  SdkBody failing = guarded(std::move(einner));
  auto chunk = base::block_on(failing.next());
  // The inner error must come out with its own text, not turned into a throughput error.
  ASSERT_TRUE(chunk && !*chunk);
  EXPECT_EQ(chunk->error().message(), "connection reset");

  SdkBody memory = guarded(SdkBody("in memory"));
  auto whole = base::block_on(memory.next());
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->view(), "in memory");
}

// ---- The upload recorder ---------------------------------------------------------------------

TEST(UploadRecorder, PassesTheBytesAndMarksTheRecordCompleteAtTheEnd) {
  testdata::ManualTime time;
  UploadThroughput record(1s, time.time_source.now());
  // The lambda holds time and record by reference, so both must outlive the body and its clone.
  // The wrapped body has to stay retryable, as a plain wrapper around a stream could not be cloned
  // for another attempt.
  SdkBody body = SdkBody("abc").map_preserve_contents([&](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<ThroughputReadingBody>(time.time_source, record, std::move(inner)));
  });
  ASSERT_TRUE(body.is_retryable());
  auto copy = body.try_clone();
  for (SdkBody* b : {&body, &*copy}) {
    auto chunk = base::block_on(b->next());
    ASSERT_TRUE(chunk && *chunk);
    EXPECT_EQ((*chunk)->view(), "abc");
    EXPECT_FALSE(base::block_on(b->next()).has_value());
  }
  // Ten seconds without a poll would otherwise report NoPolling; the completed stream takes
  // precedence.
  EXPECT_EQ(record.report(time.time_source.now() + 10s), ThroughputReport(ThroughputReport::StreamComplete{}));
}

TEST(UploadRecorder, AnOutstandingReadCountsAsPendingAndNoReadAsNoPolling) {
  testdata::ManualTime time;
  SystemTime t0 = time.time_source.now();
  UploadThroughput record(1s, t0);
  auto [tx, inner] = testdata::channel_body();
  auto body = std::make_shared<SdkBody>(
      SdkBody::from_body(std::make_unique<ThroughputReadingBody>(time.time_source, record, std::move(inner))));
  std::atomic<bool> got{false};
  // The lambda has no captures on purpose: it is a temporary that is gone before the task
  // finishes, while parameters are kept in the coroutine frame.
  base::spawn([](std::shared_ptr<SdkBody> body, std::atomic<bool>& got) -> base::awaitable<void> {
    auto chunk = co_await body->next();
    got = chunk.has_value();
  }(body, got));
  // Waits until the spawned task has really polled once. Asking at t0 leaves the window where it
  // is, so the loop below starts from one pending slot.
  ASSERT_TRUE(test_support::wait_until([&] { return record.report(t0).is<ThroughputReport::NotEnoughData>() &&
                                                    base::debug_string(record).find("Pending") != std::string::npos; }));
  // The data source produces nothing while the connection waits for it: not a stall.
  for (int i = 1; i <= 10; ++i) record.report(t0 + i * 100ms);
  EXPECT_EQ(record.report(t0 + 1s), ThroughputReport(ThroughputReport::Pending{}));
  // The manual clock still stands at its start although the record was already asked about later
  // times. By t0 + 2.5 s the one-second window has passed the slot with this byte.
  ASSERT_TRUE(tx.send(std::string("z")));
  ASSERT_TRUE(test_support::wait_until([&] { return got.load(); }));
  // Now nobody reads: a second later only slots without polls remain.
  EXPECT_EQ(record.report(t0 + 2500ms), ThroughputReport(ThroughputReport::NoPolling{}));
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput
