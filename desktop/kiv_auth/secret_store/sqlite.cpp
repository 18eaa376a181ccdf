/*
 * Maps each store operation to one call on the database handle and turns settings errors into
 * log-in errors. The kind tells when it failed: opening gives DbOpenError, a later statement gives
 * Setting.
 */
#include "kiv_auth/secret_store/sqlite.hpp"

namespace kiv_auth::secret_store::sqlite {

std::expected<SqliteSecretStore, Error> SqliteSecretStore::new_() {
  auto db = kiv_settings::sqlite::DATABASE();
  if (!db) return std::unexpected(Error(error::DbOpenError::from_settings(db.error())));
  return SqliteSecretStore(std::move(*db));
}

std::expected<std::optional<std::string>, Error> SqliteSecretStore::get(std::string_view key) const {
  auto v = db_.get_auth_value(key);
  if (!v) return std::unexpected(Error(std::move(v.error())));
  // The optional is passed on as it is: empty means no row, which is no error.
  return std::move(*v);
}

std::expected<void, Error> SqliteSecretStore::set(std::string_view key, std::string_view value) const {
  auto r = db_.set_auth_value(key, value);
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

std::expected<void, Error> SqliteSecretStore::delete_(std::string_view key) const {
  auto r = db_.unset_auth_value(key);
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

std::expected<bool, Error> SqliteSecretStore::delete_if(std::string_view key, std::string_view value) const {
  auto r = db_.unset_auth_value_if(key, value);
  if (!r) return std::unexpected(Error(std::move(r.error())));
  // False is a success too: the key was missing or held another value.
  return *r;
}

}  // namespace kiv_auth::secret_store::sqlite
