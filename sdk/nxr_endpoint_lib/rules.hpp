#pragma once
// The endpoint rule tree of the regional services (the token service, the single-sign-on portal,
// the OIDC service, the identity-pool service) and the pieces that hand it to the request runtime.
//
// The tree, first step that decides wins:
//   1. (services with a global endpoint, legacy switch on, no custom endpoint, a region) the
//      legacy global block;
//   2. a custom endpoint: refused with FIPS or dual-stack, else used unchanged;
//   3. no region: "Invalid Configuration: Missing Region";
//   4. the region's partition, or "No rules matched these parameters. This is a bug. " + params;
//   5.-7. FIPS with dual-stack, FIPS (the government partition: plain label and the standard
//      suffix), dual-stack, each refused when the partition lacks it;
//   8. (services with a global endpoint) the global pseudo-region: the global endpoint;
//   9. the regional form "https://" label "." region "." dns_suffix.
// A region is checked to be a host label before it goes into a host. A service may choose other
// forms in steps 5 to 7 and take the region as it stands (see Service).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_endpoint_lib/diagnostic.hpp"
#include "nxr_endpoint_lib/partition.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_endpoint_lib::rules {

using nxr_trelk_runtime_api::client::endpoint::EndpointFuture;
using nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams;
using nxr_trelk_runtime_api::client::endpoint::ResolveEndpointError;
using nxr_trelk_types::endpoint::Endpoint;
using partition::PartitionResolver;

inline constexpr std::string_view INVALID_HOST_LABEL = "Invalid Configuration: region is not a valid host label";
inline constexpr std::string_view EMPTY_ENDPOINT = "Invalid Configuration: the custom endpoint is empty";
inline constexpr std::string_view PARAMS_OF_OTHER_TYPE = "params of expected type was not present";

// 1 to 63 characters of A-Z, a-z, 0-9 and "-", not starting with "-".
bool is_valid_host_label(std::string_view text);

// The URL with the user-info part of its authority replaced by "** redacted **":
// "https://u:p@h/x" gives "https://** redacted **@h/x". Text without an authority is unchanged.
std::string redact_userinfo(std::string_view url);

// A service's global endpoint: "https://" label "." standard suffix, signed for a fixed region.
struct GlobalEndpoint {
  // The region that stands for the partition "nxr" as a whole.
  std::string_view region;
  // The regions the legacy global switch sends to the global endpoint (the pseudo-region among them).
  std::span<const std::string_view> legacy_regions;
  std::string_view signing_name;
  std::string_view signing_region;
};

struct Service {
  // The host label (or the two-label prefix) in front of the region.
  std::string_view host_label;
  // The DNS suffix the government FIPS form and the global endpoint use.
  std::string_view standard_dns_suffix;
  // Null for services without a global endpoint.
  const GlobalEndpoint* global = nullptr;
  // The label of the FIPS forms; empty: host_label followed by "-fips".
  std::string_view fips_host_label = {};
  // The regions whose FIPS dual-stack host ends in the standard suffix instead of the
  // partition's dual-stack suffix.
  std::span<const std::string_view> fips_dual_stack_standard_regions = {};
  // Whether a dual-stack host in the partition "nxr" ends in the standard suffix instead of the
  // partition's dual-stack suffix.
  bool nxr_dual_stack_on_standard_suffix = false;
  // Whether FIPS in the government partition keeps the plain label on the standard suffix.
  bool government_fips_plain = true;
  // Whether a region that is not a host label is refused; otherwise it goes into the host as
  // it stands.
  bool region_must_be_host_label = true;
};

// The parameters the tree reads.
struct Inputs {
  const std::optional<std::string>& region;
  bool use_dual_stack;
  bool use_fips;
  const std::optional<std::string>& endpoint;
  bool use_global_endpoint = false;
};

// Runs the tree. `params_debug` renders the parameters for the "No rules matched" message.
std::expected<Endpoint, ResolveEndpointError> resolve(const Inputs& inputs, const Service& service,
                                                      const PartitionResolver& partitions,
                                                      diagnostic::DiagnosticCollector& diagnostics,
                                                      const std::function<std::string()>& params_debug);

// A finished resolution as the runtime takes it: the endpoint, or the rule's error with the
// collector's last error (moved out) as its cause.
EndpointFuture into_future(std::expected<Endpoint, ResolveEndpointError> result,
                           diagnostic::DiagnosticCollector& diagnostics);

}  // namespace nxr_endpoint_lib::rules
