#pragma once
// Auth schemes: their ids, the options a resolver offers for a call, the user's preference, and
// the interfaces of option resolvers, schemes and signers.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_runtime_api::http {
class Request;
}
namespace nxr_trelk_types {
class Document;
}

namespace nxr_trelk_runtime_api::client::auth {

using identity::Identity;
using identity::SharedIdentityResolver;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;
using runtime_components::RuntimeComponents;

// The name of an auth scheme ("noAuth", "httpBearerAuth", "nxr4"): a static text or an owned
// one, compared and hashed by its text.
class AuthSchemeId {
 public:
  template <std::size_t N>
  constexpr AuthSchemeId(const char (&literal)[N]) : id_(std::string_view(literal, N - 1)) {}
  explicit AuthSchemeId(std::string owned) : id_(std::move(owned)) {}

  std::string_view as_str() const {
    if (const auto* s = std::get_if<std::string_view>(&id_)) return *s;
    return std::get<std::string>(id_);
  }
  bool is_static() const { return std::holds_alternative<std::string_view>(id_); }
  bool operator==(const AuthSchemeId& o) const { return as_str() == o.as_str(); }

  // AuthSchemeId { scheme_id: "noAuth" }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("AuthSchemeId").field("scheme_id", as_str()).finish(); }

 private:
  std::variant<std::string_view, std::string> id_;
};

struct AuthSchemeIdHash {
  std::size_t operator()(const AuthSchemeId& id) const noexcept { return std::hash<std::string_view>()(id.as_str()); }
};

// One candidate scheme for a call, with optional properties for its signer.
class AuthSchemeOption {
 public:
  AuthSchemeOption(AuthSchemeId scheme_id) : scheme_id_(std::move(scheme_id)) {}
  AuthSchemeOption(AuthSchemeId scheme_id, std::optional<FrozenLayer> properties)
      : scheme_id_(std::move(scheme_id)), properties_(std::move(properties)) {}

  const AuthSchemeId& scheme_id() const { return scheme_id_; }
  const std::optional<FrozenLayer>& properties() const { return properties_; }

  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("AuthSchemeOption").field("scheme_id", scheme_id_).field("properties", properties_).finish();
  }

 private:
  AuthSchemeId scheme_id_;
  std::optional<FrozenLayer> properties_;
};

class AuthSchemeOptionBuilder {
 public:
  AuthSchemeOptionBuilder scheme_id(AuthSchemeId id) && {
    scheme_id_ = std::move(id);
    return std::move(*this);
  }
  AuthSchemeOptionBuilder properties(FrozenLayer layer) && {
    properties_ = std::move(layer);
    return std::move(*this);
  }
  // None when no scheme id was set.
  std::optional<AuthSchemeOption> build() && {
    if (!scheme_id_) return std::nullopt;
    return AuthSchemeOption(std::move(*scheme_id_), std::move(properties_));
  }

 private:
  std::optional<AuthSchemeId> scheme_id_;
  std::optional<FrozenLayer> properties_;
};

// The operation's parameters for its option resolver, type-erased. A bag item.
class AuthSchemeOptionResolverParams {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AuthSchemeOptionResolverParams>;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AuthSchemeOptionResolverParams>)
  explicit AuthSchemeOptionResolverParams(T params) : inner_(std::move(params)) {}
  template <class T>
  const T* get() const {
    return inner_.downcast_ref<T>();
  }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("AuthSchemeOptionResolverParams").field(inner_).finish(); }

 private:
  nxr_trelk_types::type_erasure::TypeErasedBox inner_;
};

using AuthSchemeOptionsFuture = ::base::MaybeReady<std::expected<std::vector<AuthSchemeOption>, ::base::BoxError>>;

