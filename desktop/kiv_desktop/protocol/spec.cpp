#include "kiv_desktop/protocol/spec.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/task.hpp"
#include "kiv_desktop/protocol/resource.hpp"
#include "kiv_os_shim/env.hpp"
#include "kiv_request/cardo_request.hpp"
#include "kiv_request/client.hpp"

namespace kiv_desktop::protocol::spec {

namespace {

constexpr std::string_view log_target = "kiv_desktop::protocol::spec";

using HttpAnswer = std::expected<kiv_request::Response, base::Error>;

std::optional<base::Url> https_url(std::string_view source, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto url = base::Url::parse(*text);
  if (!url || url->scheme() != "https" || !url->host() || url->host()->empty()) {
    KIV_ERROR("Ignoring the spec server URL of {}, {}: not an absolute https URL", source, base::debug_string(*text));
    return std::nullopt;
  }
  return std::move(*url);
}

std::optional<std::string> env_var(std::string_view name) {
  auto v = kiv_os_shim::env::Env::real().get(name);
  if (!v || v->empty()) return std::nullopt;
  return std::move(*v);
}

std::shared_ptr<const Backend> builtin_backend() {
  auto b = std::make_shared<Backend>();
  b->cdns = cdns_from(env_var("TAVI_SPEC_SERVER_URL"), env_var("TAVI_STAFF_SPEC_SERVER_URL"));
  b->client = [] { return kiv_request::client(); };
  b->cardo = [](base::Url url) -> base::awaitable<HttpAnswer> {
    auto op = kiv_request::cardo::cardo_request(std::move(url));
    auto r = co_await std::move(op);
    if (!r) co_return std::unexpected(base::Error::from(r.error()));
    co_return std::move(*r);
  };
  b->token = []() -> base::awaitable<std::expected<std::optional<kiv_auth::mavrin_id::MavrinIdToken>, base::Error>> {
    auto loading = kiv_auth::mavrin_id::mavrin_id_token();
    auto token = co_await std::move(loading);
    if (!token) co_return std::unexpected(base::Error::from(token.error()));
    co_return std::move(*token);
  };
  return b;
}

std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const Backend>& installed_backend() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& b = *new std::shared_ptr<const Backend>();
  return b;
}

webview_shell::http::Response res_ok(std::vector<std::uint8_t> body, std::string content_type) {
  webview_shell::http::Response r;
  r.status = 200;
  r.headers.insert("Content-Type", std::move(content_type));
  r.body = webview_shell::http::Body(std::move(body));
  return r;
}

webview_shell::http::Response res_404() {
  webview_shell::http::Response r;
  r.status = 404;
  r.headers.insert("Content-Type", "text/plain");
  r.body = webview_shell::http::Body::from_static(std::string_view("Not Found"));
  return r;
}

// A list of strings, or why not.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& value, std::string_view what) {
  if (!value.is_array()) return std::unexpected(fmt::format("{}: expected an array of strings", what));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(fmt::format("{}: expected a string, found {}", what, item.type_name()));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Whether `name` is in `sorted` (searched as sent, byte-wise).
bool lists(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Servers

std::vector<CdnSource> cdns_from(const std::optional<std::string>& public_url, const std::optional<std::string>& staff_url) {
  auto first = https_url("TAVI_SPEC_SERVER_URL", public_url);
  auto second = https_url("TAVI_STAFF_SPEC_SERVER_URL", staff_url);
  return {
      CdnSource{first ? *first : *base::Url::parse(DEFAULT_SPEC_SERVER_URL), AuthType::Plain},
      CdnSource{second ? *second : *base::Url::parse(DEFAULT_STAFF_SPEC_SERVER_URL), AuthType::Cardo},
  };
}

std::shared_ptr<const Backend> backend() {
  {
    std::lock_guard lock(backend_mutex());
    if (installed_backend()) return installed_backend();
  }
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& builtin = *new const std::shared_ptr<const Backend>(builtin_backend());
  return builtin;
}

void set_backend_for_tests(std::shared_ptr<const Backend> b) {
  std::lock_guard lock(backend_mutex());
  installed_backend() = std::move(b);
}

// ---------------------------------------------------------------------------------------------
// Index cache

bool IndexCache::stale(base::Instant now) const {
  if (!indexes) return true;
  bool failed = std::any_of(indexes->begin(), indexes->end(), [](const IndexResult& r) { return !r.has_value(); });
  return failed && now - filled_at >= FAILED_INDEX_TTL;
}

IndexCache& INDEX_CACHE() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& cache = *new IndexCache();
  return cache;
}

base::awaitable<void> clear_index_cache() {
  IndexCache& cache = INDEX_CACHE();
  auto guard = co_await cache.mutex.lock();
  cache.indexes.reset();
}

// ---------------------------------------------------------------------------------------------
// Fetching

base::awaitable<HttpAnswer> get(AuthType auth, const Backend& b, const kiv_request::Client& client, base::Url url) {
  const std::string href = url.href();
  HttpAnswer answer;
  if (auth == AuthType::Plain) {
    auto op = client.get(href);
    auto r = co_await std::move(op);
    if (r) {
      answer = std::move(*r);
    } else {
      answer = std::unexpected(base::Error::from(r.error()));
    }
  } else {
    auto op = b.cardo(std::move(url));
    answer = co_await std::move(op);
  }
  if (answer && !answer->is_success()) {
    const int status = answer->status;
    const char* klass = status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    co_return std::unexpected(base::Error(fmt::format("HTTP status {} ({}) for url ({})", klass, status, href)));
  }
  co_return answer;
}

std::expected<SpecIndex, base::Error> parse_index(std::string_view json) {
  // A known key given twice is refused (the parser itself keeps the last one).
  std::string duplicate;
  int seen_completions = 0, seen_diff = 0;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      int* count = key == "completions" ? &seen_completions : key == "diffVersionedCompletions" ? &seen_diff : nullptr;
      if (count && ++*count == 2) duplicate = key;
    }
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json.begin(), json.end(), cb);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(base::Error(e.what()));
  }
  if (!duplicate.empty()) return std::unexpected(base::Error(fmt::format("duplicate field `{}`", duplicate)));

  std::expected<std::vector<std::string>, std::string> completions, diff;
  if (doc.is_object()) {
    auto c = doc.find("completions");
    if (c == doc.end()) return std::unexpected(base::Error("missing field `completions`"));
    auto d = doc.find("diffVersionedCompletions");
    if (d == doc.end()) return std::unexpected(base::Error("missing field `diffVersionedCompletions`"));
    completions = string_list(*c, "completions");
    diff = string_list(*d, "diffVersionedCompletions");
  } else if (doc.is_array()) {
    if (doc.size() != 2) {
      return std::unexpected(base::Error(fmt::format("invalid length {}, expected an array of two arrays", doc.size())));
    }
    completions = string_list(doc[0], "completions");
    diff = string_list(doc[1], "diffVersionedCompletions");
  } else {
    return std::unexpected(base::Error(fmt::format("invalid type: {}, expected a spec index", doc.type_name())));
  }
  if (!completions) return std::unexpected(base::Error(completions.error()));
  if (!diff) return std::unexpected(base::Error(diff.error()));
  return SpecIndex{std::move(*completions), std::move(*diff)};
}

