/*
 * Keeps the schema's SQL as compile-time data, from the table that records migrations to the state
 * and auth_kv tables. Entries build on earlier ones: version 2 drops two columns that version 1
 * created, and version 3 renames its time column, so they have to run in ascending order.
 */
#pragma once
// The schema changes of the database, in order; a migration's version is its position.

#include <array>
#include <cstdint>
#include <string_view>

namespace kiv_settings::sqlite {

// In MIGRATIONS both views point at string literals, so an entry owns no text. The sql may hold
// several statements, as in versions 2 and 3.
struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// The size has to grow with the list: too many entries fail to compile, while too few leave an
// empty one with version 0.
inline constexpr std::array<Migration, 6> MIGRATIONS = {{
    {0, "000_migration_table",
     "CREATE TABLE IF NOT EXISTS migrations (\n"
     "    id INTEGER PRIMARY KEY,\n"
     "    version INTEGER NOT NULL,\n"
     "    migration_time INTEGER NOT NULL\n"
     ");"},
    {1, "001_history_table",
     "CREATE TABLE IF NOT EXISTS history (\n"
     "    id INTEGER PRIMARY KEY,\n"
     "    command TEXT,\n"
     "    shell TEXT,\n"
     "    pid INTEGER,\n"
     "    session_id TEXT,\n"
     "    cwd TEXT,\n"
     "    time INTEGER,\n"
     "    in_ssh INTEGER,\n"
     "    in_docker INTEGER,\n"
     "    hostname TEXT,\n"
     "    exit_code INTEGER\n"
     ");\n"},
    {2, "002_drop_history_in_ssh_docker",
     "ALTER TABLE history DROP COLUMN in_ssh;\n"
     "ALTER TABLE history DROP COLUMN in_docker;\n"
     " "},
    {3, "003_improved_history_timing",
     "ALTER TABLE history RENAME COLUMN time TO start_time;\n"
     "ALTER TABLE history ADD COLUMN end_time INTEGER;\n"
     "ALTER TABLE history ADD COLUMN duration INTEGER;\n"},
    {4, "004_state_table",
     "CREATE TABLE state (\n"
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT\n"
     ");\n"},
    {5, "005_auth_table",
     "-- We create a separate auth_kv to ensure the data is not available in all the same\n"
     "-- places that the state is available in\n"
     "CREATE TABLE auth_kv (\n"
     "    key TEXT PRIMARY KEY,\n"
     "    value TEXT\n"
     ");\n"},
}};

}  // namespace kiv_settings::sqlite
