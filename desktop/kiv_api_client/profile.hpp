#pragma once
// The application's record of one profile the user may select, and the listing of every such
// profile over both completion-service regions.
//
//   auto profiles = co_await kiv_api_client::profile::list_available_profiles();
//   state::set_value("api.sayloom.profile", profiles[0]);   // {"qel": .., "profile_name": ..}

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace kiv_api_client::profile {

struct Profile {
  std::string qel;
  std::string profile_name;

  // The resource name and the name of the service's record; its other fields are dropped.
  static Profile from(const orvn_sayloom_client::types::Profile& profile) { return {profile.qel(), profile.profile_name()}; }

  bool operator==(const Profile&) const = default;
  // Profile { qel: "..", profile_name: ".." }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Profile").field("qel", qel).field("profile_name", profile_name).finish();
  }
};

// The JSON object {"qel": .., "profile_name": ..}, in that order where the JSON type keeps the
// order of insertion (nlohmann::ordered_json); both members must be strings when read.
template <class BasicJson>
void to_json(BasicJson& j, const Profile& p) {
  j = BasicJson::object();
  j["qel"] = p.qel;
  j["profile_name"] = p.profile_name;
}
template <class BasicJson>
void from_json(const BasicJson& j, Profile& p) {
  j.at("qel").get_to(p.qel);
  j.at("profile_name").get_to(p.profile_name);
}

// The profiles of every row of the endpoint table, in table order, each row's in the service's
// order. A row whose listing fails is logged ("Failed to list profiles from endpoint ..") and
// contributes nothing. Never fails.
base::awaitable<std::vector<Profile>> list_available_profiles();

}  // namespace kiv_api_client::profile
