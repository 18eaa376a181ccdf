#include "nxr_sdk_gavrel/config/endpoint.hpp"

#include "nxr_endpoint_lib/deployment.hpp"
#include "nxr_endpoint_lib/rules.hpp"

namespace nxr_sdk_gavrel::config::endpoint {

namespace {

namespace deployment = nxr_endpoint_lib::deployment;

const nxr_endpoint_lib::rules::GlobalEndpoint kGlobal{
    deployment::GAVREL_GLOBAL_REGION,
    deployment::GAVREL_LEGACY_GLOBAL_REGIONS,
    deployment::GAVREL_SIGNING_NAME,
    deployment::GAVREL_GLOBAL_SIGNING_REGION,
};
const nxr_endpoint_lib::rules::Service kService{deployment::GAVREL_HOST_LABEL, deployment::STANDARD_DNS_SUFFIX, &kGlobal};

}  // namespace

void Params::fmt_debug(::base::DebugFormatter& f) const {
  std::optional<std::string> shown;
  if (endpoint) shown = nxr_endpoint_lib::rules::redact_userinfo(*endpoint);
  f.debug_struct("Params")
      .field("region", region)
      .field("use_dual_stack", use_dual_stack)
      .field("use_fips", use_fips)
      .field("endpoint", shown)
      .field("use_global_endpoint", use_global_endpoint)
      .finish();
}

ParamsBuilder& ParamsBuilder::set_region(std::optional<std::string> v) {
  params_.region = std::move(v);
  return *this;
}
ParamsBuilder& ParamsBuilder::set_use_dual_stack(std::optional<bool> v) {
  params_.use_dual_stack = v.value_or(false);
  return *this;
}
ParamsBuilder& ParamsBuilder::set_use_fips(std::optional<bool> v) {
  params_.use_fips = v.value_or(false);
  return *this;
}
ParamsBuilder& ParamsBuilder::set_endpoint(std::optional<std::string> v) {
  params_.endpoint = std::move(v);
  return *this;
}
ParamsBuilder& ParamsBuilder::set_use_global_endpoint(std::optional<bool> v) {
  params_.use_global_endpoint = v.value_or(false);
  return *this;
}
std::expected<Params, InvalidParams> ParamsBuilder::build() const { return params_; }

namespace internals {

std::expected<Endpoint, ResolveEndpointError> resolve_endpoint(
    const Params& params, endpoint_lib::diagnostic::DiagnosticCollector& diagnostics,
    const endpoint_lib::partition::PartitionResolver& partition_resolver) {
  nxr_endpoint_lib::rules::Inputs inputs{params.region, params.use_dual_stack, params.use_fips, params.endpoint,
                                         params.use_global_endpoint};
  return nxr_endpoint_lib::rules::resolve(inputs, kService, partition_resolver, diagnostics,
                                          [&] { return ::base::debug_string(params); });
}

}  // namespace internals

}  // namespace nxr_sdk_gavrel::config::endpoint
