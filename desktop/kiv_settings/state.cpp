/*
 * Stores and reads the key/value rows of the state and auth_kv tables. State values are JSON,
 * converted on the way in by state_value_to_sql() and on the way out by state_value_from_cell();
 * auth values are plain strings and skip both. Each Db operation obtains a connection, prepares a
 * statement and binds its key, and errors travel back through KIV_TRY. The functions and the State
 * class in the state namespace sit on top and choose which Db to use.
 */
#include "kiv_settings/state.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace kiv_settings {

namespace sqlite {

namespace {

// SQLite cannot bind a table name as a parameter, so it is spliced in from table_name(). Keys and
// values are bound as ?1 and ?2 instead.
std::string statement(std::string_view head, Table table, std::string_view tail) {
  std::string sql(head);
  sql += table_name(table);
  sql += tail;
  return sql;
}

std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      break;
  }
  return "Null";
}

// Accepts text cells only and converts nothing: an integer, a blob or NULL is an error that names
// the column. SQLite does not check the encoding of stored text, so the bytes are validated here.
std::expected<std::string, SqliteError> string_from_cell(const Statement& stmt, int column) {
  auto type = stmt.column_type(column);
  if (type != ColumnType::Text) {
    return std::unexpected(SqliteError::conversion(
        fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), column, stmt.column_name(column))));
  }
  auto text = stmt.column_bytes(column);
  if (!base::utf8::is_valid(text)) {
    return std::unexpected(SqliteError::conversion(
        fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", column)));
  }
  return text;
}

}  // namespace

namespace detail {

// Null becomes SQL NULL, numbers are bound as numbers, and the rest is written as compact JSON.
// The value column is declared TEXT, so SQLite turns a bound 42 into the text 42, which parses
// back to the same number.
Value state_value_to_sql(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Null{};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still fits; anything larger is kept
      // as decimal text, which is also valid JSON.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return std::to_string(u);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    // Strings keep their JSON quotes, so the string "true" and the boolean true are stored
    // differently and stay distinct when read.
    default:
      return json_text::write_compact(value);
  }
}

// Goes by the type of the cell rather than of the column, so rows written by other programs can be
// read as well. Text and blob bytes are both parsed as JSON.
std::expected<Json, SqliteError> state_value_from_cell(const Statement& stmt, int column) {
  switch (stmt.column_type(column)) {
    case ColumnType::Null:
      return Json(nullptr);
    case ColumnType::Integer:
      return Json(stmt.column_int64(column));
    case ColumnType::Real: {
      double d = stmt.column_double(column);
      // A real cell can hold an infinity, for which JSON has no number.
      if (!std::isfinite(d)) {
        return std::unexpected(SqliteError::conversion(
            fmt::format("Conversion error from type Real at index: {}, the number is not finite", column)));
      }
      return Json(d);
    }
    case ColumnType::Text:
    case ColumnType::Blob:
      break;
  }
  auto parsed = json_text::parse(stmt.column_bytes(column));
  if (!parsed) {
    return std::unexpected(SqliteError::conversion(fmt::format("Conversion error from type {} at index: {}, {}",
                                                               type_name(stmt.column_type(column)), column,
                                                               parsed.error().message())));
  }
  return std::move(*parsed);
}

}  // namespace detail

// Three outcomes have to be kept apart: no row gives an empty optional, a NULL cell gives a JSON
// null, and a cell that cannot be parsed gives an error.
std::expected<std::optional<Json>, Error> Db::get_value(Table table, std::string_view key) const {
  auto conn = KIV_TRY(this->conn());
  // Declared after conn, so the statement is destroyed before the connection handle.
  auto stmt = KIV_TRY(conn->prepare(statement("SELECT value FROM ", table, " WHERE key = ?1")));
  KIV_TRY_VOID(stmt.bind_text(1, key));
  if (!KIV_TRY(stmt.step())) return std::optional<Json>();
  return KIV_TRY(detail::state_value_from_cell(stmt, 0));
}

