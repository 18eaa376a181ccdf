#pragma once
// Read access to the command history: a page's SQL query over the `history` table, run with
// bound parameters, rows returned as JSON objects.
//
// The SQL comes from pages, so it runs fenced in: an authorizer allows only reading `history`
// (SELECT, sub-queries, common table expressions and function calls), the connection is
// query-only meanwhile, and the query stops at a time limit. Only the first statement of the
// text is prepared and run.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_settings/error.hpp"
#include "kiv_settings/json_text.hpp"
#include "kiv_settings/sqlite/db.hpp"

namespace kiv_settings::history {

using sqlite::Db;
using Param = sqlite::Value;

inline constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT = std::chrono::seconds(10);

class History {
 public:
  // On DATABASE.
  History() = default;
  explicit History(Db db, std::chrono::milliseconds time_limit = DEFAULT_TIME_LIMIT)
      : db_(std::move(db)), time_limit_(time_limit) {}

  // One pooled connection of the held Db, or of DATABASE.
  std::expected<sqlite::PooledConnection, Error> conn() const;

  // Runs the first statement of `sql` with `params` bound to ?1, ?2, ... and returns its rows
  // in SQLite's order, each an object from column name to value (a later column of the same
  // name wins). NULL is null, INTEGER an integer, REAL a number (null when not finite), TEXT a
  // string (invalid UTF-8 replaced by U+FFFD), BLOB an array of byte values.
  std::expected<std::vector<Json>, Error> query(std::string_view sql, const std::vector<Param>& params) const;
  // The same rows as a JSON array in the compact written form (json_text::write_compact of
  // `query`'s rows), appended to `out` as they are stepped; on failure `out` is left as it was.
  std::expected<void, Error> query_json(std::string_view sql, const std::vector<Param>& params,
                                        std::string& out) const;

 private:
  template <class Columns, class Row>
  std::expected<void, Error> run(std::string_view sql, const std::vector<Param>& params, Columns&& columns,
                                 Row&& row) const;

  std::optional<Db> db_;
  std::chrono::milliseconds time_limit_ = DEFAULT_TIME_LIMIT;
};

}  // namespace kiv_settings::history
