#pragma once
// The secret store of the log-in: text values by key in the database's `auth_kv` table (the
// stored token and client registration). Three layers, each forwarding to the next unchanged:
// SecretStore, the face the log-in uses; linux::SecretStoreImpl, the implementation chosen for
// this platform; sqlite::SqliteSecretStore, which does the work over the process-wide database.
//
// A store is cheap: make one when needed (it holds only a reference to the database) and drop
// it. Values are stored byte for byte; the database file's own protection guards them. Every
// operation completes on its first resumption: it runs its one statement on the calling thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/zeroizing_string.hpp"
#include "kiv_auth/error.hpp"
#include "kiv_auth/secret_store/linux.hpp"

namespace kiv_auth::secret_store {

// A text that never shows in debug output: its debug form is the word Secret.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_(text) {}
  // The text itself, for sending or storing it.
  std::string_view expose() const { return text_.view(); }
  bool operator==(const Secret& o) const { return text_ == o.text_; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Secret"); }

 private:
  base::ZeroizingString text_;
};

class SecretStore {
 public:
  // A store over the process-wide database; DbOpenError when it failed to open (the same kept
  // failure every time).
  static base::awaitable<std::expected<SecretStore, Error>> new_();
  explicit SecretStore(linux::SecretStoreImpl inner) : inner_(std::move(inner)) {}

  // The value under `key`; nothing when no row has it (an empty text is a value).
  base::awaitable<std::expected<std::optional<Secret>, Error>> get(std::string_view key) const;
  // Stores `value` under `key`, replacing an earlier value.
  base::awaitable<std::expected<void, Error>> set(std::string_view key, std::string_view value) const;
  // Removes `key`; a missing key is no error.
  base::awaitable<std::expected<void, Error>> delete_(std::string_view key) const;
  // Removes `key` only while it still holds exactly `value` (a value read earlier), in one
  // statement, so a value stored since then stays; true when it was removed.
  base::awaitable<std::expected<bool, Error>> delete_if(std::string_view key, std::string_view value) const;

 private:
  linux::SecretStoreImpl inner_;
};

}  // namespace kiv_auth::secret_store

namespace kiv_auth {
using secret_store::Secret;
using secret_store::SecretStore;
}  // namespace kiv_auth
