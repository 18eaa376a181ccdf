#pragma once
// Choosing a call's auth scheme among the operation's options, resolving its identity through
// the identity cache, and signing the request with the chosen scheme.
//
// Without the marker AuthSchemeAndEndpointOrchestrationV2 in the bag, the endpoint is resolved
// for every candidate while options are examined (an endpoint that lists its auth schemes
// rejects the others); with it, endpoint resolution is left to the attempt.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_trelk_runtime::client::orchestrator::auth {

using nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig;
using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOption;
using nxr_trelk_runtime_api::client::auth::AuthSchemePreference;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::endpoint::Endpoint;

// Resolve the identity first and the endpoint afterwards, in the attempt. A bag item.
struct AuthSchemeAndEndpointOrchestrationV2 {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AuthSchemeAndEndpointOrchestrationV2>;
  void fmt_debug(::base::DebugFormatter& f) const { f.write("AuthSchemeAndEndpointOrchestrationV2"); }
};

// Why an option was passed over.
enum class ExploreResult { NotExplored, NoAuthScheme, NoIdentityResolver, MissingEndpointConfig };
void fmt_debug(::base::DebugFormatter& f, ExploreResult result);

struct ExploredAuthOption {
  AuthSchemeId scheme_id = AuthSchemeId("");
  ExploreResult result = ExploreResult::NotExplored;
  // ExploredAuthOption { scheme_id: "..", result: NoAuthScheme }
  void fmt_debug(::base::DebugFormatter& f) const;
};

// The first eight rejected options, without heap growth; later ones only set `truncated`.
class ExploredList {
 public:
  static constexpr std::size_t CAPACITY = 8;
  void push(AuthSchemeId scheme_id, ExploreResult result);
  std::span<const ExploredAuthOption> items() const { return std::span(items_.data(), len_); }
  bool truncated() const { return truncated_; }
  // ExploredList { items: [..], truncated: false }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  std::array<ExploredAuthOption, CAPACITY> items_;
  std::size_t len_ = 0;
  bool truncated_ = false;
};

// No option could be used: which were tried and why each was rejected.
class NoMatchingAuthSchemeError {
 public:
  explicit NoMatchingAuthSchemeError(ExploredList explored) : explored_(std::make_unique<ExploredList>(std::move(explored))) {}
  const ExploredList& explored() const { return *explored_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  // NoMatchingAuthSchemeError(ExploredList { .. })
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("NoMatchingAuthSchemeError").field(*explored_).finish(); }

 private:
  std::unique_ptr<ExploredList> explored_;
};

class AuthOrchestrationError {
 public:
  struct MissingEndpointConfig {};
  struct BadAuthSchemeEndpointConfig {
    std::string message;
  };
  struct FailedToResolveEndpoint {
    ::base::BoxError source;
  };
  using Kind = std::variant<MissingEndpointConfig, BadAuthSchemeEndpointConfig, FailedToResolveEndpoint>;

  static AuthOrchestrationError missing_endpoint_config() { return AuthOrchestrationError(MissingEndpointConfig{}); }
  static AuthOrchestrationError bad_auth_scheme_endpoint_config(std::string message) {
    return AuthOrchestrationError(BadAuthSchemeEndpointConfig{std::move(message)});
  }
  static AuthOrchestrationError failed_to_resolve_endpoint(::base::BoxError source) {
    return AuthOrchestrationError(FailedToResolveEndpoint{std::move(source)});
  }

  const Kind& kind() const { return kind_; }
  Kind into_kind() && { return std::move(kind_); }
  std::string message() const;
  std::string to_string() const { return message(); }
  // MissingEndpointConfig / BadAuthSchemeEndpointConfig("..") / FailedToResolveEndpoint(..)
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit AuthOrchestrationError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

// The chosen scheme, its identity and, on the legacy path, the endpoint resolved for it.
struct ResolvedIdentity {
  AuthSchemeId scheme_id;
  Identity identity;
  std::optional<Endpoint> endpoint;
};

// Picks the first usable option (after the user's preference) and resolves its identity. May
// push the option's and the identity's property layers onto the bag.
::base::awaitable<std::expected<ResolvedIdentity, ::base::BoxError>> resolve_identity(const RuntimeComponents& components,
                                                                                        ConfigBag& bag);
// The same, run in place as long as every resolver answers at once (no task then); else the
// rest of it as a task.
::base::MaybeReady<std::expected<ResolvedIdentity, ::base::BoxError>> start_resolve_identity(
    const RuntimeComponents& components, ConfigBag& bag);

// The preferred options first, in the order of the preference (an id listed twice counts at its
// last place), then the others in their order.
std::vector<AuthSchemeOption> reprioritize_with_auth_scheme_preference(std::vector<AuthSchemeOption> options,
                                                                       const AuthSchemePreference* preference);

// On the legacy path, the endpoint for one candidate, checked against its "authSchemes"; none
// with the marker.
::base::awaitable<std::expected<std::optional<Endpoint>, AuthOrchestrationError>> legacy_try_resolve_endpoint(
    const RuntimeComponents& components, const ConfigBag& bag, const AuthSchemeId& scheme_id);

// The element of the endpoint's "authSchemes" that names the scheme; nothing for "noAuth" or
// an endpoint without the property.
std::expected<AuthSchemeEndpointConfig, AuthOrchestrationError> extract_endpoint_auth_scheme_config(
    const Endpoint& endpoint, const AuthSchemeId& scheme_id);

// Signs the context's request with the scheme's signer, given the endpoint stored in the bag.
std::expected<void, ::base::BoxError> sign_request(const AuthSchemeId& scheme_id, const Identity& identity,
                                                   InterceptorContext& ctx, const RuntimeComponents& components,
                                                   const ConfigBag& bag);

}  // namespace nxr_trelk_runtime::client::orchestrator::auth
