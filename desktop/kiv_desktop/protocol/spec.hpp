#pragma once
// The popup's completion-spec scheme "spec": the merged index of the spec servers at
// "/index.json", and any other path as that spec file from the server that lists it.
//
//   spec://localhost/index.json   -> {"completions":[...],"diffVersionedCompletions":[...]}
//   spec://localhost/git.js       -> git.js from the staff server when it lists "git", else the
//                                    public one
//
// Each server's index is fetched once and kept in INDEX_CACHE until clear_index_cache (the
// corporate-auth cookie listener calls it when the cookie file changes); an index that failed is
// fetched again once it is a minute old.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "base/url.hpp"

namespace kiv_desktop::protocol::spec {

// How a spec server is reached: a plain GET through the shared client, or the corporate-auth
// signed-cookie request.
enum class AuthType { Plain, Cardo };

struct CdnSource {
  base::Url url;
  AuthType auth = AuthType::Plain;
};

// A server's "/index.json", and the merged index served to the pages.
struct SpecIndex {
  std::vector<std::string> completions;
  std::vector<std::string> diff_versioned_completions;
  bool operator==(const SpecIndex&) const = default;
};

// A fetched index with the server it came from.
struct SpecIndexMeta {
  CdnSource cdn_source;
  SpecIndex index;
};

// One queried server's entry of the cache.
using IndexResult = std::expected<SpecIndexMeta, base::Error>;

// How long a fill that holds a failed entry is kept before the next request fetches again.
inline constexpr std::chrono::seconds FAILED_INDEX_TTL{60};

// The process-wide index cache. `indexes` (guarded by `mutex`) is absent until the first
// request and after a clear; present, it holds one entry per queried server in server order (a
// skipped server has none). `filled_at` is the time of the fill that made it.
struct IndexCache {
  base::AsyncMutex mutex;
  std::optional<std::vector<IndexResult>> indexes;
  base::Instant filled_at{};

  // Whether the held list must be fetched again at `now`: absent, or holding an error older
  // than FAILED_INDEX_TTL.
  bool stale(base::Instant now) const;
};
IndexCache& INDEX_CACHE();

// Waits for the cache (and any fill in progress) and empties it; the next request fetches again.
base::awaitable<void> clear_index_cache();

}  // namespace kiv_desktop::protocol::spec
