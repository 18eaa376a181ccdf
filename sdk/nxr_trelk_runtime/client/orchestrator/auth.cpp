#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_runtime::client::orchestrator::auth {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::orchestrator::auth";

using nxr_trelk_runtime_api::client::auth::AuthSchemeIdHash;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionsFuture;
using nxr_trelk_runtime_api::client::endpoint::EndpointFuture;
using nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams;
using nxr_trelk_runtime_api::client::identity::IdentityCacheLocation;
using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_runtime_api::client::identity::SharedIdentityCache;
using nxr_trelk_types::config_bag::FrozenLayer;

std::string_view explore_result_name(ExploreResult r) {
  switch (r) {
    case ExploreResult::NotExplored: return "NotExplored";
    case ExploreResult::NoAuthScheme: return "NoAuthScheme";
    case ExploreResult::NoIdentityResolver: return "NoIdentityResolver";
    case ExploreResult::MissingEndpointConfig: return "MissingEndpointConfig";
  }
  return "NotExplored";
}
}  // namespace

void fmt_debug(::base::DebugFormatter& f, ExploreResult result) { f.write(explore_result_name(result)); }

void ExploredAuthOption::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("ExploredAuthOption").field("scheme_id", scheme_id.as_str()).field("result", result).finish();
}

void ExploredList::push(AuthSchemeId scheme_id, ExploreResult result) {
  if (len_ == CAPACITY) {
    truncated_ = true;
    return;
  }
  items_[len_++] = ExploredAuthOption{std::move(scheme_id), result};
}

void ExploredList::fmt_debug(::base::DebugFormatter& f) const {
  const std::vector<ExploredAuthOption> items(this->items().begin(), this->items().end());
  f.debug_struct("ExploredList").field("items", items).field("truncated", truncated_).finish();
}

std::string NoMatchingAuthSchemeError::message() const {
  const auto items = explored_->items();
  if (items.empty()) {
    return "no auth options are available. This can happen if there's a problem with the service model, or if there is a "
           "codegen bug.";
  }
  if (std::all_of(items.begin(), items.end(), [](const auto& i) { return i.result == ExploreResult::NoAuthScheme; })) {
    return "no auth schemes are registered. This can happen if there's a problem with the service model, or if there is a "
           "codegen bug.";
  }
  std::string out = "failed to select an auth scheme to sign the request with.";
  bool bug_hint = false;
  bool identity_hint = false;
  for (const auto& item : items) {
    out += " \"";
    out += item.scheme_id.as_str();
    out += "\" wasn't a valid option because ";
    switch (item.result) {
      case ExploreResult::NoAuthScheme:
        out += "no auth scheme was registered for it.";
        bug_hint = true;
        break;
      case ExploreResult::NoIdentityResolver:
        out += "there was no identity resolver for it.";
        identity_hint = true;
        break;
      case ExploreResult::MissingEndpointConfig:
        out += "there is auth config in the endpoint config, but this scheme wasn't listed in it.";
        bug_hint = true;
        break;
      case ExploreResult::NotExplored:
        break;
    }
  }
  if (identity_hint) {
    out +=
        " Be sure to set an identity, such as credentials, auth token, or other identity type that is required for this "
        "service.";
  } else if (bug_hint) {
    out += " This is likely a bug.";
  }
  if (explored_->truncated()) out += " Note: there were other auth schemes that were evaluated that weren't listed here.";
  return out;
}

std::string AuthOrchestrationError::message() const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_)) return "missing endpoint config";
  if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_)) return bad->message;
  return "failed to resolve endpoint: " + std::get<FailedToResolveEndpoint>(kind_).source.message();
}

void AuthOrchestrationError::fmt_debug(::base::DebugFormatter& f) const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_)) {
    f.write("MissingEndpointConfig");
  } else if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_)) {
    f.debug_tuple("BadAuthSchemeEndpointConfig").field(bad->message).finish();
  } else {
    f.debug_tuple("FailedToResolveEndpoint").field(std::get<FailedToResolveEndpoint>(kind_).source).finish();
  }
}

std::vector<AuthSchemeOption> reprioritize_with_auth_scheme_preference(std::vector<AuthSchemeOption> options,
                                                                       const AuthSchemePreference* preference) {
  if (preference == nullptr || preference->ids().empty()) return options;
  std::unordered_map<AuthSchemeId, std::size_t, AuthSchemeIdHash> position;
  std::size_t i = 0;
  for (const AuthSchemeId& id : *preference) position.insert_or_assign(id, i++);
  auto rank = [&](const AuthSchemeOption& o) { return position.find(o.scheme_id())->second; };
  // Preferred options to the front, keeping their order; then sorted by place, stably.
  auto others = std::stable_partition(options.begin(), options.end(),
                                      [&](const AuthSchemeOption& o) { return position.contains(o.scheme_id()); });
  std::stable_sort(options.begin(), others,
                   [&](const AuthSchemeOption& a, const AuthSchemeOption& b) { return rank(a) < rank(b); });
  return options;
}

