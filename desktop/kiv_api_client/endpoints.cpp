#include "kiv_api_client/endpoints.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/url.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_api_client::endpoints {

namespace detail {
struct Rows {
  std::span<const EndpointRow> rows;
};
}  // namespace detail

namespace {

constexpr std::string_view log_target = "kiv_api_client::endpoints";

constexpr EndpointRow kBuiltIn[] = {
    {"https://sayloom.us-east-1.api.orvane.dev", "us-east-1"},
    {"https://sayloom.eu-central-1.api.orvane.dev/", "eu-central-1"},
};

constexpr detail::Rows kBuiltInRows{kBuiltIn};
// The rows in use, read as one (a reader never pairs one table's rows with another's count).
std::atomic<const detail::Rows*> g_rows{&kBuiltInRows};

Endpoint row(std::size_t i) {
  auto rows = COMPLETION_ENDPOINTS();
  return Endpoint(std::string(rows[i].url), nxr_types::region::Region(std::string(rows[i].region)));
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Whether the setting's endpoint may carry the user's token: https, or http to this machine;
// never with credentials in the URL.
bool usable(std::string_view text) {
  auto url = ::base::Url::parse(text);
  if (!url || !url->host() || !url->username().empty() || !url->password().empty()) return false;
  if (url->scheme() == "https") return true;
  return url->scheme() == "http" && is_loopback(*url->host());
}

}  // namespace

std::optional<std::string_view> qel_region(std::string_view qel) {
  for (int i = 0; i < 3; ++i) {
    auto colon = qel.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    qel.remove_prefix(colon + 1);
  }
  return qel.substr(0, qel.find(':'));
}

std::span<const EndpointRow> COMPLETION_ENDPOINTS() {
  return g_rows.load()->rows;
}

void Endpoint::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Endpoint").field("url", url_).field("region", region_).finish();
}

Endpoint Endpoint::load_sayloom() {
  auto setting = kiv_settings::settings::get_value("api.sayloom.service");
  if (setting && *setting && (*setting)->is_object()) {
    const auto& value = **setting;
    auto endpoint = value.find("endpoint");
    auto region = value.find("region");
    if (endpoint == value.end() || !endpoint->is_string() || region == value.end() || !region->is_string()) return row(0);
    const std::string url = endpoint->get<std::string>();
    if (!usable(url)) {
      KIV_WARN("The endpoint of the setting \"api.sayloom.service\" is neither https nor http to this machine, or it "
               "carries credentials; the default endpoint is used");
      return row(0);
    }
    return Endpoint(url, nxr_types::region::Region(region->get<std::string>()));
  }

  auto profile = kiv_settings::state::get_value("api.sayloom.profile");
  if (!profile || !*profile || !(*profile)->is_object()) return row(0);
  auto qel = (*profile)->find("qel");
  if (qel == (*profile)->end() || !qel->is_string()) return row(0);
  const std::string text = qel->get<std::string>();
  const std::string_view region = qel_region(text).value_or("");
  auto rows = COMPLETION_ENDPOINTS();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].region == region) return row(i);
  }
  KIV_ERROR("Failed to find endpoint for region: {}", region);
  return row(0);
}

namespace testing {

namespace {
// A copy of the rows and their texts.
struct KeptCopy {
  std::deque<std::string> texts;
  std::vector<EndpointRow> rows;
  detail::Rows table;
};

// Copies that live as long as the process: a task that read the table while the scope lived (a
// client built for a telemetry send, say) may still read it after the scope and the caller's
// strings are gone. They stay reachable from this list, which is never destroyed.
const detail::Rows* kept_copy(std::span<const EndpointRow> rows) {
  static auto& kept = *new std::vector<std::unique_ptr<KeptCopy>>();
  static auto& kept_mutex = *new std::mutex();
  auto copy = std::make_unique<KeptCopy>();
  for (const auto& r : rows) {
    const std::string& url = copy->texts.emplace_back(r.url);
    const std::string& region = copy->texts.emplace_back(r.region);
    copy->rows.push_back({url, region});
  }
  copy->table.rows = copy->rows;
  std::lock_guard lock(kept_mutex);
  kept.push_back(std::move(copy));
  return &kept.back()->table;
}
}  // namespace

ScopedEndpoints::ScopedEndpoints(std::span<const EndpointRow> rows) : previous_(g_rows.exchange(kept_copy(rows))) {}

ScopedEndpoints::~ScopedEndpoints() { g_rows.store(previous_); }

}  // namespace testing

}  // namespace kiv_api_client::endpoints
