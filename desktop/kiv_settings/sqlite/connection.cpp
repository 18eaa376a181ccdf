/*
 * Owns SQLite connection and statement handles, so that each is closed or finalized once, and
 * turns SQLite result codes into std::expected errors. A Connection prepares a Statement;
 * parameters are bound to it, then stepping runs it and the column readers look at the current
 * row. Error text lives in the connection handle, where the next call may overwrite it, so it is
 * copied into a SqliteError right after the failing call.
 */
#include "kiv_settings/sqlite/connection.hpp"

#include <sqlite3.h>

#include <utility>

namespace kiv_settings::sqlite {

namespace {

// With extended result codes on, rc may carry detail above its low byte: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xff gives 5, SQLITE_BUSY. A null handle leaves only the generic text
// for rc.
SqliteError error_of(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  return SqliteError::failure(rc & 0xff, extended, std::move(message));
}

}  // namespace

Statement::Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  // Without this test a self-move would finalize the statement and then keep the dead pointer.
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

SqliteError Statement::error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return error_of(db, sqlite3_errcode(db));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Binding has to come before the first step: SQLite refuses it on a statement that is part-way
// through its rows. An index outside the statement's parameters comes back as an error.
std::expected<void, SqliteError> Statement::bind(int index, const Value& value) {
  int rc = std::visit(
      [&](const auto& v) -> int {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) {
          return sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(stmt_, index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's value
          // may go away before the statement runs.
          return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          return sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT);
        }
      },
      value);
  if (rc != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<void, SqliteError> Statement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

std::expected<bool, SqliteError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

std::expected<void, SqliteError> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  // SQLite returns null for an index out of range, and a std::string must not be built from null.
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

ColumnType Statement::column_type(int index) const {
  // The cast holds because the enumerators carry SQLite's own type codes, 1 for INTEGER up to 5
  // for NULL.
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_bytes(int index) const {
  const auto* p = sqlite3_column_blob(stmt_, index);
  // The length is asked for after the pointer, because fetching the pointer can convert the cell:
  // an INTEGER 42 becomes the two bytes of its text.
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

Blob Statement::column_blob(int index) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p || n <= 0) return {};
  return Blob(p, p + n);
}

Value Statement::column_value(int index) const {
  switch (column_type(index)) {
    case ColumnType::Integer:
      return column_int64(index);
    case ColumnType::Real:
      return column_double(index);
    case ColumnType::Text:
      return column_bytes(index);
    case ColumnType::Blob:
      return column_blob(index);
    case ColumnType::Null:
      break;
  }
  return Null{};
}

std::expected<Connection, SqliteError> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. It holds the error text, so the text is copied
    // before the handle is closed.
    auto err = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // sqlite3_close_v2 accepts statements that are still alive: the connection is freed once the
  // last of them is finalized.
  if (db_) sqlite3_close_v2(db_);
}

SqliteError Connection::last_error() const {
  int rc = sqlite3_errcode(db_);
  return error_of(db_, rc);
}

std::expected<void, SqliteError> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; the earlier ones keep their effect unless a
  // transaction around them is rolled back.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(SqliteError::failure(rc & 0xff, sqlite3_extended_errcode(db_), std::move(text)));
  }
  return {};
}

std::expected<Statement, SqliteError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    int offset = sqlite3_error_offset(db_);
    std::string message = sqlite3_errmsg(db_);
    int extended = sqlite3_extended_errcode(db_);
    // The offset is -1 when SQLite cannot tie the error to a place in the text; 0 is a real
    // position, the first byte.
    if (offset >= 0) {
      return std::unexpected(SqliteError::sql_input(rc & 0xff, extended, std::move(message), std::string(sql),
                                                    static_cast<std::size_t>(offset)));
    }
    return std::unexpected(SqliteError::failure(rc & 0xff, extended, std::move(message)));
  }
  // Text with no statement at all (white space, a comment) prepares to nothing.
  if (stmt == nullptr) return std::unexpected(SqliteError::failure(SQLITE_MISUSE, SQLITE_MISUSE, "the text holds no SQL statement"));
  return Statement(stmt);
}

std::expected<void, SqliteError> Connection::busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace kiv_settings::sqlite
