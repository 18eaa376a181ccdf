#include "kiv_api_client/profile.hpp"

#include "base/log.hpp"
#include "kiv_api_client/clients/client.hpp"
#include "kiv_api_client/endpoints.hpp"

namespace kiv_api_client::profile {

namespace {
constexpr std::string_view log_target = "kiv_api_client::profile";
}  // namespace

base::awaitable<std::vector<Profile>> list_available_profiles() {
  std::vector<Profile> out;
  // Every row, whatever endpoint the settings choose for the other operations.
  const auto rows = endpoints::COMPLETION_ENDPOINTS();
  const std::vector<endpoints::EndpointRow> table(rows.begin(), rows.end());
  for (const auto& row : table) {
    const endpoints::Endpoint endpoint(std::string(row.url), nxr_types::region::Region(std::string(row.region)));
    auto making = clients::client::Client::new_sayloom_client(endpoint);
    const clients::client::Client client = co_await std::move(making);
    auto listing = client.list_available_profiles();
    auto profiles = co_await std::move(listing);
    if (!profiles) {
      KIV_ERROR("Failed to list profiles from endpoint {}: {}", ::base::debug_string(endpoint),
                ::base::debug_string(profiles.error()));
      continue;
    }
    out.insert(out.end(), std::make_move_iterator(profiles->begin()), std::make_move_iterator(profiles->end()));
  }
  co_return out;
}

}  // namespace kiv_api_client::profile
