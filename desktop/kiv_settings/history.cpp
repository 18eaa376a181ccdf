/*
 * Runs SQL from pages against the history table and returns the rows as JSON values or as JSON
 * text. Both public queries go through run(), which takes a pooled connection, reads the schema
 * names, raises a Fence, prepares and binds the statement, and hands the columns and then each row
 * to callbacks. query() builds values with cell_to_json, while query_json() appends text with
 * write_cell; the two must agree cell by cell. SQLite holds raw pointers to the schema and the
 * deadline while the fence is up, so both must outlive it.
 */
#include "kiv_settings/history.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "kiv_settings/json_string.hpp"

namespace kiv_settings::history {

namespace {

using Clock = std::chrono::steady_clock;

// The names of the stored tables and views, for telling them apart from a statement's own
// common table expressions.
struct Schema {
  std::vector<std::string> names;

  bool is_stored(const char* name) const {
    if (sqlite3_strnicmp(name, "sqlite_", 7) == 0 || sqlite3_strnicmp(name, "pragma_", 7) == 0) return true;
    for (const auto& n : names) {
      // SQLite ignores ASCII case in table names, so STATE has to match state.
      if (sqlite3_stricmp(n.c_str(), name) == 0) return true;
    }
    return false;
  }
};

std::expected<Schema, sqlite::SqliteError> read_schema(sqlite::Connection& conn) {
  // Temporary objects are included because a statement can name them without a schema prefix.
  auto stmt = KIV_TRY(conn.prepare("SELECT name FROM main.sqlite_schema UNION SELECT name FROM temp.sqlite_schema"));
  Schema schema;
  while (KIV_TRY(stmt.step())) schema.names.push_back(stmt.column_bytes(0));
  return schema;
}

// Allows what a read of `history` needs and nothing else.
int authorize(void* user, int action, const char* table, const char*, const char* db_name, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ: {
      // Without a table name there is nothing to compare, so the read is refused.
      if (table == nullptr) return SQLITE_DENY;
      bool is_history = sqlite3_stricmp(table, "history") == 0;
      // With a schema given, only main.history passes; a temporary table that is also called
      // history does not.
      if (db_name != nullptr) return is_history && std::strcmp(db_name, "main") == 0 ? SQLITE_OK : SQLITE_DENY;
      // count(*) names the table it reads without its schema: allow history and the
      // statement's own common table expressions, nothing stored.
      return is_history || !static_cast<const Schema*>(user)->is_stored(table) ? SQLITE_OK : SQLITE_DENY;
    }
    default:
      return SQLITE_DENY;
  }
}

struct Deadline {
  Clock::time_point at;
  // Lets run() tell a stop at the time limit from other step failures.
  bool hit = false;
};

// SQLite's progress callback: 0 lets the statement go on, and nonzero stops it with
// SQLITE_INTERRUPT.
int check_deadline(void* p) {
  auto* d = static_cast<Deadline*>(p);
  if (Clock::now() < d->at) return 0;
  d->hit = true;
  return 1;
}

// Fences the connection in for the page's SQL, and takes the fence down again when it goes
// away: query-only, the authorizer, the time limit. When the connection cannot be made
// writable again it is dropped from the pool.
class Fence {
 public:
  Fence(sqlite::PooledConnection& conn, const Schema& schema, Deadline& deadline) : conn_(conn) {
    ok_ = conn_->execute_batch("PRAGMA query_only = ON").has_value();
    sqlite3_set_authorizer(conn_->raw(), authorize, const_cast<Schema*>(&schema));
    // Calls back about every 1000 virtual machine instructions, so the limit also applies inside a
    // single long step.
    sqlite3_progress_handler(conn_->raw(), 1000, check_deadline, &deadline);
  }
  ~Fence() {
    sqlite3_progress_handler(conn_->raw(), 0, nullptr, nullptr);
    sqlite3_set_authorizer(conn_->raw(), nullptr, nullptr);
    if (!ok_ || !conn_->execute_batch("PRAGMA query_only = OFF")) conn_.discard();
  }
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;
  bool ok() const { return ok_; }

