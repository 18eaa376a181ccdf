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

namespace {

using IdentityResult = std::expected<ResolvedIdentity, ::base::BoxError>;

// The choice of the option and the resolution of its identity, step by step. A step ends the
// walk with its result or stops at a future that is not ready, which the caller awaits and
// hands to the matching `with_` step. Run in place, the walk makes no task while every future
// it meets is ready; the result is built where it is kept (no moves through the steps).
class IdentityWalk {
 public:
  using Wait = std::variant<AuthSchemeOptionsFuture, EndpointFuture, IdentityFuture>;

  IdentityWalk(const RuntimeComponents& components, ConfigBag& bag) : components_(&components), bag_(&bag) {}

  // After a step: the result, or else the future to await.
  std::optional<IdentityResult>& result() { return result_; }
  std::optional<Wait>& wait() { return wait_; }

  void start() {
    params_ = bag_->load<AuthSchemeOptionResolverParams>();
    if (params_ == nullptr) ::base::panic("auth scheme option resolver params must be set");
    AuthSchemeOptionsFuture pending =
        components_->auth_scheme_option_resolver().resolve_auth_scheme_options_v2(*params_, *bag_, *components_);
    if (auto* now = pending.ready()) return with_options(std::move(*now));
    wait_.emplace(std::move(pending));
  }

  void with_options(std::expected<std::vector<AuthSchemeOption>, ::base::BoxError> resolved) {
    if (!resolved) return fail(std::move(resolved).error());
    options_ = reprioritize_with_auth_scheme_preference(std::move(*resolved), bag_->load<AuthSchemePreference>());
    KIV_TRACE({{"auth_scheme_option_resolver_params", ::base::dbg(*params_)}, {"auth_scheme_options", ::base::dbg(options_)}},
              "orchestrating auth");
    from_option();
  }

  void with_endpoint(std::expected<Endpoint, ::base::BoxError> resolved) {
    if (with_checked_endpoint(legacy_checked(std::move(resolved), options_[next_].scheme_id()))) return;
    ++next_;
    from_option();
  }

  void with_identity(std::expected<Identity, ::base::BoxError> identity) {
    if (!identity) return fail(std::move(identity).error());
    KIV_TRACE({{"identity", ::base::dbg(*identity)}}, "resolved identity");
    if (const FrozenLayer* layer = identity->property<FrozenLayer>()) bag_->push_shared_layer(*layer);
    result_.emplace(std::in_place, options_[next_].scheme_id(), std::move(*identity), std::move(endpoint_));
  }

 private:
  void fail(::base::BoxError error) { result_.emplace(std::unexpect, std::move(error)); }

  // The options from `next_` on: the first usable one's endpoint step, or the end.
  void from_option() {
    for (; next_ < options_.size(); ++next_) {
      const AuthSchemeId& scheme_id = options_[next_].scheme_id();
      auto scheme = components_->auth_scheme(scheme_id);
      if (!scheme) {
        explored_.push(scheme_id, ExploreResult::NoAuthScheme);
        continue;
      }
      resolver_ = scheme->identity_resolver(*components_);
      if (!resolver_) {
        explored_.push(scheme_id, ExploreResult::NoIdentityResolver);
        continue;
      }
      std::variant<LegacyEndpoint, EndpointFuture> step = legacy_start(*components_, *bag_, scheme_id);
      if (auto* pending = std::get_if<EndpointFuture>(&step)) {
        wait_.emplace(std::move(*pending));
        return;
      }
      if (with_checked_endpoint(std::move(std::get<LegacyEndpoint>(step)))) return;
    }
    fail(::base::BoxError(NoMatchingAuthSchemeError(std::move(explored_))));
  }

