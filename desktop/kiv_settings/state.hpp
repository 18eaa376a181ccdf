#pragma once
// The application's state: JSON values under dotted keys in the `state` table of the
// process-wide database (or of a given Db).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"
#include "kiv_settings/sqlite/db.hpp"

namespace kiv_settings::state {

using sqlite::Db;

// The key's value, none when it has no row.
std::expected<std::optional<Json>, Error> get_value(std::string_view key);
// The key's string; none when it has no row or holds another kind of value.
std::expected<std::optional<std::string>, Error> get_string(std::string_view key);
std::expected<void, Error> set_value(std::string_view key, const Json& value);
std::expected<void, Error> remove_value(std::string_view key);
// Every readable pair of `state`.
std::expected<Json::object_t, Error> all();

// A handle on the state table: of DATABASE, or of the Db it holds.
class State {
 public:
  State() = default;
  explicit State(Db db) : db_(std::move(db)) {}

  // The stored boolean; `fallback` for no row, another kind of value, or any failure.
  bool get_bool_or(std::string_view key, bool fallback) const;
  std::expected<std::optional<std::string>, Error> get_string(std::string_view key) const;
  std::expected<void, Error> set_value(std::string_view key, const Json& value) const;
  // The previous boolean; stores (previous OR value).
  std::expected<bool, Error> atomic_bool_or(std::string_view key, bool value) const;

 private:
  std::expected<Db, Error> db() const;
  std::optional<Db> db_;
};

}  // namespace kiv_settings::state