std::string index_to_json(const SpecIndex& index) {
  // The keys sort in the order they are served in.
  nlohmann::json doc = {{"completions", index.completions}, {"diffVersionedCompletions", index.diff_versioned_completions}};
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::awaitable<std::optional<IndexResult>> fetch_index(CdnSource source, std::shared_ptr<const Backend> b,
                                                        kiv_request::Client client) {
  if (source.auth == AuthType::Cardo) {
    auto op = b->token();
    auto token = co_await std::move(op);
    if (!token) {
      KIV_ERROR({{"err", token.error().message()}}, "Failed to load auth");
      co_return std::nullopt;
    }
    if (!*token || !(*token)->is_orvn_user()) co_return std::nullopt;
  }

  base::Url url = source.url.with_path("/index.json");
  auto request = get(source.auth, *b, client, url);
  auto limited = base::timeout(b->fill_limit, std::move(request));
  auto bounded = co_await std::move(limited);
  HttpAnswer answer = bounded ? std::move(*bounded)
                              : HttpAnswer(std::unexpected(base::Error(fmt::format(
                                    "no answer from {} within {} ms", url.href(),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(b->fill_limit).count()))));
  if (!answer) {
    KIV_ERROR({{"err", answer.error().message()}}, "Failed to fetch spec index");
    co_return IndexResult(std::unexpected(std::move(answer.error())));
  }
  auto index = parse_index(answer->body);
  if (!index) {
    KIV_ERROR({{"s", index.error().message()}}, "Failed to parse spec index");
    co_return IndexResult(std::unexpected(std::move(index.error())));
  }
  co_return IndexResult(SpecIndexMeta{std::move(source), std::move(*index)});
}

base::awaitable<IndexList> remote_index_json(const kiv_request::Client& client) {
  IndexCache& cache = INDEX_CACHE();
  auto guard = co_await cache.mutex.lock();
  if (cache.stale(base::now())) {
    auto b = backend();
    std::vector<base::JoinHandle<std::optional<IndexResult>>> fetches;
    for (const auto& source : b->cdns) fetches.push_back(base::spawn_joinable(fetch_index(source, b, client), "spec index"));
    std::vector<IndexResult> list;
    for (auto& fetch : fetches) {
      auto join = fetch.join();
      auto joined = co_await std::move(join);
      if (!joined) {
        list.push_back(std::unexpected(base::Error(joined.error().message())));
      } else if (*joined) {
        list.push_back(std::move(**joined));
      }
    }
    cache.indexes = std::move(list);
    cache.filled_at = base::now();
  }
  co_return IndexList{std::move(guard), &*cache.indexes};
}

base::awaitable<SpecIndex> merged_index_json(const kiv_request::Client& client) {
  std::set<std::string> completions, diff;
  {
    auto op = remote_index_json(client);
    IndexList held = co_await std::move(op);
    for (const auto& entry : *held.list) {
      if (!entry) {
        KIV_ERROR({{"err", entry.error().message()}}, "failed to fetch spec index");
        continue;
      }
      completions.insert(entry->index.completions.begin(), entry->index.completions.end());
      diff.insert(entry->index.diff_versioned_completions.begin(), entry->index.diff_versioned_completions.end());
    }
  }
  co_return SpecIndex{{completions.begin(), completions.end()}, {diff.begin(), diff.end()}};
}

// ---------------------------------------------------------------------------------------------
// The scheme

base::awaitable<std::expected<webview_shell::http::Response, base::Error>> handle(kiv_os_shim::ContextArc,
                                                                                  webview_shell::http::Request request,
                                                                                  webview::WindowId) {
  auto b = backend();
  auto client = b->client();
  if (!client) co_return res_404();

  std::string path = resource::split_uri(request.uri).path;
  if (path.empty()) path = "/";

  if (path == "/index.json") {
    auto op = merged_index_json(*client);
    SpecIndex merged = co_await std::move(op);
    std::string json = index_to_json(merged);
    co_return res_ok(std::vector<std::uint8_t>(json.begin(), json.end()), "application/json");
  }

  std::string_view name = path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.ends_with(".js")) name.remove_suffix(3);
  const std::string spec_name(name);

  CdnSource chosen = b->cdns.front();
  {
    auto op = remote_index_json(*client);
    IndexList held = co_await std::move(op);
    for (std::size_t i = 1; i < held.list->size(); ++i) {
      const auto& entry = (*held.list)[i];
      if (entry && lists(entry->index.completions, spec_name)) {
        chosen = entry->cdn_source;
        break;
      }
    }
  }

  base::Url url = chosen.url.with_path(path);
  auto op = get(chosen.auth, *b, *client, std::move(url));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  std::string content_type(answer->headers.get("content-type").value_or("application/javascript"));
  std::vector<std::uint8_t> body(answer->body.begin(), answer->body.end());
  co_return res_ok(std::move(body), std::move(content_type));
}

}  // namespace kiv_desktop::protocol::spec
