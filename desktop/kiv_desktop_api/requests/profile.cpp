#include "kiv_desktop_api/requests/profile.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_api_client/profile.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_telemetry/lib.hpp"

namespace kiv_desktop_api::requests::profile {

namespace {

constexpr std::string_view log_target = "kiv_desktop_api::requests::profile";

// The identity portal's region the page stored, when it is a string that can be read.
std::optional<std::string> sso_region() {
  auto region = kiv_settings::state::get_string("auth.vendrix.region");
  return region ? *region : std::nullopt;
}

base::awaitable<void> send_selected(std::string region, kiv_telemetry_core::TelemetryResult result) {
  auto send = kiv_telemetry::send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent::Auth, std::move(region),
                                                     result, sso_region(), std::nullopt);
  auto sending = kiv_telemetry::send_within(std::move(send));
  co_await std::move(sending);
}

}  // namespace

base::awaitable<RequestResult> list_available_profiles(::kiv::ListAvailableProfilesRequest) {
  KIV_DEBUG("listing available profiles");
  auto listing = kiv_api_client::profile::list_available_profiles();
  const std::vector<kiv_api_client::profile::Profile> profiles = co_await std::move(listing);
  KIV_DEBUG("fetched profiles: {}", ::base::debug_string(profiles));
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_list_available_profiles_response();
  for (const auto& p : profiles) {
    auto* out = response->add_profiles();
    out->set_qel(p.qel);
    out->set_profile_name(p.profile_name);
  }
  co_return reply;
}

base::awaitable<RequestResult> set_profile(::kiv::SetProfileRequest request) {
  if (!request.has_profile()) {
    auto sending = send_selected("not-set", kiv_telemetry_core::TelemetryResult::Failed);
    co_await std::move(sending);
    co_return RequestResultImpl::error("Profile was not provided.");
  }
  const kiv_api_client::profile::Profile chosen{request.profile().qel(), request.profile().profile_name()};
  if (auto stored = kiv_settings::state::set_value("api.sayloom.profile", nlohmann::json(chosen)); !stored) {
    co_return RequestResultImpl::error(stored.error().message());
  }
  (void)kiv_settings::state::remove_value("api.selectedCustomization");
  if (auto region = kiv_api_client::endpoints::qel_region(chosen.qel)) {
    auto sending = send_selected(std::string(*region), kiv_telemetry_core::TelemetryResult::Succeeded);
    co_await std::move(sending);
  }
  co_return RequestResultImpl::success();
}

}  // namespace kiv_desktop_api::requests::profile
