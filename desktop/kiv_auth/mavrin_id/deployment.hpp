#pragma once
// The deployment values of the log-in, kept in this one unit: the default region of the OIDC
// service, the default start URL of the personal developer identity, the start URL of the
// maker's internal workforce portal (the two start URLs differ), and the leading host label and
// domain suffix of the OIDC service's regional endpoint ("https://<label>.<region>.<suffix>").
// The values below are placeholders of this build; tests put others in force with
// ScopedDeployment, and tests that run the whole program name a loopback OIDC service in
// "TAVI_OIDC_TEST_ENDPOINT" ("https://127.0.0.1:<port>"; read once, anything that is not a
// loopback URL without path is ignored with a warning).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiv_auth::mavrin_id {

// The built-in values.
inline constexpr std::string_view DEFAULT_REGION = "na-east-1";
inline constexpr std::string_view DEFAULT_START_URL = "https://view.orvane.dev/start";
inline constexpr std::string_view STAFF_START_URL = "https://portal.staff.orvane.com/start";
inline constexpr std::string_view OIDC_HOST_LABEL = "oidc";
inline constexpr std::string_view OIDC_DOMAIN_SUFFIX = "orvanecloud.com";
inline constexpr std::string_view TEST_ENDPOINT_VARIABLE = "TAVI_OIDC_TEST_ENDPOINT";

struct Deployment {
  // The region when a flow or a stored token names none.
  std::string default_region{DEFAULT_REGION};
  // The start URL when a flow names none; a token with it (or with none) belongs to the personal
  // developer identity.
  std::string default_start_url{DEFAULT_START_URL};
  // A token with exactly this start URL belongs to a member of the maker's own staff.
  std::string staff_start_url{STAFF_START_URL};
  std::string oidc_host_label{OIDC_HOST_LABEL};
  std::string oidc_domain_suffix{OIDC_DOMAIN_SUFFIX};
  // When set, the OIDC service's URL for every region (a test service on the loopback).
  std::optional<std::string> oidc_url_override;
};

// "scheme://host[:port]" of an http or https URL of 127.0.0.1 or [::1] without path, query,
// fragment or user; none for any other text.
std::optional<std::string> loopback_endpoint(std::string_view url);

// The values in force (the built-in ones unless a ScopedDeployment is alive).
std::shared_ptr<const Deployment> deployment();
// Shorthands for the values in force.
std::string default_region();
std::string default_start_url();
std::string staff_start_url();

// Puts other values in force, process-wide, until destroyed (tests).
class ScopedDeployment {
 public:
  explicit ScopedDeployment(Deployment values);
  ~ScopedDeployment();
  ScopedDeployment(const ScopedDeployment&) = delete;
  ScopedDeployment& operator=(const ScopedDeployment&) = delete;

 private:
  std::shared_ptr<const Deployment> previous_;
};

}  // namespace kiv_auth::mavrin_id
