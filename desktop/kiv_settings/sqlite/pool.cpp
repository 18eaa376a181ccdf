/*
 * Lends connections to callers and takes them back when their handles go away. get() takes an idle
 * entry or opens a new one, give_back() returns or closes it, and a background thread retires old
 * entries and refills the idle queue. mutex_ guards idle_, total_, last_error_ and stopping_. A
 * slot is counted in total_ before its connection is opened, so the slow opening can run unlocked
 * without exceeding max_size.
 */
#include "kiv_settings/sqlite/pool.hpp"

#include <algorithm>

namespace kiv_settings::sqlite {

struct PooledConnection::Entry {
  Connection conn;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point last_used;
};

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Entry> entry)
    : pool_(std::move(pool)), entry_(std::move(entry)) {}

PooledConnection::PooledConnection(PooledConnection&& o) noexcept = default;

PooledConnection::~PooledConnection() {
  // entry_ is null after a move or after discard(), so a connection is returned only once.
  if (entry_) pool_->give_back(std::move(entry_), false);
}

Connection& PooledConnection::operator*() const { return entry_->conn; }
Connection* PooledConnection::operator->() const { return &entry_->conn; }

// The handle must not be dereferenced after this, because entry_ is then null.
void PooledConnection::discard() {
  if (entry_) pool_->give_back(std::move(entry_), true);
}

Pool::Pool(ConnectionFactory factory, PoolConfig config) : factory_(std::move(factory)), config_(config) {}

Pool::~Pool() {
  {
    // Set under the mutex so that the housekeeper cannot miss the change between testing stopping_
    // and starting to wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_housekeeper_.notify_all();
  // The thread uses a raw pointer to the pool, so it has to end before the members go. It was
  // never started if build() failed.
  if (housekeeper_.joinable()) housekeeper_.join();
}

std::expected<std::shared_ptr<Pool>, PoolError> Pool::build(ConnectionFactory factory, PoolConfig config) {
  std::shared_ptr<Pool> pool(new Pool(std::move(factory), config));
  auto deadline = Clock::now() + config.connection_timeout;
  // Pauses double from 10 ms up to a cap: 10, 20, 40 and so on to 640, then 1000.
  auto backoff = std::chrono::milliseconds(10);
  std::size_t wanted = std::min(config.min_idle, config.max_size);
  for (;;) {
    std::unique_ptr<Entry> entry;
    {
      std::lock_guard lock(pool->mutex_);
      if (pool->idle_.size() >= wanted) break;
      ++pool->total_;
    }
    entry = pool->open_one();
    if (entry) {
      std::lock_guard lock(pool->mutex_);
      pool->idle_.push_back(std::move(entry));
      continue;
    }
    if (Clock::now() + backoff >= deadline) {
      std::lock_guard lock(pool->mutex_);
      return std::unexpected(PoolError(pool->last_error_));
    }
    std::this_thread::sleep_for(backoff);
    backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
  }
  // Captures a raw pointer because a shared_ptr held by the thread would keep the pool alive and
  // its destructor from running.
  pool->housekeeper_ = std::thread([p = pool.get()] { p->housekeeping(); });
  return pool;
}

// The caller must have counted the slot in total_ and must not hold mutex_, which the failure path
// locks.
std::unique_ptr<Pool::Entry> Pool::open_one() {
  auto conn = factory_();
  if (!conn) {
    std::lock_guard lock(mutex_);
    --total_;
    last_error_ = conn.error().message();
    available_.notify_all();
    return nullptr;
  }
  auto now = Clock::now();
  return std::unique_ptr<Entry>(new Entry{std::move(*conn), now, now});
}

std::expected<PooledConnection, PoolError> Pool::get() {
  auto deadline = Clock::now() + config_.connection_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      auto entry = std::move(idle_.front());
      idle_.pop_front();
      lock.unlock();
      if (entry->conn.execute_batch("")) {
        entry->last_used = Clock::now();
        return PooledConnection(shared_from_this(), std::move(entry));
      }
      // Gives up the slot of the failed connection, so the next turn can open another in its
      // place.
      give_back(std::move(entry), true);
      lock.lock();
      continue;
    }
    if (total_ < config_.max_size) {
      ++total_;
      lock.unlock();
      if (auto entry = open_one()) return PooledConnection(shared_from_this(), std::move(entry));
      lock.lock();
      if (Clock::now() >= deadline) return std::unexpected(PoolError(last_error_));
      // Retry after a short pause rather than spinning on a file that cannot be opened.
      available_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    // A time-out alone is not a failure: if a connection or a slot became free at the last moment,
    // the loop goes round and uses it.
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        total_ >= config_.max_size) {
      return std::unexpected(PoolError(last_error_));
    }
  }
}

// Call without holding mutex_. An expired connection is closed here even if it works, and the
// housekeeper is woken to replace it.
void Pool::give_back(std::unique_ptr<Entry> entry, bool broken) {
  bool expired = Clock::now() - entry->created >= config_.max_lifetime;
  if (broken || expired) {
    entry.reset();  // closes the connection outside the lock
    {
      std::lock_guard lock(mutex_);
      --total_;
    }
    wake_housekeeper_.notify_all();
    available_.notify_one();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(entry));
  }
  available_.notify_one();
}

void Pool::reap_and_refill() {
  // Retired entries are moved here so that their connections close after the lock is released.
  std::deque<std::unique_ptr<Entry>> closing;
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      bool too_old = now - (*it)->created >= config_.max_lifetime;
      // The size is read again for each entry, so closing stops at the minimum: with min_idle 2
      // and five stale entries, three are closed.
      bool too_idle = idle_.size() > config_.min_idle && now - (*it)->last_used >= config_.idle_timeout;
      if (too_old || too_idle) {
        closing.push_back(std::move(*it));
        it = idle_.erase(it);
        --total_;
      } else {
        ++it;
      }
    }
  }
  closing.clear();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Connections in use count towards total_. With both limits at 10 and three checked out,
      // seven idle ones are enough to stop here.
      if (stopping_ || idle_.size() >= config_.min_idle || total_ >= config_.max_size) return;
      ++total_;
    }
    auto entry = open_one();
    if (!entry) return;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(entry));
    }
    available_.notify_one();
  }
}

void Pool::housekeeping() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_housekeeper_.wait_for(lock, config_.housekeeping_interval);
    if (stopping_) break;
    // reap_and_refill() takes the mutex itself, so it has to be free here.
    lock.unlock();
    reap_and_refill();
    lock.lock();
  }
}

std::size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace kiv_settings::sqlite