 private:
  sqlite::PooledConnection& conn_;
  bool ok_;
};

Json cell_to_json(const sqlite::Statement& stmt, int i) {
  switch (stmt.column_type(i)) {
    case sqlite::ColumnType::Null:
      return nullptr;
    case sqlite::ColumnType::Integer:
      return stmt.column_int64(i);
    case sqlite::ColumnType::Real: {
      double d = stmt.column_double(i);
      // JSON has no infinity or NaN, so a value such as 9e999 becomes null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case sqlite::ColumnType::Text:
      return base::utf8::lossy(stmt.column_bytes(i));
    case sqlite::ColumnType::Blob: {
      // A blob becomes an array of numbers: x'00ff10' gives [0,255,16].
      Json bytes = Json::array();
      for (auto b : stmt.column_blob(i)) bytes.push_back(b);
      return bytes;
    }
  }
  return nullptr;
}

// The cell as cell_to_json gives it, written straight into `out` in the compact form.
void write_cell(std::string& out, const sqlite::Statement& stmt, int i) {
  sqlite3_stmt* raw = stmt.raw();
  switch (stmt.column_type(i)) {
    case sqlite::ColumnType::Null:
      out += "null";
      return;
    case sqlite::ColumnType::Integer: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars adds no
      // terminator, so the end pointer marks the length.
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, stmt.column_int64(i)).ptr;
      out.append(buf, end);
      return;
    }
    case sqlite::ColumnType::Real:
      json_text::write_double(out, stmt.column_double(i));
      return;
    case sqlite::ColumnType::Text: {
      // Reads the bytes in place. SQLite owns them and the pointer lasts only until the next step,
      // so they are written out before returning. It can be null for a zero-length value.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(raw, i));
      const int n = sqlite3_column_bytes(raw, i);
      std::string_view text = p != nullptr && n > 0 ? std::string_view(p, static_cast<std::size_t>(n)) : "";
      // Valid text is written without a copy; only text with invalid UTF-8 pays for a repaired
      // one.
      if (base::utf8::valid_prefix(text) == text.size()) {
        json_text::write_string(out, text);
      } else {
        json_text::write_string(out, base::utf8::lossy(text));
      }
      return;
    }
    case sqlite::ColumnType::Blob: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, i));
      const int n = sqlite3_column_bytes(raw, i);
      out += '[';
      for (int k = 0; p != nullptr && k < n; ++k) {
        if (k > 0) out += ',';
        // A byte has at most three digits, 255 being the largest.
        char buf[4];
        auto end = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[k])).ptr;
        out.append(buf, end);
      }
      out += ']';
      return;
    }
  }
  out += "null";
}

}  // namespace

std::expected<sqlite::PooledConnection, Error> History::conn() const {
  // A default-constructed History has no Db of its own and uses the shared DATABASE, whose failure
  // to open is returned to the caller.
  if (db_) return db_->conn();
  return KIV_TRY(sqlite::DATABASE()).conn();
}

