#pragma once
// STAND-IN for the log-in's OIDC client factory, which waits for the OIDC client itself: only
// the regional endpoint URL the browser log-in builds its authorize address on. The client
// factory (`client`, the shared configuration it fills, the injectable deployment values)
// replaces this file; `oidc_url` keeps its name and its form.

#include <string>

#include "nxr_types/region.hpp"

namespace kiv_auth::mavrin_id {

// "https://oidc." + the region's text + ".orvanecloud.com": no path, no trailing slash.
inline std::string oidc_url(const nxr_types::region::Region& region) {
  return "https://oidc." + region.as_ref() + ".orvanecloud.com";
}

}  // namespace kiv_auth::mavrin_id
