#pragma once
// A small RAII layer over the SQLite C API: a connection, a prepared statement, and the values
// bound to and read from statements.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kiv_settings/sqlite/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kiv_settings::sqlite {

struct Null {
  bool operator==(const Null&) const = default;
};
using Blob = std::vector<std::uint8_t>;
// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

// The storage class of a cell.
enum class ColumnType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

class Connection;

class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // The number of parameters (the largest ?N index).
  int parameter_count() const;
  // Binds a value to the 1-based parameter `index`.
  std::expected<void, SqliteError> bind(int index, const Value& value);
  std::expected<void, SqliteError> bind_text(int index, std::string_view text);

  // Advances to the next row: true when a row is ready, false when done.
  std::expected<bool, SqliteError> step();
  // Runs the statement to its end, ignoring rows.
  std::expected<void, SqliteError> execute();

  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // The cell's bytes as text (TEXT or BLOB alike).
  std::string column_bytes(int index) const;
  Blob column_blob(int index) const;
  // The cell as a Value of its stored type.
  Value column_value(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteError error() const;

  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens `path` with sqlite3_open_v2 `flags`.
  static std::expected<Connection, SqliteError> open(const std::filesystem::path& path, int flags);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql`, in order (sqlite3_exec).
  std::expected<void, SqliteError> execute_batch(const std::string& sql);
  // Prepares the first statement of `sql`; the rest of the text is not looked at.
  std::expected<Statement, SqliteError> prepare(std::string_view sql);
  std::expected<void, SqliteError> busy_timeout(int milliseconds);
  // True outside an explicit transaction.
  bool is_autocommit() const;
  // The connection's last error, as SQLite reports it.
  SqliteError last_error() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Runs `body` (which returns a std::expected with a SqliteError) inside a write transaction
// taken at once, committing when it succeeds and rolling back otherwise.
template <class F>
auto in_immediate_transaction(Connection& conn, F body) -> decltype(body()) {
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = conn.execute_batch("COMMIT"); !committed) result = std::unexpected(committed.error());
  }
  if (!result && !conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
  return result;
}

}  // namespace kiv_settings::sqlite
