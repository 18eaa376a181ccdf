#pragma once
// The history query request: a page's SQL over the command history with typed positional
// parameters, the rows as one JSON array.

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::history {

// Runs on the blocking pool; the history accessor fences the query in (read-only, `history`
// only, a time limit of its own).
base::awaitable<RequestResult> query(::kiv::HistoryQueryRequest request);

}  // namespace kiv_desktop_api::requests::history
