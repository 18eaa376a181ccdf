/*
 * Builds the SQLite layer's error values through named factories and turns them into user text and
 * debug text. One SqliteError has room for every kind of error, and kind_ tells which fields carry
 * meaning; the others keep their defaults. message() and fmt_debug() both switch on kind_, so a
 * new kind needs a case in each.
 */
#include "kiv_settings/sqlite/errors.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace kiv_settings::sqlite {

SqliteError SqliteError::failure(int code, int extended_code, std::string message) {
  SqliteError e;
  e.kind_ = Kind::Failure;
  e.code_ = code;
  e.extended_code_ = extended_code;
  e.message_ = std::move(message);
  return e;
}

SqliteError SqliteError::sql_input(int code, int extended_code, std::string message, std::string sql,
                                   std::size_t offset) {
  // Starts from failure() so that the codes and the message are filled in the same way, then
  // changes the kind; is_busy() therefore works on these errors too.
  SqliteError e = failure(code, extended_code, std::move(message));
  e.kind_ = Kind::SqlInput;
  e.sql_ = std::move(sql);
  e.offset_ = offset;
  return e;
}

SqliteError SqliteError::wrong_parameter_count(std::size_t got, std::size_t needed) {
  SqliteError e;
  e.kind_ = Kind::WrongParameterCount;
  e.got_ = got;
  e.needed_ = needed;
  return e;
}

SqliteError SqliteError::conversion(std::string message) {
  SqliteError e;
  e.kind_ = Kind::Conversion;
  e.message_ = std::move(message);
  return e;
}

// Compares the primary code only. Errors built without a code keep 0, which is SQLITE_OK, so they
// do not count as busy.
bool SqliteError::is_busy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

std::string SqliteError::message() const {
  switch (kind_) {
    case Kind::Failure:
    case Kind::Conversion:
      return message_;
    case Kind::SqlInput:
      return fmt::format("{} in {} at offset {}", message_, sql_, offset_);
    case Kind::WrongParameterCount:
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got_, needed_);
  }
  // Not reached for the four kinds above; it gives the function a return value after the switch.
  return message_;
}

void SqliteError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Failure:
      f.debug_struct("SqliteFailure")
          .field("code", code_)
          .field("extended_code", extended_code_)
          .field("message", message_)
          .finish();
      return;
    case Kind::SqlInput:
      f.debug_struct("SqlInputError")
          .field("code", code_)
          .field("message", message_)
          .field("sql", sql_)
          .field("offset", offset_)
          .finish();
      return;
    case Kind::WrongParameterCount:
      f.debug_struct("InvalidParameterCount").field("got", got_).field("needed", needed_).finish();
      return;
    case Kind::Conversion:
      f.debug_tuple("FromSqlConversionFailure").field(message_).finish();
      return;
  }
}

std::string PoolError::message() const {
  std::string out = "timed out waiting for connection";
  // Without a last error the text ends here, with no trailing colon.
  if (last_) {
    out += ": ";
    out += *last_;
  }
  return out;
}

void PoolError::fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("PoolError").field(last_).finish(); }

}  // namespace kiv_settings::sqlite
