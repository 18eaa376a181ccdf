#pragma once
// The OIDC client of the log-in: one per region, made afresh whenever a flow needs one, over a
// shared configuration filled by hand (no configuration files, no environment, no credentials:
// the OIDC operations are unsigned).
//
//   auto region = mavrin_id::region_or_default(given);      // refused unless one host label
//   if (!region) return std::unexpected(std::move(region.error()));
//   auto oidc = mavrin_id::client(*region);                // sends nothing
//
// A region ends up in a host name, so every region a flow is given, or reads from a stored
// token, is checked first: one DNS label of lower-case letters, digits and inner hyphens, at
// most 63 characters. Anything else is refused before a client or a URL is made.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_auth/error.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "nxr_types/region.hpp"

namespace kiv_auth::mavrin_id {

using nxr_types::region::Region;

// True for one host label: [a-z0-9], optionally [a-z0-9-]{0,61} and a final [a-z0-9].
bool is_valid_region(std::string_view text);
// The region `text` names, or the default region when there is none; a text that is not one
// host label is a Security error ("Security error: invalid region \"…\"").
std::expected<Region, Error> region_or_default(std::optional<std::string_view> text);

// "https://" + the host label + "." + the region + "." + the domain suffix (no path, no trailing
// slash), or the deployment's test override. The region is placed as it is: check it first.
std::string oidc_url(const Region& region);

// The OIDC client for `region`: the SDK HTTP client over the process's shared HTTPS client,
// behaviour version V2025_08_07, the region's URL as the endpoint, standard retries (3 attempts,
// 1 s initial and 20 s maximum backoff, reconnecting on transient errors), the runtime's timer
// as the sleep, stalled-stream protection both ways with a 12 s grace period, and the
// product's app name.
nxr_sdk_oidc::client::Client client(Region region);

}  // namespace kiv_auth::mavrin_id