  // The current option with its endpoint: the identity step or the end (true), or false when
  // the option is passed over.
  bool with_checked_endpoint(LegacyEndpoint endpoint) {
    const AuthSchemeOption& option = options_[next_];
    const AuthSchemeId& scheme_id = option.scheme_id();
    if (!endpoint) {
      auto kind = std::move(endpoint).error().into_kind();
      if (std::holds_alternative<AuthOrchestrationError::MissingEndpointConfig>(kind)) {
        explored_.push(scheme_id, ExploreResult::MissingEndpointConfig);
        return false;
      }
      if (auto* failed = std::get_if<AuthOrchestrationError::FailedToResolveEndpoint>(&kind)) {
        fail(std::move(failed->source));
      } else {
        fail(::base::BoxError(AuthOrchestrationError::bad_auth_scheme_endpoint_config(
            std::get<AuthOrchestrationError::BadAuthSchemeEndpointConfig>(kind).message)));
      }
      return true;
    }
    endpoint_ = std::move(*endpoint);

    KIV_TRACE({{"scheme_id", scheme_id.as_str()}}, "resolving identity");
    const SharedIdentityCache& cache = resolver_->cache_location() == IdentityCacheLocation::RuntimeComponents
                                           ? components_->identity_cache()
                                           : identity::cache::IdentityCache::no_cache_ref();
    if (option.properties()) bag_->push_shared_layer(*option.properties());
    IdentityFuture pending = cache.resolve_cached_identity(*resolver_, *components_, *bag_);
    if (auto* now = pending.ready()) {
      with_identity(std::move(*now));
    } else {
      wait_.emplace(std::move(pending));
    }
    return true;
  }

  const RuntimeComponents* components_;
  ConfigBag* bag_;
  const AuthSchemeOptionResolverParams* params_ = nullptr;
  std::vector<AuthSchemeOption> options_;
  std::size_t next_ = 0;  // the option under way
  ExploredList explored_;
  std::optional<nxr_trelk_runtime_api::client::identity::SharedIdentityResolver> resolver_;
  std::optional<Endpoint> endpoint_;
  std::optional<IdentityResult> result_;
  std::optional<Wait> wait_;
};

// The rest of a walk that stopped at a future, as a task.
::base::awaitable<IdentityResult> finish_walk(IdentityWalk walk) {
  while (!walk.result()) {
    IdentityWalk::Wait wait = std::move(*walk.wait());
    walk.wait().reset();
    if (auto* options = std::get_if<AuthSchemeOptionsFuture>(&wait)) {
      auto resolution = std::move(*options).get();
      std::expected<std::vector<AuthSchemeOption>, ::base::BoxError> resolved = co_await std::move(resolution);
      walk.with_options(std::move(resolved));
    } else if (auto* endpoint = std::get_if<EndpointFuture>(&wait)) {
      auto resolution = std::move(*endpoint).get();
      std::expected<Endpoint, ::base::BoxError> resolved = co_await std::move(resolution);
      walk.with_endpoint(std::move(resolved));
    } else {
      auto resolution = std::move(std::get<IdentityFuture>(wait)).get();
      std::expected<Identity, ::base::BoxError> resolved = co_await std::move(resolution);
      walk.with_identity(std::move(resolved));
    }
  }
  co_return std::move(*walk.result());
}

}  // namespace

::base::MaybeReady<std::expected<ResolvedIdentity, ::base::BoxError>> start_resolve_identity(
    const RuntimeComponents& components, ConfigBag& bag) {
  IdentityWalk walk(components, bag);
  walk.start();
  if (walk.result()) return std::move(*walk.result());
  return finish_walk(std::move(walk));
}

::base::awaitable<std::expected<ResolvedIdentity, ::base::BoxError>> resolve_identity(const RuntimeComponents& components,
                                                                                        ConfigBag& bag) {
  auto started = start_resolve_identity(components, bag);
  if (auto* now = started.ready()) co_return std::move(*now);
  auto rest = std::move(started).get();
  std::expected<ResolvedIdentity, ::base::BoxError> resolved = co_await std::move(rest);
  co_return resolved;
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
