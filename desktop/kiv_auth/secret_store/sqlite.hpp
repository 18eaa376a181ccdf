#pragma once
// The secret store over the database: one `auth_kv` row per key, through the database's pooled
// connections.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_auth/error.hpp"
#include "kiv_settings/sqlite/db.hpp"

namespace kiv_auth::secret_store::sqlite {

class SqliteSecretStore {
 public:
  // Over the process-wide database: DbOpenError with the kept failure's message when it could
  // not be opened or migrated.
  static std::expected<SqliteSecretStore, Error> new_();
  explicit SqliteSecretStore(kiv_settings::sqlite::Db db) : db_(std::move(db)) {}

  // Database failures are Setting.
  std::expected<std::optional<std::string>, Error> get(std::string_view key) const;
  std::expected<void, Error> set(std::string_view key, std::string_view value) const;
  std::expected<void, Error> delete_(std::string_view key) const;
  // Removes `key` only while it holds exactly `value`; true when it did.
  std::expected<bool, Error> delete_if(std::string_view key, std::string_view value) const;

 private:
  kiv_settings::sqlite::Db db_;
};

}  // namespace kiv_auth::secret_store::sqlite
