/*
 * Runs LineWriter against an in-memory output whose write can be made to block, which puts the
 * writer's thread in a known state before each check. The test and that thread share a Recorder:
 * the test sets or clears the stall and reads the bytes, while the thread appends to them. The
 * cases cover a full queue, held lines, and destruction both with a working output and with a
 * stuck one.
 */
#include "kiv_log/writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "test_support/wait.hpp"

namespace {

using kiv_log::LineWriter;

// An output that records what it gets and can be made to stall inside `write`.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::string bytes;
  bool stalled = false;
  bool inside = false;

  void stall() {
    std::lock_guard lock(mutex);
    stalled = true;
  }
  void resume() {
    std::lock_guard lock(mutex);
    stalled = false;
    cv.notify_all();
  }
  bool is_inside() {
    std::lock_guard lock(mutex);
    return inside;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

// Shares ownership of the recorder, because a thread the writer has detached can still be inside
// write after the writer is gone.
class RecordingOutput final : public kiv_log::Output {
 public:
  explicit RecordingOutput(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}
  void write(std::string_view b) override {
    std::unique_lock lock(r_->mutex);
    r_->inside = true;
    // Waiting releases the mutex, so is_inside, text and resume still work while the thread is
    // stalled here.
    r_->cv.wait(lock, [&] { return !r_->stalled; });
    r_->bytes += b;
    r_->inside = false;
  }

 private:
  std::shared_ptr<Recorder> r_;
};

size_t count_lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(LineWriter, StalledOutputDropsNewLinesInsteadOfBlocking) {
  auto rec = std::make_shared<Recorder>();
  // Must come before the first push, or the thread could finish the write and is_inside might
  // never be seen as true.
  rec->stall();
  LineWriter writer("test-writer", std::make_unique<RecordingOutput>(rec));
  ASSERT_TRUE(writer.push("first\n"));
  // Once the thread is inside write, "first" has left the queue. Otherwise it would take one place
  // and the last push of the loop below would fail.
  ASSERT_TRUE(test_support::wait_until([&] { return rec->is_inside(); }));

  // The thread is stuck in the output; the queue takes exactly its capacity, then drops.
  for (size_t i = 0; i < kiv_log::LOG_QUEUE_LINES; ++i) {
    ASSERT_TRUE(writer.push(fmt::format("line {}\n", i)));
  }
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(writer.push("dropped\n"));
  EXPECT_EQ(writer.dropped(), 5u);

  rec->resume();
  writer.flush();
  std::string out = rec->text();
  EXPECT_EQ(count_lines(out), 1 + kiv_log::LOG_QUEUE_LINES);
  EXPECT_TRUE(out.starts_with("first\nline 0\n"));
  EXPECT_TRUE(out.ends_with(fmt::format("line {}\n", kiv_log::LOG_QUEUE_LINES - 1)));
  EXPECT_EQ(out.find("dropped"), std::string::npos);
}

TEST(LineWriter, HeldLinesGoToTheReplacementOnRelease) {
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  LineWriter writer("test-writer", std::make_unique<RecordingOutput>(first), 10, /*held=*/true);
  writer.push("a\n");
  writer.push("b\n");
  writer.flush();  // returns at once while held
  EXPECT_EQ(first->text(), "");
  // The thread switches outputs before it takes the batch, so lines queued before the release also
  // go to the second output.
  writer.release(std::make_unique<RecordingOutput>(second));
  writer.push("c\n");
  writer.flush();
  EXPECT_EQ(second->text(), "a\nb\nc\n");
  EXPECT_EQ(first->text(), "");
}

TEST(LineWriter, EndWritesQueuedLinesEvenWhenHeld) {
  auto rec = std::make_shared<Recorder>();
  {
    LineWriter writer("test-writer", std::make_unique<RecordingOutput>(rec), 10, /*held=*/true);
    writer.push("kept\n");
  }
  EXPECT_EQ(rec->text(), "kept\n");
}

TEST(LineWriter, EndGivesUpOnAnOutputThatNeverReturns) {
  auto rec = std::make_shared<Recorder>();
  rec->stall();
  {
    LineWriter writer("test-writer", std::make_unique<RecordingOutput>(rec));
    writer.push("stuck\n");
    ASSERT_TRUE(test_support::wait_until([&] { return rec->is_inside(); }));
  }  // returns after the writer made no progress for a while, leaving the thread behind
  // The detached thread still owns the writer's state and output, so it can finish its write.
  // Nothing is left to join or flush, hence the polling.
  rec->resume();
  EXPECT_TRUE(test_support::wait_until([&] { return rec->text() == "stuck\n"; }));
}

}  // namespace
