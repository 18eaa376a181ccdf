#pragma once
// Errors of the SQLite layer: a failure reported by SQLite (with the position in the SQL text
// when SQLite knows it), a wrong number of query parameters, a cell that cannot be converted,
// and the connection pool's time-out.

#include <cstddef>
#include <optional>
#include <string>

#include "base/debug.hpp"

namespace kiv_settings::sqlite {

class SqliteError {
 public:
  enum class Kind {
    // SQLite returned an error code; `message` is its text.
    Failure,
    // SQLite rejected the SQL text at a known byte offset.
    SqlInput,
    // The statement's parameter count differs from the values given.
    WrongParameterCount,
    // A cell could not be turned into the value asked for.
    Conversion,
  };

  static SqliteError failure(int code, int extended_code, std::string message);
  static SqliteError sql_input(int code, int extended_code, std::string message, std::string sql,
                               std::size_t offset);
  static SqliteError wrong_parameter_count(std::size_t got, std::size_t needed);
  static SqliteError conversion(std::string message);

  Kind kind() const { return kind_; }
  // The primary result code (SQLITE_BUSY, ...), 0 for errors that did not come from SQLite.
  int code() const { return code_; }
  int extended_code() const { return extended_code_; }
  // Busy or locked: another connection held a lock past the busy time-out.
  bool is_busy() const;

  // "database is locked"; "near \"SELEC\": syntax error in SELEC 1 at offset 0";
  // "Wrong number of parameters passed to query. Got 0, needed 1".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_ = Kind::Failure;
  int code_ = 0;
  int extended_code_ = 0;
  std::string message_;
  std::string sql_;
  std::size_t offset_ = 0;
  std::size_t got_ = 0;
  std::size_t needed_ = 0;
};

// No connection became free within the pool's time-out; carries the last error met while
// opening a connection, if any.
class PoolError {
 public:
  PoolError() = default;
  explicit PoolError(std::optional<std::string> last_connection_error)
      : last_(std::move(last_connection_error)) {}
  const std::optional<std::string>& last_connection_error() const { return last_; }
  // "timed out waiting for connection", then ": " and the last connection error.
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::optional<std::string> last_;
};

}  // namespace kiv_settings::sqlite

BASE_FMT_DISPLAY(kiv_settings::sqlite::SqliteError);
BASE_FMT_DISPLAY(kiv_settings::sqlite::PoolError);
