#pragma once
// Background writers of the log files and of standard output.
//
// A writer owns a thread that takes lines from a bounded queue and hands them to its output.
// Queueing never waits for the output: when the queue is full, the new line is dropped. So a
// stalled terminal or disk slows nobody down, it only loses lines.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"

namespace kiv_log {

// The queue of each writer holds at most this many lines.
inline constexpr std::size_t LOG_QUEUE_LINES = 128'000;

// Where a writer's bytes go. Called on the writer's thread only.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view bytes) = 0;
};

// Writes to a file descriptor, retrying short writes; bytes that cannot be written are lost.
class FdOutput final : public Output {
 public:
  // Takes ownership of `fd` when `owned` (it is closed with the output).
  FdOutput(int fd, bool owned);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  void write(std::string_view bytes) override;
  int fd() const { return fd_; }

 private:
  int fd_;
  base::OwnedFd owned_;
};

class LineWriter {
 public:
  // `held`: lines are queued but not written until `release` (or the writer's end).
  LineWriter(std::string thread_name, std::unique_ptr<Output> output, std::size_t capacity = LOG_QUEUE_LINES,
             bool held = false);
  // Writes what is queued and stops the thread. Gives up on an output that makes no progress
  // for two seconds, so a stalled terminal cannot keep the process from ending.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues a line (which should end in a line break). False when the queue is full and the
  // line was dropped. Never waits for the output.
  bool push(std::string line);
  // Waits until every line queued before the call has been written; returns at once while
  // the writer is held, and gives up like the destructor on an output that makes no progress.
  void flush();
  // Starts writing, first switching to `replacement` when one is given.
  void release(std::unique_ptr<Output> replacement = nullptr);

  // Lines dropped because the queue was full.
  std::uint64_t dropped() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  // Shared with the thread, which may outlive the writer when its output never returns.
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A log sink that writes events as plain-text lines through a writer.
class WriterSink final : public base::log::Sink {
 public:
  explicit WriterSink(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  void write(const base::log::Event& event) override { writer_->push(base::log::format_plain(event)); }
  void flush() override { writer_->flush(); }

 private:
  std::shared_ptr<LineWriter> writer_;
};

}  // namespace kiv_log
