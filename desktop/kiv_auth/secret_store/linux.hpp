#pragma once
// The secret store's implementation on Linux: the database store, unchanged. (A keyring back end
// would go here; the values stay in the database's `auth_kv` table for now.)

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_auth/error.hpp"
#include "kiv_auth/secret_store/sqlite.hpp"

namespace kiv_auth::secret_store::linux {

class SecretStoreImpl {
 public:
  static std::expected<SecretStoreImpl, Error> new_();
  explicit SecretStoreImpl(sqlite::SqliteSecretStore inner) : inner_(std::move(inner)) {}

  std::expected<std::optional<std::string>, Error> get(std::string_view key) const { return inner_.get(key); }
  std::expected<void, Error> set(std::string_view key, std::string_view value) const { return inner_.set(key, value); }
  std::expected<void, Error> delete_(std::string_view key) const { return inner_.delete_(key); }
  std::expected<bool, Error> delete_if(std::string_view key, std::string_view value) const {
    return inner_.delete_if(key, value);
  }

 private:
  sqlite::SqliteSecretStore inner_;
};

}  // namespace kiv_auth::secret_store::linux
