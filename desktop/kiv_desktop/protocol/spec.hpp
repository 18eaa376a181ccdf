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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_request/http.hpp"
#include "webview_shell/http.hpp"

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

// Everything the scheme reaches out to. The process uses the built-in one; tests install theirs.
struct Backend {
  // The spec servers in order: the public one (Plain) first, the staff one (Cardo) second.
  std::vector<CdnSource> cdns;
  // The shared HTTP client, none when it could not be built.
  std::function<std::optional<kiv_request::Client>()> client;
  // The corporate-auth signed-cookie request.
  std::function<base::awaitable<std::expected<kiv_request::Response, base::Error>>(base::Url)> cardo;
  // The stored log-in token (nothing when nobody is logged in).
  std::function<base::awaitable<std::expected<std::optional<kiv_auth::mavrin_id::MavrinIdToken>, base::Error>>()> token;
  // The longest one server's index fetch may take, so that a hung server holds the cache lock no
  // longer than this.
  base::Duration fill_limit = std::chrono::seconds(15);
};

// The servers' base URLs: "TAVI_SPEC_SERVER_URL" / "TAVI_STAFF_SPEC_SERVER_URL" when set to an
// absolute https URL, else the built-in servers.
inline constexpr std::string_view DEFAULT_SPEC_SERVER_URL = "https://specs.orvanetavi.com";
inline constexpr std::string_view DEFAULT_STAFF_SPEC_SERVER_URL = "https://staff-specs.orvane.com";
std::vector<CdnSource> cdns_from(const std::optional<std::string>& public_url, const std::optional<std::string>& staff_url);

// The backend in use: the one installed for tests, else the built-in one (made on first use).
std::shared_ptr<const Backend> backend();
// Installs a backend (none restores the built-in one).
void set_backend_for_tests(std::shared_ptr<const Backend> backend);

// "Plain": GET through `client`; "Cardo": the signed-cookie request. A final status outside
// 200-299 is an error naming the status and the URL.
base::awaitable<std::expected<kiv_request::Response, base::Error>> get(AuthType auth, const Backend& backend,
                                                                       const kiv_request::Client& client, base::Url url);

// One server's index: nothing when the server is skipped (the staff server for anyone who is
// not staff), else the parsed index or the error.
base::awaitable<std::optional<IndexResult>> fetch_index(CdnSource source, std::shared_ptr<const Backend> backend,
                                                        kiv_request::Client client);

// The body of an "/index.json": an object with the arrays of strings "completions" and
// "diffVersionedCompletions" (each once; other keys ignored), or an array of those two arrays.
std::expected<SpecIndex, base::Error> parse_index(std::string_view json);
// The compact form served to the pages.
std::string index_to_json(const SpecIndex& index);

// The cache's list, filled first when absent or stale; the cache lock stays held while the
// caller looks at it.
struct IndexList {
  base::AsyncMutex::Guard guard;
  const std::vector<IndexResult>* list;
};
base::awaitable<IndexList> remote_index_json(const kiv_request::Client& client);

// The union of every fetched index, each list sorted and without repeats; failed servers are
// logged and left out.
base::awaitable<SpecIndex> merged_index_json(const kiv_request::Client& client);

// The popup's scheme "spec". Reads only the request's path.
base::awaitable<std::expected<webview_shell::http::Response, base::Error>> handle(kiv_os_shim::ContextArc ctx,
                                                                                  webview_shell::http::Request request,
                                                                                  webview::WindowId window_id);

}  // namespace kiv_desktop::protocol::spec