namespace {

// Replacing depends on key being the primary key; without that, each write would add a row. It
// takes the caller's connection so that atomic_bool_or() can write inside its own transaction.
std::expected<void, SqliteError> write_row(Connection& conn, Table table, std::string_view key, const Value& value) {
  auto stmt = KIV_TRY(conn.prepare(statement("INSERT OR REPLACE INTO ", table, " (key, value) VALUES (?1, ?2)")));
  KIV_TRY_VOID(stmt.bind_text(1, key));
  KIV_TRY_VOID(stmt.bind(2, value));
  return stmt.execute();
}

// Succeeds as well when the key has no row.
std::expected<void, Error> delete_row(const Db& db, Table table, std::string_view key) {
  auto conn = KIV_TRY(db.conn());
  auto stmt = KIV_TRY(conn->prepare(statement("DELETE FROM ", table, " WHERE key = ?1")));
  KIV_TRY_VOID(stmt.bind_text(1, key));
  KIV_TRY_VOID(stmt.execute());
  return {};
}

}  // namespace

std::expected<void, Error> Db::set_value(Table table, std::string_view key, const Json& value) const {
  auto conn = KIV_TRY(this->conn());
  KIV_TRY_VOID(write_row(*conn, table, key, detail::state_value_to_sql(value)));
  return {};
}

std::expected<void, Error> Db::unset_value(Table table, std::string_view key) const {
  return delete_row(*this, table, key);
}

std::expected<void, Error> Db::set_state_value(std::string_view key, const Json& value) const {
  return set_value(Table::State, key, value);
}

