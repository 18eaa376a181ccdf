#include "kiv_log/writer.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <deque>

namespace kiv_log {

FdOutput::FdOutput(int fd, bool owned) : fd_(fd) {
  if (owned) owned_.reset(fd);
}

FdOutput::~FdOutput() = default;

void FdOutput::write(std::string_view bytes) {
  // A closed terminal or a full disk: the lines are lost, logging goes on.
  (void)base::file::write_all(fd_, bytes);
}

struct LineWriter::State {
  std::mutex mutex;
  std::condition_variable wake;     // the thread waits for lines, a release or the end
  std::condition_variable written;  // flush and the destructor wait for progress
  std::deque<std::string> queue;
  std::size_t capacity;
  bool held;
  bool stopping = false;
  bool finished = false;
  std::uint64_t queued_total = 0;   // lines accepted so far
  std::uint64_t written_total = 0;  // lines handed to the output so far
  std::uint64_t dropped = 0;
  std::unique_ptr<Output> output;      // used by the thread only, outside the lock
  std::unique_ptr<Output> replacement;  // handed over by release()
};

LineWriter::LineWriter(std::string thread_name, std::unique_ptr<Output> output, std::size_t capacity, bool held)
    : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  state_->held = held;
  state_->output = std::move(output);
  thread_ = std::thread([state = state_, name = std::move(thread_name)] {
    // A closed pipe on standard output must fail the write, not kill the process: SIGPIPE
    // from a write is sent to the writing thread, so blocking it here is enough.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run(state);
  });
}

void LineWriter::run(const std::shared_ptr<State>& s) {
  std::vector<std::string> batch;
  std::string bytes;
  std::unique_lock lock(s->mutex);
  while (true) {
    s->wake.wait(lock, [&] { return s->stopping || (!s->held && !s->queue.empty()) || s->replacement; });
    if (s->replacement) s->output = std::move(s->replacement);
    if (s->queue.empty()) {
      if (s->stopping) break;
      continue;
    }
    if (s->held && !s->stopping) continue;
    batch.assign(std::make_move_iterator(s->queue.begin()), std::make_move_iterator(s->queue.end()));
    s->queue.clear();
    lock.unlock();
    bytes.clear();
    for (const auto& line : batch) bytes += line;
    s->output->write(bytes);
    lock.lock();
    s->written_total += batch.size();
    batch.clear();
    s->written.notify_all();
  }
  s->finished = true;
  s->written.notify_all();
}

namespace {

// Waits until `done` holds, as long as the writer keeps making progress: an output that has
// written nothing for two seconds is given up on. True when `done` holds.
template <class State, class Pred>
bool wait_while_progressing(State& s, std::unique_lock<std::mutex>& lock, Pred done) {
  std::uint64_t seen = s.written_total;
  while (!done()) {
    if (!s.written.wait_for(lock, std::chrono::seconds(2), [&] { return done() || s.written_total != seen; })) {
      return false;
    }
    seen = s.written_total;
  }
  return true;
}

}  // namespace

LineWriter::~LineWriter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_one();
  bool finished = wait_while_progressing(*state_, lock, [&] { return state_->finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool LineWriter::push(std::string line) {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.size() >= state_->capacity) {
    ++state_->dropped;
    return false;
  }
  state_->queue.push_back(std::move(line));
  ++state_->queued_total;
  if (!state_->held) state_->wake.notify_one();
  return true;
}

void LineWriter::flush() {
  std::unique_lock lock(state_->mutex);
  std::uint64_t target = state_->queued_total;
  wait_while_progressing(*state_, lock,
                         [&] { return state_->held || state_->finished || state_->written_total >= target; });
}

void LineWriter::release(std::unique_ptr<Output> replacement) {
  std::lock_guard lock(state_->mutex);
  if (replacement) state_->replacement = std::move(replacement);
  state_->held = false;
  state_->wake.notify_one();
}

std::uint64_t LineWriter::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace kiv_log
