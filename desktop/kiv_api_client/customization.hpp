#pragma once
// The application's record of one customization, from either completion-service client.

#include <optional>
#include <string>

#include "base/debug.hpp"
#include "orvn_brenvic_client/types.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace kiv_api_client::customization {

struct Customization {
  std::string qel;
  std::optional<std::string> name;
  std::optional<std::string> description;

  // The bearer client's record: its model id is dropped.
  static Customization from(const orvn_sayloom_client::types::Customization& c) {
    return {c.qel(), c.name(), c.description()};
  }
  // The signed client's summary: its name is always there; its version, status and update time
  // are dropped.
  static Customization from(const orvn_brenvic_client::types::CustomizationSummary& c) {
    return {c.qel(), c.customization_name(), c.description()};
  }

  bool operator==(const Customization&) const = default;
  // Customization { qel: "..", name: Some(".."), description: None }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Customization").field("qel", qel).field("name", name).field("description", description).finish();
  }
};

}  // namespace kiv_api_client::customization
