#include "kiv_settings/history.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>

#include "base/utf8.hpp"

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
      if (sqlite3_stricmp(n.c_str(), name) == 0) return true;
    }
    return false;
  }
};

std::expected<Schema, sqlite::SqliteError> read_schema(sqlite::Connection& conn) {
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
      if (table == nullptr) return SQLITE_DENY;
      bool is_history = sqlite3_stricmp(table, "history") == 0;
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
  bool hit = false;
};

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
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case sqlite::ColumnType::Text:
      return base::utf8::lossy(stmt.column_bytes(i));
    case sqlite::ColumnType::Blob: {
      Json bytes = Json::array();
      for (auto b : stmt.column_blob(i)) bytes.push_back(b);
      return bytes;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<sqlite::PooledConnection, Error> History::conn() const {
  if (db_) return db_->conn();
  return KIV_TRY(sqlite::DATABASE()).conn();
}

std::expected<std::vector<Json>, Error> History::query(std::string_view sql, const std::vector<Param>& params) const {
  auto conn = KIV_TRY(this->conn());
  Deadline deadline{Clock::now() + time_limit_};
  auto schema = KIV_TRY(read_schema(*conn));
  std::vector<Json> rows;
  {
    Fence fence(conn, schema, deadline);
    if (!fence.ok()) return std::unexpected(conn->last_error());
    auto stmt = KIV_TRY(conn->prepare(sql));
    auto needed = static_cast<std::size_t>(stmt.parameter_count());
    if (params.size() != needed) {
      return std::unexpected(sqlite::SqliteError::wrong_parameter_count(params.size(), needed));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      KIV_TRY_VOID(stmt.bind(static_cast<int>(i) + 1, params[i]));
    }
    int columns = stmt.column_count();
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) names.push_back(stmt.column_name(i));
    for (;;) {
      auto more = stmt.step();
      if (!more) {
        if (deadline.hit) {
          return std::unexpected(sqlite::SqliteError::failure(
              SQLITE_INTERRUPT, SQLITE_INTERRUPT,
              fmt::format("interrupted: the query ran longer than {} ms", time_limit_.count())));
        }
        return std::unexpected(more.error());
      }
      if (!*more) break;
      Json::object_t row;
      for (int i = 0; i < columns; ++i) row.insert_or_assign(names[i], cell_to_json(stmt, i));
      rows.emplace_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace kiv_settings::history
