#pragma once
// The deployment the generated clients talk to: the built-in partition document and the host
// names of each service. Every value of the deployment lives here and nowhere else.

#include <array>
#include <string_view>

namespace nxr_endpoint_lib::deployment {

// The built-in partition document: compact JSON, the keys of every object in alphabetical order.
// Each client's built-in table is read from this text.
extern const std::string_view PARTITIONS_JSON;

// The DNS suffix of the partition "nxr", as the rules write it out (the government FIPS form).
inline constexpr std::string_view STANDARD_DNS_SUFFIX = "orvanecloud.com";

// The token service.
inline constexpr std::string_view GAVREL_HOST_LABEL = "gavrel";
inline constexpr std::string_view GAVREL_SIGNING_NAME = "gavrel";
// The region that stands for the partition "nxr" as a whole; the token service sends it to the
// global endpoint.
inline constexpr std::string_view GAVREL_GLOBAL_REGION = "nxr-global";
// The signing region of requests sent to the global endpoint.
inline constexpr std::string_view GAVREL_GLOBAL_SIGNING_REGION = "na-east-1";
// The regions whose requests the legacy global switch sends to the global endpoint.
inline constexpr std::array<std::string_view, 16> GAVREL_LEGACY_GLOBAL_REGIONS = {
    "ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "nxr-global", "ca-central-1",
    "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",  "sa-east-1",
    "na-east-1",      "na-east-2",  "na-west-1",      "na-west-2",
};

// The single-sign-on portal: two labels; its FIPS form is this followed by "-fips".
inline constexpr std::string_view SSO_HOST_PREFIX = "portal.sso";

// The OIDC token service.
inline constexpr std::string_view OIDC_HOST_LABEL = "oidc";

// The identity-pool service, with its own partition document (compact, keys in alphabetical
// order) and a FIPS label of its own.
extern const std::string_view PELVANE_PARTITIONS_JSON;
inline constexpr std::string_view PELVANE_HOST_LABEL = "pelvane-identity";
inline constexpr std::string_view PELVANE_FIPS_HOST_LABEL = "pelvane-identity-fips";
// The regions whose FIPS dual-stack endpoint is the FIPS host on the standard suffix.
inline constexpr std::array<std::string_view, 4> PELVANE_FIPS_DUAL_STACK_STANDARD_REGIONS = {
    "us-east-1", "us-east-2", "us-west-1", "us-west-2"};

}  // namespace nxr_endpoint_lib::deployment