// Runs the first statement of `sql` fenced in, with `params` bound: `columns(stmt)` once before
// the first step, then `row(stmt)` for every row.
template <class Columns, class Row>
std::expected<void, Error> History::run(std::string_view sql, const std::vector<Param>& params, Columns&& columns,
                                        Row&& row) const {
  // The order of the locals matters. They are destroyed in reverse, so the statement is finalized
  // before the fence comes down, the fence is gone before the schema and deadline it points to,
  // and the connection is released last.
  auto conn = KIV_TRY(this->conn());
  // The clock starts once a connection is in hand, so waiting for the pool does not use up the
  // query's time.
  Deadline deadline{Clock::now() + time_limit_};
  // Read before the fence goes up, because the authorizer would refuse sqlite_schema. Reading it
  // on each run picks up tables created since the last one.
  auto schema = KIV_TRY(read_schema(*conn));
  Fence fence(conn, schema, deadline);
  if (!fence.ok()) return std::unexpected(conn->last_error());
  // The authorizer is consulted here, so a forbidden statement fails before binding. The early
  // return still takes the fence down.
  auto stmt = KIV_TRY(conn->prepare(sql));
  auto needed = static_cast<std::size_t>(stmt.parameter_count());
  if (params.size() != needed) {
    return std::unexpected(sqlite::SqliteError::wrong_parameter_count(params.size(), needed));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] is bound to ?1.
    KIV_TRY_VOID(stmt.bind(static_cast<int>(i) + 1, params[i]));
  }
  columns(stmt);
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      // Replaces SQLite's general interrupt text with one that names the limit, such as 300 ms.
      if (deadline.hit) {
        return std::unexpected(sqlite::SqliteError::failure(
            SQLITE_INTERRUPT, SQLITE_INTERRUPT,
            fmt::format("interrupted: the query ran longer than {} ms", time_limit_.count())));
      }
      return std::unexpected(more.error());
    }
    if (!*more) return {};
    row(stmt);
  }
}

std::expected<std::vector<Json>, Error> History::query(std::string_view sql, const std::vector<Param>& params) const {
  std::vector<Json> rows;
  std::vector<std::string> names;
  KIV_TRY_VOID(run(
      sql, params,
      [&](const sqlite::Statement& stmt) {
        for (int i = 0; i < stmt.column_count(); ++i) names.push_back(stmt.column_name(i));
      },
      [&](const sqlite::Statement& stmt) {
        Json::object_t row;
        for (int i = 0; i < static_cast<int>(names.size()); ++i) {
          // Assigning over an existing key makes the later column win: SELECT 1 AS a, 2 AS a gives
          // {"a":2}.
          row.insert_or_assign(names[static_cast<std::size_t>(i)], cell_to_json(stmt, i));
        }
        rows.emplace_back(std::move(row));
      }));
  return rows;
}

std::expected<void, Error> History::query_json(std::string_view sql, const std::vector<Param>& params,
                                               std::string& out) const {
  // Remembers where the caller's text ends, so a failure can cut off everything added after it.
  const std::size_t start = out.size();
  // The members of every row in key order, each the column whose value it takes (the last of
  // its name) and the text before that value: `{"name":` for the first, `,"name":` after.
  std::vector<std::pair<int, std::string>> members;
  bool first_row = true;
  out += '[';
  auto written = run(
      sql, params,
      [&](const sqlite::Statement& stmt) {
        // Sorts the names bytewise and keeps the last index of each. For 1 AS b, 2 AS a, 3 AS b it
        // holds a at 1 and b at 2, and the row is written as {"a":2,"b":3}.
        std::map<std::string, int, std::less<>> last;
        for (int i = 0; i < stmt.column_count(); ++i) last.insert_or_assign(stmt.column_name(i), i);
        for (const auto& [name, index] : last) {
          std::string prefix(members.empty() ? "{" : ",");
          // Names are escaped once here instead of again for each row.
          json_text::write_string(prefix, name);
          prefix += ':';
          members.emplace_back(index, std::move(prefix));
        }
      },
      [&](const sqlite::Statement& stmt) {
        if (!first_row) out += ',';
        first_row = false;
        // The opening brace is part of the first member's prefix, so a row without members has to
        // write both braces itself.
        if (members.empty()) {
          out += "{}";
          return;
        }
        for (const auto& [index, prefix] : members) {
          out += prefix;
          write_cell(out, stmt, index);
        }
        out += '}';
      });
  if (!written) {
    // Removes the opening bracket along with any rows already written before the failure.
    out.resize(start);
    return std::unexpected(std::move(written).error());
  }
  out += ']';
  return {};
}

}  // namespace kiv_settings::history
