/*
 * Chooses a service's URL from a region, the FIPS and dual-stack switches and an optional custom
 * endpoint. `resolve` tries the legacy global block first, then the custom endpoint, then the
 * region's partition; the first branch that applies decides, so the order of the tests is part of
 * the behaviour. Host names are joined in `regional` or `global_endpoint`, and `with_url` turns
 * the text into an Endpoint. A failed partition lookup leaves its reason in the collector passed
 * along, where `into_future` picks it up as the cause of the error.
 */
#include "nxr_endpoint_lib/rules.hpp"

#include <algorithm>

#include "nxr_trelk_types/primitive.hpp"

namespace nxr_endpoint_lib::rules {

namespace {

using Result = std::expected<Endpoint, ResolveEndpointError>;
using nxr_trelk_types::Document;

std::unexpected<ResolveEndpointError> error(std::string_view message) {
  return std::unexpected(ResolveEndpointError::msg(std::string(message)));
}

Result with_url(std::string url, std::optional<Document> auth_schemes = std::nullopt) {
  auto builder = Endpoint::builder();
  builder.url(std::move(url));
  if (auth_schemes) builder.property("authSchemes", std::move(*auth_schemes));
  auto built = builder.build();
  // A URL the builder refuses becomes a resolution error that carries the builder's message.
  if (!built) return error(built.error().message());
  return std::move(*built);
}

// "https://" label "." region "." suffix, once the region is known to be a host label (unless
// the service takes it as it stands).
Result regional(std::string_view label, std::string_view region, std::string_view suffix,
                std::optional<Document> auth_schemes = std::nullopt, bool checked = true) {
  if (checked && !is_valid_host_label(region)) return error(INVALID_HOST_LABEL);
  std::string url;
  url.reserve(8 + label.size() + region.size() + suffix.size() + 2);
  url.append("https://").append(label).append(".").append(region).append(".").append(suffix);
  return with_url(std::move(url), std::move(auth_schemes));
}

// The signing region is a parameter because the callers differ: the global host is signed for the
// service's fixed region, a legacy-block regional host for the region asked for.
Document auth_schemes(const GlobalEndpoint& global, std::string_view signing_region) {
  return Document(Document::Array{Document(Document::Object{
      {"name", Document("nxr4")},
      {"signingName", Document(std::string(global.signing_name))},
      {"signingRegion", Document(std::string(signing_region))},
  })});
}

// Dereferences service.global, so a caller must have ruled out null first.
Result global_endpoint(const Service& service) {
  std::string url = "https://";
  url.append(service.host_label).append(".").append(service.standard_dns_suffix);
  return with_url(std::move(url), auth_schemes(*service.global, service.global->signing_region));
}

// Step 1: the legacy global block; nothing when the block is left.
std::optional<Result> legacy_global(const Inputs& in, const Service& service, const PartitionResolver& partitions,
                                    diagnostic::DiagnosticCollector& diagnostics) {
  const GlobalEndpoint* global = service.global;
  if (global == nullptr || !in.use_global_endpoint || in.endpoint || !in.region) return std::nullopt;
  // A failed lookup is no error yet: the block is left, and `resolve` repeats the lookup and
  // reports it.
  auto partition = partitions.resolve_partition(*in.region, diagnostics);
  if (!partition || in.use_fips || in.use_dual_stack) return std::nullopt;
  const auto& legacy = global->legacy_regions;
  if (std::find(legacy.begin(), legacy.end(), std::string_view(*in.region)) != legacy.end()) {
    return global_endpoint(service);
  }
  return regional(service.host_label, *in.region, partition->dns_suffix, auth_schemes(*global, *in.region));
}

}  // namespace

// Accepts 1 to 63 ASCII letters, digits and hyphens, not starting with a hyphen. A dot fails, so a
// checked region cannot add labels to the host: "na-east-1" passes, "na.east" does not.
bool is_valid_host_label(std::string_view text) {
  if (text.empty() || text.size() > 63 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string redact_userinfo(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t start = scheme_end + 3;
  // The search ends at the first of / ? #, so an @ in the path or query is not taken for
  // user-info.
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append("** redacted **").append(url.substr(start + at));
  return out;
}

std::expected<Endpoint, ResolveEndpointError> resolve(const Inputs& in, const Service& service,
                                                      const PartitionResolver& partitions,
                                                      diagnostic::DiagnosticCollector& diagnostics,
                                                      const std::function<std::string()>& params_debug) {
  // A present value ends the resolution even when it holds an error, such as an invalid host
  // label.
  if (auto global = legacy_global(in, service, partitions, diagnostics)) return std::move(*global);

  // A custom endpoint is used as given and needs no region. With both switches set, the FIPS
  // message is returned.
  if (in.endpoint) {
    if (in.use_fips) return error("Invalid Configuration: FIPS and custom endpoint are not supported");
    if (in.use_dual_stack) return error("Invalid Configuration: Dualstack and custom endpoint are not supported");
    if (in.endpoint->empty()) return error(EMPTY_ENDPOINT);
    return with_url(*in.endpoint);
  }
  if (!in.region) return error("Invalid Configuration: Missing Region");
  const std::string& region = *in.region;
  auto partition = partitions.resolve_partition(region, diagnostics);
  // `params_debug` is called on this path alone, so other calls do not pay for the text.
  if (!partition) return error("No rules matched these parameters. This is a bug. " + params_debug());

  const std::string fips_label = service.fips_host_label.empty() ? std::string(service.host_label) + "-fips"
                                                                 : std::string(service.fips_host_label);
  const bool checked = service.region_must_be_host_label;
  auto host = [&](std::string_view label, std::string_view suffix) {
    return regional(label, region, suffix, std::nullopt, checked);
  };
  if (in.use_fips && in.use_dual_stack) {
    if (partition->supports_fips && partition->supports_dual_stack) {
      // Regions in this list keep the FIPS label but take the standard suffix instead of the
      // partition's dual-stack one.
      const auto& standard = service.fips_dual_stack_standard_regions;
      if (std::find(standard.begin(), standard.end(), std::string_view(region)) != standard.end()) {
        return host(fips_label, service.standard_dns_suffix);
      }
      return host(fips_label, partition->dual_stack_dns_suffix);
    }
    return error("FIPS and DualStack are enabled, but this partition does not support one or both");
  }
  if (in.use_fips) {
    if (!partition->supports_fips) return error("FIPS is enabled but this partition does not support FIPS");
    // This compares the resolved name, which a region's override can change, not the partition id.
    if (service.government_fips_plain && partition->name == "nxr-us-gov") {
      return host(service.host_label, service.standard_dns_suffix);
    }
    return host(fips_label, partition->dns_suffix);
  }
  if (in.use_dual_stack) {
    if (!partition->supports_dual_stack) return error("DualStack is enabled but this partition does not support DualStack");
    if (service.nxr_dual_stack_on_standard_suffix && partition->name == "nxr") {
      return host(service.host_label, service.standard_dns_suffix);
    }
    return host(service.host_label, partition->dual_stack_dns_suffix);
  }
  // Reached with both switches off, so the global host cannot displace a FIPS or dual-stack one.
  if (service.global != nullptr && region == service.global->region) return global_endpoint(service);
  return host(service.host_label, partition->dns_suffix);
}

EndpointFuture into_future(std::expected<Endpoint, ResolveEndpointError> result,
                           diagnostic::DiagnosticCollector& diagnostics) {
  if (result) return EndpointFuture(std::expected<Endpoint, ::base::BoxError>(std::move(*result)));
  // The lookup's message, such as "no NXR partition!", becomes the source beneath the rule's own
  // error.
  ResolveEndpointError e = std::move(result).error().with_source(diagnostics.take_last_error());
  return EndpointFuture(std::expected<Endpoint, ::base::BoxError>(std::unexpect, ::base::BoxError(std::move(e))));
}

}  // namespace nxr_endpoint_lib::rules
