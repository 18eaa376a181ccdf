#pragma once
// The error of everything in kiv_settings: the settings file, typed settings access, key
// bindings, the database, the state and auth tables and the history query.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_settings/sqlite/errors.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/error.hpp"

namespace kiv_settings::error {

// A failure to read or write JSON text: its message, and the 1-based line and column of the
// fault when it has a position (line 0 means none). A read that failed for I/O carries the
// I/O error as its cause.
class JsonError {
 public:
  enum class Category { Io, Syntax, Data, Eof };

  JsonError(Category category, std::string message, std::size_t line = 0, std::size_t column = 0)
      : category_(category), message_(std::move(message)), line_(line), column_(column) {}
  static JsonError io(base::IoError err);

  Category category() const { return category_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The message without the position.
  const std::string& text() const { return message_; }
  // "<message> at line L column C", or only the message when there is no line.
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::IoError* source() const { return io_ ? &*io_ : nullptr; }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Category category_;
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::optional<base::IoError> io_;
};

class Error {
 public:
  enum class Kind {
    IoError,
    JsonError,
    KivUtilError,
    SettingsNotObject,
    DirectoryError,
    MemoryBackendNotUsed,
    SqliteError,
    PoolError,
    DbOpenError,
    // Kept for callers that match on it. Locks here cannot be poisoned (a thread that fails
    // while holding one ends the process), so nothing produces this variant.
    PoisonError,
  };

  Error(base::IoError e);
  Error(JsonError e);
  Error(sqlite::SqliteError e);
  Error(sqlite::PoolError e);
  Error(kiv_util::directories::DirectoryError e);
  Error(kiv_util::Error e);
  // The platform utilities' error, in its type-erased form.
  static Error kiv_util_error(base::Error e);

  static Error settings_not_object();
  static Error memory_backend_not_used();
  // "Failed to open database: <text>".
  static Error db_open_error(std::string text);
  static Error poison_error(std::string text);

  Kind kind() const { return kind_; }
  const base::IoError* io_error() const { return std::get_if<base::IoError>(&payload_); }
  const JsonError* json_error() const { return std::get_if<JsonError>(&payload_); }
  const sqlite::SqliteError* sqlite_error() const { return std::get_if<sqlite::SqliteError>(&payload_); }
  const sqlite::PoolError* pool_error() const { return std::get_if<sqlite::PoolError>(&payload_); }
  const kiv_util::directories::DirectoryError* directory_error() const {
    return std::get_if<kiv_util::directories::DirectoryError>(&payload_);
  }

  std::string message() const;
  std::string to_string() const { return message(); }
  // The cause of the wrapped error (not the wrapped error itself), or null.
  const base::Error* source() const { return cause_.get(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Error(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

  Kind kind_;
  std::variant<std::monostate, std::string, base::IoError, JsonError, sqlite::SqliteError, sqlite::PoolError,
               kiv_util::directories::DirectoryError, base::Error>
      payload_;
  std::shared_ptr<const base::Error> cause_;
};

}  // namespace kiv_settings::error

namespace kiv_settings {
using error::Error;
using error::JsonError;
}  // namespace kiv_settings

BASE_FMT_DISPLAY(kiv_settings::error::JsonError);
BASE_FMT_DISPLAY(kiv_settings::error::Error);
