#pragma once
// A fixed-size pool of SQLite connections. All connections are opened when the pool is built;
// a connection is checked (an empty statement batch) before it is handed out, and connections
// past their lifetime (or idle too long, above the minimum) are closed and replaced by a
// housekeeping thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kiv_settings/sqlite/connection.hpp"
#include "kiv_settings/sqlite/errors.hpp"

namespace kiv_settings::sqlite {

struct PoolConfig {
  std::size_t max_size = 10;
  std::size_t min_idle = 10;
  // The longest wait for a free connection, and the limit for opening them at build.
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds housekeeping_interval = std::chrono::seconds(30);
};

using ConnectionFactory = std::function<std::expected<Connection, SqliteError>()>;

class Pool;

// A connection checked out of a pool; goes back when this goes away.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection& operator*() const;
  Connection* operator->() const;
  // Closes the connection instead of giving it back (its state cannot be trusted).
  void discard();

 private:
  friend class Pool;
  struct Entry;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Entry> entry);
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Entry> entry_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens `min_idle` connections, retrying failures until the connection time-out.
  static std::expected<std::shared_ptr<Pool>, PoolError> build(ConnectionFactory factory, PoolConfig config = {});

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A free connection, waiting up to the connection time-out for one.
  std::expected<PooledConnection, PoolError> get();

  // Connections that exist (idle, checked out, being opened) and those idle now.
  std::size_t size() const;
  std::size_t idle_count() const;
  const PoolConfig& config() const { return config_; }

 private:
  friend class PooledConnection;
  using Clock = std::chrono::steady_clock;
  using Entry = PooledConnection::Entry;

  Pool(ConnectionFactory factory, PoolConfig config);
  // Opens one connection into a reserved slot; on failure releases the slot and keeps the error.
  std::unique_ptr<Entry> open_one();
  void give_back(std::unique_ptr<Entry> entry, bool broken);
  void housekeeping();
  void reap_and_refill();

  ConnectionFactory factory_;
  PoolConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable wake_housekeeper_;
  std::deque<std::unique_ptr<Entry>> idle_;
  std::size_t total_ = 0;
  std::optional<std::string> last_error_;
  bool stopping_ = false;
  std::thread housekeeper_;
};

}  // namespace kiv_settings::sqlite
