#include "kiv_settings/sqlite/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <variant>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "kiv_settings/sqlite/migrations.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_settings::sqlite {

constexpr std::string_view log_target = "kiv_settings::sqlite";

std::string_view table_name(Table table) { return table == Table::State ? "state" : "auth_kv"; }

namespace {

// Creates the database file with mode 0600 when it does not exist, so it never exists with a
// wider mode. Failures are left to the connections, which report them.
void precreate_private(const std::filesystem::path& path) {
  (void)base::file::open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

std::expected<void, base::IoError> make_private(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::IoError::last_os_error());
  if ((st.st_mode & 0777) == 0600) return {};
  while (::chmod(path.c_str(), 0600) != 0) {
    if (errno != EINTR) return std::unexpected(base::IoError::last_os_error());
  }
  return {};
}

std::expected<void, SqliteError> apply_migrations(Connection& conn) {
  for (const auto& m : MIGRATIONS) {
    auto check = conn.prepare("SELECT COUNT(*) FROM migrations WHERE version = ?1");
    bool applied = false;
    if (check) {
      KIV_TRY_VOID(check->bind(1, Value(m.version)));
      if (KIV_TRY(check->step())) applied = check->column_int64(0) > 0;
    } else if (check.error().message().find("no such table") == std::string::npos) {
      return std::unexpected(check.error());
    }
    if (applied) continue;
    KIV_INFO({{"version", m.version}, {"name", m.name}}, "Applying migration");
    KIV_TRY_VOID(conn.execute_batch(std::string(m.sql)));
    auto record = KIV_TRY(
        conn.prepare("INSERT INTO migrations (version, migration_time) VALUES (?1, strftime('%s', 'now'));"));
    KIV_TRY_VOID(record.bind(1, Value(m.version)));
    KIV_TRY_VOID(record.execute());
  }
  return {};
}

}  // namespace

std::expected<Db, Error> Db::open(const std::filesystem::path& path, PoolConfig config) {
  auto parent = path.parent_path();
  struct stat st {};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    if (auto made = kiv_util::directories::create_private_dir_all(parent); !made) {
      return std::unexpected(made.error());
    }
  }
  precreate_private(path);
  auto factory = [path]() -> std::expected<Connection, SqliteError> {
    auto conn = KIV_TRY(Connection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
    KIV_TRY_VOID(conn.busy_timeout(BUSY_TIMEOUT_MS));
    return conn;
  };
  auto pool = KIV_TRY(Pool::build(factory, config));
  // On failure the pool (and every connection) closes as `pool` goes away.
  KIV_TRY_VOID(make_private(path));
  // SQLite gives the journal, write-ahead log and shared-memory files the mode of the database
  // file when it creates them; ones left by an earlier run with a wider mode are narrowed too.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto side = path;
    side += suffix;
    if (auto made = make_private(side); !made && made.error().kind() != base::IoErrorKind::NotFound) {
      return std::unexpected(Error(made.error()));
    }
  }
  return Db(std::move(pool), path);
}

std::expected<PooledConnection, Error> Db::conn() const { return KIV_TRY(pool_->get()); }

std::expected<void, Error> Db::migrate() const {
  auto conn = KIV_TRY(this->conn());
  // IMMEDIATE: take the write lock at the start, so a writer elsewhere makes us wait for the
  // busy time-out rather than fail on the first write.
  KIV_TRY_VOID(in_immediate_transaction(*conn, [&] { return apply_migrations(*conn); }));
  return {};
}

namespace {

using DatabaseState = std::optional<std::variant<Db, std::string>>;

// The process-wide database: none until the first use, then the database or the text of a
// hard failure. Never destroyed: users on other threads may still hold it while the process
// exits.
base::Locked<DatabaseState>& database_state() {
  static auto* state = new base::Locked<DatabaseState>;
  return *state;
}

}  // namespace

void reset_database_for_tests() { database_state().replace(std::nullopt); }

std::expected<Db, Error> DATABASE() {
  return database_state().with([](DatabaseState& state) -> std::expected<Db, Error> {
    if (!state) {
      auto opened = []() -> std::expected<Db, Error> {
        auto db = KIV_TRY(Db::new_());
        KIV_TRY_VOID(db.migrate());
        return db;
      }();
      if (opened) {
        state.emplace(std::move(*opened));
      } else {
        const Error& err = opened.error();
        bool transient = err.kind() == Error::Kind::PoolError ||
                         (err.sqlite_error() != nullptr && err.sqlite_error()->is_busy());
        if (transient) return std::unexpected(Error::db_open_error(err.message()));
        state.emplace(err.message());
      }
    }
    if (auto* db = std::get_if<Db>(&*state)) return *db;
    return std::unexpected(Error::db_open_error(std::get<std::string>(*state)));
  });
}

}  // namespace kiv_settings::sqlite
