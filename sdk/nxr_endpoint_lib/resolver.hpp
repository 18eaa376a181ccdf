#pragma once
// What a generated client's endpoint configuration is made of: its parameter record and builder,
// its default resolver over its own copy of the process-wide partition table, and the adapter the
// request runtime calls. A client instantiates these with its own types:
//
//   namespace nxr_sdk_sso::config::endpoint {
//   struct ParamsTag {};
//   using Params = nxr_endpoint_lib::resolver::RegionalParams<ParamsTag>;
//   namespace internals { Result resolve_endpoint(const Params&, DiagnosticCollector&, const PartitionResolver&); }
//   using DefaultResolver = nxr_endpoint_lib::resolver::DefaultResolver<Params, &endpoint_lib::DEFAULT_PARTITION_RESOLVER,
//                                                                       &internals::resolve_endpoint>;
//   using DowncastParams = nxr_endpoint_lib::resolver::DowncastParams<Params>;
//   }

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_endpoint_lib/diagnostic.hpp"
#include "nxr_endpoint_lib/partition.hpp"
#include "nxr_endpoint_lib/rules.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"

namespace nxr_endpoint_lib::resolver {

using partition::PartitionResolver;
using rules::Endpoint;
using rules::EndpointFuture;
using rules::EndpointResolverParams;
using rules::ResolveEndpointError;

// A service's own resolver interface, over its own parameter record.
template <class Params>
class ServiceResolveEndpoint {
 public:
  virtual ~ServiceResolveEndpoint() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual EndpointFuture resolve_endpoint(const Params& params) const = 0;
};

// The runtime's resolver over a service resolver: takes the service's parameters out of the
// type-erased ones.
template <class Params>
class DowncastParams final : public nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(std::shared_ptr<const ServiceResolveEndpoint<Params>> inner) : inner_(std::move(inner)) {}

  // DowncastParams(DefaultResolver { .. })
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.write("DowncastParams(");
    inner_->fmt_debug(f);
    f.write(")");
  }
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    const Params* typed = params.get<Params>();
    if (typed == nullptr) {
      return EndpointFuture(std::expected<Endpoint, ::base::BoxError>(
          std::unexpect, ::base::BoxError(ResolveEndpointError::msg(std::string(rules::PARAMS_OF_OTHER_TYPE)))));
    }
    return inner_->resolve_endpoint(*typed);
  }

 private:
  std::shared_ptr<const ServiceResolveEndpoint<Params>> inner_;
};

// A required endpoint parameter that has neither a value nor a default.
class InvalidParams {
 public:
  explicit InvalidParams(std::string field) : field_(std::move(field)) {}
  const std::string& field() const { return field_; }
  // "a required field was missing: `region`"
  std::string message() const { return "a required field was missing: `" + field_ + "`"; }
  std::string to_string() const { return message(); }
  // InvalidParams { field: "region" }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("InvalidParams").field("field", field_).finish(); }

 private:
  std::string field_;
};


// The endpoint parameters of a service without a global endpoint: region, the dual-stack and
// FIPS switches and an optional custom endpoint. `Tag` makes each client's record its own type.
template <class Tag>
struct RegionalParams {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;

  rules::Inputs inputs() const { return rules::Inputs{region, use_dual_stack, use_fips, endpoint}; }
  bool operator==(const RegionalParams&) const = default;
  // Params { region: Some("na-east-1"), use_dual_stack: false, use_fips: false, endpoint: None };
  // the user-info of a custom endpoint shows as "** redacted **".
  void fmt_debug(::base::DebugFormatter& f) const {
    std::optional<std::string> shown;
    if (endpoint) shown = rules::redact_userinfo(*endpoint);
    f.debug_struct("Params")
        .field("region", region)
        .field("use_dual_stack", use_dual_stack)
        .field("use_fips", use_fips)
        .field("endpoint", shown)
        .finish();
  }
};

template <class Tag>
class RegionalParamsBuilder {
 public:
  RegionalParamsBuilder& region(std::string v) { return set_region(std::move(v)); }
  RegionalParamsBuilder& set_region(std::optional<std::string> v) {
    region_ = std::move(v);
    return *this;
  }
  RegionalParamsBuilder& use_dual_stack(bool v) { return set_use_dual_stack(v); }
  RegionalParamsBuilder& set_use_dual_stack(std::optional<bool> v) {
    use_dual_stack_ = v;
    return *this;
  }
  RegionalParamsBuilder& use_fips(bool v) { return set_use_fips(v); }
  RegionalParamsBuilder& set_use_fips(std::optional<bool> v) {
    use_fips_ = v;
    return *this;
  }
  RegionalParamsBuilder& endpoint(std::string v) { return set_endpoint(std::move(v)); }
  RegionalParamsBuilder& set_endpoint(std::optional<std::string> v) {
    endpoint_ = std::move(v);
    return *this;
  }
  // The switches default to false, so this always succeeds.
  std::expected<RegionalParams<Tag>, InvalidParams> build() const {
    return RegionalParams<Tag>{region_, use_dual_stack_.value_or(false), use_fips_.value_or(false), endpoint_};
  }

 private:
  std::optional<std::string> region_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> use_fips_;
  std::optional<std::string> endpoint_;
};

// The rule tree of a client: parameters, the collector of one resolution and the table.
template <class Params>
using RuleTree = std::expected<Endpoint, ResolveEndpointError> (*)(const Params&, diagnostic::DiagnosticCollector&,
                                                                   const PartitionResolver&);

// A client's default resolver over its process-wide table `Table` and its rule tree `Tree`.
template <class Params, const PartitionResolver& (*Table)(), RuleTree<Params> Tree>
class DefaultResolver final : public ServiceResolveEndpoint<Params> {
 public:
  // Over a copy of the client's process-wide table, which the first resolver builds.
  DefaultResolver() : partition_resolver_(Table()) {}
  // Over a table of the caller's.
  explicit DefaultResolver(PartitionResolver partition_resolver) : partition_resolver_(std::move(partition_resolver)) {}

  EndpointFuture resolve_endpoint(const Params& params) const override {
    diagnostic::DiagnosticCollector diagnostics;
    return rules::into_future(Tree(params, diagnostics, partition_resolver_), diagnostics);
  }
  const PartitionResolver& partition_resolver() const { return partition_resolver_; }
  // DefaultResolver { partition_resolver: PartitionResolver { .. } }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("DefaultResolver").field("partition_resolver", partition_resolver_).finish();
  }

 private:
  PartitionResolver partition_resolver_;
};

// The rule tree of a service without a global endpoint, for its RegionalParams.
template <class Tag>
std::expected<Endpoint, ResolveEndpointError> resolve_regional(const RegionalParams<Tag>& params,
                                                               const rules::Service& service,
                                                               diagnostic::DiagnosticCollector& diagnostics,
                                                               const PartitionResolver& partitions) {
  return rules::resolve(params.inputs(), service, partitions, diagnostics, [&] { return ::base::debug_string(params); });
}

}  // namespace nxr_endpoint_lib::resolver