// A resolver implements one of the two operations; the orchestrator calls only the second.
class ResolveAuthSchemeOptions {
 public:
  virtual ~ResolveAuthSchemeOptions() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // Superseded by the second form; its default stops the program.
  virtual std::expected<std::vector<AuthSchemeId>, ::base::BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams& params) const;
  // The options in order of preference. The default turns each id of the first form, in
  // order, into an option without properties.
  virtual AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params,
                                                                 const ConfigBag& bag,
                                                                 const RuntimeComponents& components) const;
};

class SharedAuthSchemeOptionResolver : public shared::SharedHandle<ResolveAuthSchemeOptions> {
 public:
  using SharedHandle::SharedHandle;

  AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params, const ConfigBag& bag,
                                                         const RuntimeComponents& components) const {
    return inner_->resolve_auth_scheme_options_v2(params, bag, components);
  }
};

// A resolver with a fixed list of scheme ids, whatever the parameters.
class StaticAuthSchemeOptionResolver final : public ResolveAuthSchemeOptions {
 public:
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeId> auth_scheme_options)
      : auth_scheme_options_(std::move(auth_scheme_options)) {}
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("StaticAuthSchemeOptionResolver").field("auth_scheme_options", auth_scheme_options_).finish();
  }
  std::expected<std::vector<AuthSchemeId>, ::base::BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const override {
    return auth_scheme_options_;
  }

 private:
  std::vector<AuthSchemeId> auth_scheme_options_;
};

// The parameters of the static resolver: none.
struct StaticAuthSchemeOptionResolverParams {
  void fmt_debug(::base::DebugFormatter& f) const { f.write("StaticAuthSchemeOptionResolverParams"); }
};

// The user's ordered choice of schemes, duplicates kept. A bag item.
class AuthSchemePreference {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AuthSchemePreference>;
  AuthSchemePreference(std::vector<AuthSchemeId> ids) : ids_(std::move(ids)) {}
  const std::vector<AuthSchemeId>& ids() const { return ids_; }
  auto begin() const { return ids_.begin(); }
  auto end() const { return ids_.end(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("AuthSchemePreference").field(ids_).finish(); }

 private:
  std::vector<AuthSchemeId> ids_;
};

// What the signer is given of the endpoint: nothing, or the element of the endpoint's
// "authSchemes" list that describes the chosen scheme. Borrowed from the endpoint for the
// signing only.
class AuthSchemeEndpointConfig {
 public:
  AuthSchemeEndpointConfig() = default;
  explicit AuthSchemeEndpointConfig(const nxr_trelk_types::Document* config) : config_(config) {}
  const nxr_trelk_types::Document* as_document() const { return config_; }

 private:
  const nxr_trelk_types::Document* config_ = nullptr;
};

// Signs a request with an identity.
class Sign {
 public:
  virtual ~Sign() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual std::expected<void, ::base::BoxError> sign_http_request(::nxr_trelk_runtime_api::http::Request& request, const Identity& identity,
                                                                  AuthSchemeEndpointConfig endpoint_config,
                                                                  const RuntimeComponents& components,
                                                                  const ConfigBag& bag) const = 0;
};

// How an auth scheme finds the resolver registered for its id.
class GetIdentityResolver {
 public:
  virtual ~GetIdentityResolver() = default;
  virtual std::optional<SharedIdentityResolver> identity_resolver(AuthSchemeId scheme_id) const = 0;
};

class AuthScheme {
 public:
  virtual ~AuthScheme() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual AuthSchemeId scheme_id() const = 0;
  virtual std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& resolvers) const = 0;
  virtual const Sign& signer() const = 0;
};

class SharedAuthScheme : public shared::SharedHandle<AuthScheme> {
 public:
  using SharedHandle::SharedHandle;

  AuthSchemeId scheme_id() const { return inner_->scheme_id(); }
  std::optional<SharedIdentityResolver> identity_resolver(const GetIdentityResolver& resolvers) const {
    return inner_->identity_resolver(resolvers);
  }
  const Sign& signer() const { return inner_->signer(); }
};

}  // namespace nxr_trelk_runtime_api::client::auth
