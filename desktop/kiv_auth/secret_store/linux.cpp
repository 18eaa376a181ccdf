/*
 * Opens the database store and wraps it; a failure to open is handed on as it came.
 */
#include "kiv_auth/secret_store/linux.hpp"

namespace kiv_auth::secret_store::linux {

std::expected<SecretStoreImpl, Error> SecretStoreImpl::new_() {
  auto inner = sqlite::SqliteSecretStore::new_();
  if (!inner) return std::unexpected(std::move(inner.error()));
  return SecretStoreImpl(std::move(*inner));
}

}  // namespace kiv_auth::secret_store::linux