std::expected<Json::object_t, Error> Db::all_state_values() const {
  auto conn = KIV_TRY(this->conn());
  auto stmt = KIV_TRY(conn->prepare(statement("SELECT key, value FROM ", Table::State, "")));
  Json::object_t out;
  while (KIV_TRY(stmt.step())) {
    auto key = string_from_cell(stmt, 0);
    auto value = detail::state_value_from_cell(stmt, 1);
    // A row with an unreadable key or value is left out, so that one bad row does not hide the
    // others. A failure of step() still ends the whole call.
    if (key && value) out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

std::expected<bool, Error> Db::atomic_bool_or(std::string_view key, bool value) const {
  auto conn = KIV_TRY(this->conn());
  // The read and the write share one immediate transaction. Otherwise two callers could both read
  // false, and both would believe they were first.
  auto result = in_immediate_transaction(*conn, [&]() -> std::expected<bool, SqliteError> {
    auto read = KIV_TRY(conn->prepare(statement("SELECT value FROM ", Table::State, " WHERE key = ?1")));
    KIV_TRY_VOID(read.bind_text(1, key));
    bool previous = false;
    std::optional<std::string> held;  // the row's value, when it is text
    if (KIV_TRY(read.step())) {
      auto cell = detail::state_value_from_cell(read, 0);
      // A missing row, an unreadable value and a value of another kind all count as false.
      previous = cell && cell->is_boolean() && cell->get<bool>();
      if (read.column_type(0) == ColumnType::Text) held = read.column_bytes(0);
    }
    // A row that already holds the text of the result is left as it is: writing it again would
    // change nothing but still cost a commit, with its syncs, for every caller of a once-only
    // flag.
    const bool result = previous || value;
    // An empty held differs from both texts, so a missing row is written even when the result is
    // false. Likewise, a row holding a JSON string is replaced by the boolean.
    if (held != (result ? "true" : "false")) {
      KIV_TRY_VOID(write_row(*conn, Table::State, key, detail::state_value_to_sql(Json(result))));
    }
    return previous;
  });
  return KIV_TRY(std::move(result));
}

// The text is returned as stored, without JSON parsing. A missing row gives none, but a NULL cell
// is an error.
std::expected<std::optional<std::string>, Error> Db::get_auth_value(std::string_view key) const {
  auto conn = KIV_TRY(this->conn());
  auto stmt = KIV_TRY(conn->prepare(statement("SELECT value FROM ", Table::AuthKv, " WHERE key = ?1")));
  KIV_TRY_VOID(stmt.bind_text(1, key));
  if (!KIV_TRY(stmt.step())) return std::optional<std::string>();
  return KIV_TRY(string_from_cell(stmt, 0));
}

std::expected<void, Error> Db::set_auth_value(std::string_view key, std::string_view value) const {
  auto conn = KIV_TRY(this->conn());
  KIV_TRY_VOID(write_row(*conn, Table::AuthKv, key, Value(std::string(value))));
  return {};
}

std::expected<void, Error> Db::unset_auth_value(std::string_view key) const {
  return delete_row(*this, Table::AuthKv, key);
}

// Comparing and deleting in one statement leaves no gap in which another writer could change the
// value between the two.
std::expected<bool, Error> Db::unset_auth_value_if(std::string_view key, std::string_view value) const {
  auto conn = KIV_TRY(this->conn());
  auto stmt = KIV_TRY(conn->prepare(statement("DELETE FROM ", Table::AuthKv, " WHERE key = ?1 AND value = ?2")));
  KIV_TRY_VOID(stmt.bind_text(1, key));
  KIV_TRY_VOID(stmt.bind_text(2, value));
  KIV_TRY_VOID(stmt.execute());
  // Counts the rows changed by the latest statement on this connection, so it has to be read
  // before anything else runs there. The key is unique, so the count is 0 or 1.
  return sqlite3_changes(conn->raw()) > 0;
}

}  // namespace sqlite

namespace state {

std::expected<std::optional<Json>, Error> get_value(std::string_view key) {
  return KIV_TRY(sqlite::DATABASE()).get_value(sqlite::Table::State, key);
}

// A default State falls back to DATABASE(), so the rule that other kinds of value give none is
// written only once.
std::expected<std::optional<std::string>, Error> get_string(std::string_view key) { return State().get_string(key); }

std::expected<void, Error> set_value(std::string_view key, const Json& value) {
  return KIV_TRY(sqlite::DATABASE()).set_state_value(key, value);
}

std::expected<void, Error> remove_value(std::string_view key) {
  return KIV_TRY(sqlite::DATABASE()).unset_value(sqlite::Table::State, key);
}

std::expected<Json::object_t, Error> all() { return KIV_TRY(sqlite::DATABASE()).all_state_values(); }

// The database is looked up at each call, so creating a default State cannot fail; a failed
// opening shows up in the operation that needed it.
std::expected<Db, Error> State::db() const {
  if (db_) return *db_;
  return sqlite::DATABASE();
}

bool State::get_bool_or(std::string_view key, bool fallback) const {
  auto db = this->db();
  if (!db) return fallback;
  auto value = db->get_value(sqlite::Table::State, key);
  // The order matters: the error and the missing row have to be ruled out before the value is
  // dereferenced. A stored string "true" also gives the fallback.
  if (!value || !*value || !(*value)->is_boolean()) return fallback;
  return (*value)->get<bool>();
}

std::expected<std::optional<std::string>, Error> State::get_string(std::string_view key) const {
  // The inner KIV_TRY unwraps the database handle, the outer one the result of the read.
  auto value = KIV_TRY(KIV_TRY(db()).get_value(sqlite::Table::State, key));
  if (!value || !value->is_string()) return std::optional<std::string>();
  return value->get<std::string>();
}

std::expected<void, Error> State::set_value(std::string_view key, const Json& value) const {
  return KIV_TRY(db()).set_state_value(key, value);
}

std::expected<bool, Error> State::atomic_bool_or(std::string_view key, bool value) const {
  return KIV_TRY(db()).atomic_bool_or(key, value);
}

}  // namespace state
}  // namespace kiv_settings
