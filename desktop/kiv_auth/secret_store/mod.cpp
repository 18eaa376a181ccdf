/*
 * Puts a coroutine face on the platform store's blocking calls; no body here awaits anything.
 * Errors pass through unchanged, and a value that was read leaves as a Secret.
 */
#include "kiv_auth/secret_store/mod.hpp"

namespace kiv_auth::secret_store {

base::awaitable<std::expected<SecretStore, Error>> SecretStore::new_() {
  auto inner = linux::SecretStoreImpl::new_();
  if (!inner) co_return std::unexpected(std::move(inner.error()));
  co_return SecretStore(std::move(*inner));
}

// The coroutine holds only a view, so the key's text must live until the await ends.
base::awaitable<std::expected<std::optional<Secret>, Error>> SecretStore::get(std::string_view key) const {
  auto v = inner_.get(key);
  if (!v) co_return std::unexpected(std::move(v.error()));
  // A missing row is a success without a Secret.
  if (!*v) co_return std::optional<Secret>();
  co_return std::optional<Secret>(Secret(**v));
}

base::awaitable<std::expected<void, Error>> SecretStore::set(std::string_view key, std::string_view value) const {
  co_return inner_.set(key, value);
}

base::awaitable<std::expected<void, Error>> SecretStore::delete_(std::string_view key) const {
  co_return inner_.delete_(key);
}

base::awaitable<std::expected<bool, Error>> SecretStore::delete_if(std::string_view key, std::string_view value) const {
  co_return inner_.delete_if(key, value);
}

}  // namespace kiv_auth::secret_store
