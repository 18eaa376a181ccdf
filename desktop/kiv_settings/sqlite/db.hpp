#pragma once
// The local database "data.sqlite3" in the data directory: a pool of ten connections, the
// migrations, and the key/value tables `state` (JSON values) and `auth_kv` (plain strings).
//
// The file holds log-in tokens and is created with mode 0600 (an existing file is set to
// 0600). Every connection waits up to 5000 ms on a lock held by another connection or process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"
#include "kiv_settings/sqlite/pool.hpp"

namespace kiv_settings::sqlite {

// The two key/value tables.
enum class Table { State, AuthKv };
// "state", "auth_kv".
std::string_view table_name(Table table);

inline constexpr int BUSY_TIMEOUT_MS = 5000;

// A shareable handle on one connection pool; copies share the pool.
class Db {
 public:
  // Opens "data.sqlite3" in the data directory; does not migrate.
  static std::expected<Db, Error> new_();
  // Opens the database file at `path` (its parent is created when missing); does not migrate.
  static std::expected<Db, Error> open(const std::filesystem::path& path, PoolConfig config = {});

  // Applies, in one transaction, every migration not yet recorded in `migrations`.
  std::expected<void, Error> migrate() const;
  // One pooled connection, for the duration of an operation.
  std::expected<PooledConnection, Error> conn() const;

  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<Pool>& pool() const { return pool_; }

  // The key's value as JSON, none when the key has no row.
  std::expected<std::optional<Json>, Error> get_value(Table table, std::string_view key) const;
  // Inserts or replaces the key's row.
  std::expected<void, Error> set_value(Table table, std::string_view key, const Json& value) const;
  // Deletes the key's row (a missing row is not an error).
  std::expected<void, Error> unset_value(Table table, std::string_view key) const;
  std::expected<void, Error> set_state_value(std::string_view key, const Json& value) const;
  // Every readable pair of `state`, keys in byte order. Rows whose key or value cannot be read
  // are skipped; a failure of SQLite part-way fails the whole listing.
  std::expected<Json::object_t, Error> all_state_values() const;
  // Stores (previous OR value) under the key in one transaction and returns the previous
  // boolean (false for a missing row or a value that is not a boolean).
  std::expected<bool, Error> atomic_bool_or(std::string_view key, bool value) const;

  std::expected<std::optional<std::string>, Error> get_auth_value(std::string_view key) const;
  std::expected<void, Error> set_auth_value(std::string_view key, std::string_view value) const;
  std::expected<void, Error> unset_auth_value(std::string_view key) const;
  // Deletes the row of `key` only while it still holds exactly `value`, in one statement; true
  // when a row was deleted.
  std::expected<bool, Error> unset_auth_value_if(std::string_view key, std::string_view value) const;

 private:
  Db(std::shared_ptr<Pool> pool, std::filesystem::path path) : pool_(std::move(pool)), path_(std::move(path)) {}
  std::shared_ptr<Pool> pool_;
  std::filesystem::path path_;
};

// The process-wide database, opened and migrated on first use. A hard failure is kept for the
// life of the process; a transient one (the database busy or locked, no connection in time)
// is not, so a later use tries again. A failure gives DbOpenError with the failure's text.
std::expected<Db, Error> DATABASE();
// Forgets the process-wide database (opened or failed), for tests: the next use opens it again
// from the data directory in force then. Handles already given out stay usable.
void reset_database_for_tests();

namespace detail {
// The binding of a JSON value to the `value` column of `state`.
Value state_value_to_sql(const Json& value);
// A `state` cell read back as JSON.
std::expected<Json, SqliteError> state_value_from_cell(const Statement& stmt, int column);
}  // namespace detail

}  // namespace kiv_settings::sqlite