std::expected<AuthSchemeEndpointConfig, AuthOrchestrationError> extract_endpoint_auth_scheme_config(
    const Endpoint& endpoint, const AuthSchemeId& scheme_id) {
  // An endpoint cannot describe the absence of auth.
  if (scheme_id.as_str() == "noAuth") return AuthSchemeEndpointConfig();
  const nxr_trelk_types::Document* schemes = endpoint.property("authSchemes");
  if (schemes == nullptr) return AuthSchemeEndpointConfig();
  const auto* list = schemes->as_array();
  if (list == nullptr) {
    return std::unexpected(
        AuthOrchestrationError::bad_auth_scheme_endpoint_config("expected an array for `authSchemes` in endpoint config"));
  }
  for (const nxr_trelk_types::Document& element : *list) {
    const auto* object = element.as_object();
    if (object == nullptr) continue;
    auto name = object->find("name");
    if (name == object->end()) continue;
    const std::string* text = name->second.as_string();
    if (text != nullptr && *text == scheme_id.as_str()) return AuthSchemeEndpointConfig(&element);
  }
  return std::unexpected(AuthOrchestrationError::missing_endpoint_config());
}

namespace {

using LegacyEndpoint = std::expected<std::optional<Endpoint>, AuthOrchestrationError>;

// The resolved endpoint checked against the scheme's "authSchemes".
LegacyEndpoint legacy_checked(std::expected<Endpoint, ::base::BoxError> endpoint, const AuthSchemeId& scheme_id) {
  if (!endpoint) return std::unexpected(AuthOrchestrationError::failed_to_resolve_endpoint(std::move(endpoint).error()));
  if (auto checked = extract_endpoint_auth_scheme_config(*endpoint, scheme_id); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return LegacyEndpoint(std::move(*endpoint));
}

// The legacy endpoint step up to the resolver: its outcome when nothing is to be awaited (the
// marker, or a resolver that answers at once), else the resolver's pending future.
std::variant<LegacyEndpoint, EndpointFuture> legacy_start(const RuntimeComponents& components, const ConfigBag& bag,
                                                          const AuthSchemeId& scheme_id) {
  if (bag.load<AuthSchemeAndEndpointOrchestrationV2>() != nullptr) return LegacyEndpoint(std::nullopt);
  const EndpointResolverParams* params = bag.load<EndpointResolverParams>();
  if (params == nullptr) ::base::panic("endpoint resolver params must be set");
  KIV_DEBUG({{"scheme_id", scheme_id.as_str()}, {"endpoint_params", ::base::dbg(*params)}},
            "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection");
  EndpointFuture pending = components.endpoint_resolver().resolve_endpoint(*params);
  if (auto* now = pending.ready()) return legacy_checked(std::move(*now), scheme_id);
  return pending;
}

}  // namespace

::base::awaitable<std::expected<std::optional<Endpoint>, AuthOrchestrationError>> legacy_try_resolve_endpoint(
    const RuntimeComponents& components, const ConfigBag& bag, const AuthSchemeId& scheme_id) {
  std::variant<LegacyEndpoint, EndpointFuture> step = legacy_start(components, bag, scheme_id);
  if (auto* done = std::get_if<LegacyEndpoint>(&step)) co_return std::move(*done);
  auto resolution = std::move(std::get<EndpointFuture>(step)).get();
  std::expected<Endpoint, ::base::BoxError> endpoint = co_await std::move(resolution);
  co_return legacy_checked(std::move(endpoint), scheme_id);
}

::base::awaitable<std::expected<ResolvedIdentity, ::base::BoxError>> resolve_identity(const RuntimeComponents& components,
                                                                                        ConfigBag& bag) {
  using Result = std::expected<ResolvedIdentity, ::base::BoxError>;
  const AuthSchemeOptionResolverParams* params = bag.load<AuthSchemeOptionResolverParams>();
  if (params == nullptr) ::base::panic("auth scheme option resolver params must be set");

  // Each future that is there at once is taken without awaiting it (no task for it).
  AuthSchemeOptionsFuture pending_options =
      components.auth_scheme_option_resolver().resolve_auth_scheme_options_v2(*params, bag, components);
  std::optional<std::expected<std::vector<AuthSchemeOption>, ::base::BoxError>> resolved_options;
  if (auto* now = pending_options.ready()) {
    resolved_options.emplace(std::move(*now));
  } else {
    auto options_resolution = std::move(pending_options).get();
    resolved_options.emplace(co_await std::move(options_resolution));
  }
  if (!*resolved_options) co_return std::unexpected(std::move(*resolved_options).error());
  std::vector<AuthSchemeOption> options =
      reprioritize_with_auth_scheme_preference(std::move(**resolved_options), bag.load<AuthSchemePreference>());
  KIV_TRACE({{"auth_scheme_option_resolver_params", ::base::dbg(*params)}, {"auth_scheme_options", ::base::dbg(options)}},
            "orchestrating auth");

  ExploredList explored;
  for (const AuthSchemeOption& option : options) {
    const AuthSchemeId& scheme_id = option.scheme_id();
    auto scheme = components.auth_scheme(scheme_id);
    if (!scheme) {
      explored.push(scheme_id, ExploreResult::NoAuthScheme);
      continue;
    }
    auto resolver = scheme->identity_resolver(components);
    if (!resolver) {
      explored.push(scheme_id, ExploreResult::NoIdentityResolver);
      continue;
    }
    std::variant<LegacyEndpoint, EndpointFuture> step = legacy_start(components, bag, scheme_id);
    if (auto* pending = std::get_if<EndpointFuture>(&step)) {
      auto resolution = std::move(*pending).get();
      std::expected<Endpoint, ::base::BoxError> resolved = co_await std::move(resolution);
      step = legacy_checked(std::move(resolved), scheme_id);
    }
    LegacyEndpoint& endpoint = std::get<LegacyEndpoint>(step);
    if (!endpoint) {
      auto kind = std::move(endpoint).error().into_kind();
      if (std::holds_alternative<AuthOrchestrationError::MissingEndpointConfig>(kind)) {
        explored.push(scheme_id, ExploreResult::MissingEndpointConfig);
        continue;
      }
      if (auto* failed = std::get_if<AuthOrchestrationError::FailedToResolveEndpoint>(&kind)) {
        co_return std::unexpected(std::move(failed->source));
      }
      co_return std::unexpected(::base::BoxError(AuthOrchestrationError::bad_auth_scheme_endpoint_config(
          std::get<AuthOrchestrationError::BadAuthSchemeEndpointConfig>(kind).message)));
    }

    KIV_TRACE({{"scheme_id", scheme_id.as_str()}}, "resolving identity");
    const SharedIdentityCache& cache = resolver->cache_location() == IdentityCacheLocation::RuntimeComponents
                                           ? components.identity_cache()
                                           : identity::cache::IdentityCache::no_cache_ref();
    if (option.properties()) bag.push_shared_layer(*option.properties());
    IdentityFuture pending_identity = cache.resolve_cached_identity(*resolver, components, bag);
    std::optional<std::expected<Identity, ::base::BoxError>> identity;
    if (auto* now = pending_identity.ready()) {
      identity.emplace(std::move(*now));
    } else {
      auto identity_resolution = std::move(pending_identity).get();
      identity.emplace(co_await std::move(identity_resolution));
    }
    if (!*identity) co_return std::unexpected(std::move(*identity).error());
    KIV_TRACE({{"identity", ::base::dbg(**identity)}}, "resolved identity");
    if (const FrozenLayer* layer = (*identity)->property<FrozenLayer>()) bag.push_shared_layer(*layer);
    co_return Result(ResolvedIdentity{scheme_id, std::move(**identity), std::move(*endpoint)});
  }
  co_return std::unexpected(::base::BoxError(NoMatchingAuthSchemeError(std::move(explored))));
}

std::expected<void, ::base::BoxError> sign_request(const AuthSchemeId& scheme_id, const Identity& identity,
                                                   InterceptorContext& ctx, const RuntimeComponents& components,
                                                   const ConfigBag& bag) {
  KIV_TRACE("signing request");
  nxr_trelk_runtime_api::http::Request* request = ctx.request_mut();
  if (request == nullptr) ::base::panic("set during serialization");
  const Endpoint* endpoint = bag.load<Endpoint>();
  if (endpoint == nullptr) ::base::panic("endpoint added to config bag by endpoint orchestrator");
  auto scheme = components.auth_scheme(scheme_id);
  if (!scheme) return std::unexpected(::base::BoxError::msg("should be configured"));
  const auto& signer = scheme->signer();
  auto config = extract_endpoint_auth_scheme_config(*endpoint, scheme_id);
  if (!config) return std::unexpected(::base::BoxError(std::move(config).error()));
  KIV_TRACE({{"signer", ::base::dbg(signer)}}, "signing implementation");
  return signer.sign_http_request(*request, identity, *config, components, bag);
}

}  // namespace nxr_trelk_runtime::client::orchestrator::auth
