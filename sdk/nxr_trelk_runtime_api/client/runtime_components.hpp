#pragma once
// The pluggable components of a service call, collected by runtime plugins in builders, merged
// in plugin order and built into the read-only RuntimeComponents of one call.
//
// Every stored component is Tracked with the name of the builder it was set on, so that the
// debug text of the merged components shows where each one came from. Components are shared
// handles: copying a builder or a component set copies handles, never the objects.

#include <algorithm>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::runtime_components {

using auth::AuthSchemeId;
using auth::AuthSchemeIdHash;
using auth::SharedAuthScheme;
using auth::SharedAuthSchemeOptionResolver;
using endpoint::SharedEndpointResolver;
using http::SharedHttpClient;
using identity::SharedIdentityCache;
using identity::SharedIdentityResolver;
using interceptors::SharedInterceptor;
using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_types::config_bag::ConfigBag;
using retries::SharedRetryStrategy;
using retries::classifiers::SharedRetryClassifier;

using ValidationResult = std::expected<void, ::base::BoxError>;

// A component with the name of the builder that set it.
template <class T>
struct Tracked {
  std::string_view _origin;
  T value;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Tracked").field("_origin", _origin).field("value", value).finish();
  }
};

// A check of the configuration bag and the components, run when a client is built (base) and
// before each call (final).
class ValidateConfig {
 public:
  virtual ~ValidateConfig() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual ValidationResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  virtual ValidationResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
};

class SharedConfigValidator {
 public:
  using BaseClientConfigFn = ValidationResult (*)(const RuntimeComponentsBuilder&, const ConfigBag&);

  // A plain function that takes part only in the base check.
  static SharedConfigValidator base_client_config_fn(BaseClientConfigFn fn) { return SharedConfigValidator(fn); }
  explicit SharedConfigValidator(std::shared_ptr<const ValidateConfig> inner) : inner_(std::move(inner)) {}
  template <class T>
    requires std::derived_from<T, ValidateConfig>
  explicit SharedConfigValidator(T validator) : inner_(std::make_shared<const T>(std::move(validator))) {}

  ValidationResult validate_base_client_config(const RuntimeComponentsBuilder& builder, const ConfigBag& bag) const;
  // A function-form validator is passed over here.
  ValidationResult validate_final_config(const RuntimeComponents& components, const ConfigBag& bag) const;
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit SharedConfigValidator(BaseClientConfigFn fn) : fn_(fn) {}
  BaseClientConfigFn fn_ = nullptr;
  std::shared_ptr<const ValidateConfig> inner_;
};

// A required component is missing at build.
class BuildError {
 public:
  explicit BuildError(std::string_view message) : message_(message) {}
  std::string message() const { return std::string(message_); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("BuildError").field(message_).finish(); }
  std::string to_string() const { return message(); }

 private:
  std::string_view message_;
};

// The values of a list of tracked components, in list order.
template <class T>
class TrackedValues {
 public:
  explicit TrackedValues(const std::vector<Tracked<T>>& list) : list_(&list) {}
  class iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(typename std::vector<Tracked<T>>::const_iterator it) : it_(it) {}
    const T& operator*() const { return it_->value; }
    const T* operator->() const { return &it_->value; }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++it_;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    typename std::vector<Tracked<T>>::const_iterator it_;
  };
  iterator begin() const { return iterator(list_->begin()); }
  iterator end() const { return iterator(list_->end()); }
  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  const T& operator[](std::size_t i) const { return (*list_)[i].value; }

 private:
  const std::vector<Tracked<T>>* list_;
};

template <class T>
using TrackedMap = std::unordered_map<AuthSchemeId, Tracked<T>, AuthSchemeIdHash>;

// A list or map that builders and component sets share until one of them changes it: the one
// that changes a shared one copies it first. Copying a builder, merging into a builder that has
// none of it, and building all share it, so the components of every call reuse the lists and
// maps of the client's plugins instead of copying each handle in them (reference counts that
// every concurrent call of the client would write). Absent differs from present and empty.
template <class C>
class CopyOnWrite {
 public:
  bool has_value() const { return inner_ != nullptr; }
  // The container; an empty one when absent.
  const C& get() const { return inner_ ? *inner_ : none(); }
  // This holder's own container, present afterwards.
  C& make_mut() {
    if (!inner_) {
      inner_ = std::make_shared<C>();
    } else if (inner_.use_count() != 1) {
      inner_ = std::make_shared<C>(*inner_);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);  // what earlier holders did is seen
    }
    return *inner_;
  }

 private:
  static const C& none() {
    // Never destroyed: tasks may still use it while the process exits.
    static const auto& empty = *new const C();
    return empty;
  }
  std::shared_ptr<C> inner_;
};

class RuntimeComponentsBuilder {
 public:
  // `builder_name` is a static text, the origin of what this builder's setters store.
  explicit RuntimeComponentsBuilder(std::string_view builder_name) : builder_name_(builder_name) {}

  std::string_view builder_name() const { return builder_name_; }

  // Single components: a value replaces the component, none clears it.
#define NXR_SINGLE_COMPONENT(name, Shared, Interface)                                          \
  RuntimeComponentsBuilder& set_##name(std::optional<Shared> value) {                           \
    if (value) {                                                                                \
      name##_ = Tracked<Shared>{builder_name_, std::move(*value)};                              \
    } else {                                                                                    \
      name##_.reset();                                                                          \
    }                                                                                           \
    return *this;                                                                               \
  }                                                                                             \
  template <class T>                                                                            \
    requires std::derived_from<T, Interface>                                                    \
  RuntimeComponentsBuilder& set_##name(T value) {                                               \
    return set_##name(std::optional<Shared>(Shared(std::move(value))));                         \
  }                                                                                             \
  template <class T>                                                                            \
  RuntimeComponentsBuilder with_##name(T value) && {                                            \
    set_##name(std::move(value));                                                               \
    return std::move(*this);                                                                    \
  }                                                                                             \
  RuntimeComponentsBuilder with_##name(std::nullopt_t) && {                                     \
    set_##name(std::optional<Shared>());                                                        \
    return std::move(*this);                                                                    \
  }                                                                                             \
  std::optional<Shared> name() const { return name##_ ? std::optional<Shared>(name##_->value) : std::nullopt; }

  NXR_SINGLE_COMPONENT(auth_scheme_option_resolver, SharedAuthSchemeOptionResolver, auth::ResolveAuthSchemeOptions)
  NXR_SINGLE_COMPONENT(http_client, SharedHttpClient, http::HttpClient)
  NXR_SINGLE_COMPONENT(endpoint_resolver, SharedEndpointResolver, endpoint::ResolveEndpoint)
  NXR_SINGLE_COMPONENT(identity_cache, SharedIdentityCache, identity::ResolveCachedIdentity)
  NXR_SINGLE_COMPONENT(retry_strategy, SharedRetryStrategy, retries::RetryStrategy)
  NXR_SINGLE_COMPONENT(time_source, SharedTimeSource, nxr_trelk_async::time::TimeSource)
  NXR_SINGLE_COMPONENT(sleep_impl, SharedAsyncSleep, nxr_trelk_async::rt::sleep::AsyncSleep)
#undef NXR_SINGLE_COMPONENT

  // Inserted under the scheme's own id, replacing a scheme with the same id.
  RuntimeComponentsBuilder& push_auth_scheme(SharedAuthScheme scheme);
  template <class T>
  RuntimeComponentsBuilder with_auth_scheme(T scheme) && {
    push_auth_scheme(shared::maybe_shared<SharedAuthScheme>(std::move(scheme)));
    return std::move(*this);
  }
  // Inserted under the given id, replacing a resolver with the same id.
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId scheme_id, SharedIdentityResolver resolver);
  template <class T>
    requires std::derived_from<T, identity::ResolveIdentity>
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId scheme_id, T resolver) {
    return set_identity_resolver(std::move(scheme_id), SharedIdentityResolver(std::move(resolver)));
  }
  template <class T>
  RuntimeComponentsBuilder with_identity_resolver(AuthSchemeId scheme_id, T resolver) && {
    set_identity_resolver(std::move(scheme_id), std::move(resolver));
    return std::move(*this);
  }

  // Appended; a plain interceptor is wrapped in a SharedInterceptor (with its enable check).
  template <class T>
  RuntimeComponentsBuilder& push_interceptor(T interceptor) {
    interceptors_.make_mut().push_back({builder_name_, shared::maybe_shared<SharedInterceptor>(std::move(interceptor))});
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_interceptor(T interceptor) && {
    push_interceptor(std::move(interceptor));
    return std::move(*this);
  }
  template <class T>
  RuntimeComponentsBuilder& push_retry_classifier(T classifier) {
    retry_classifiers_.make_mut().push_back({builder_name_, shared::maybe_shared<SharedRetryClassifier>(std::move(classifier))});
    return *this;
  }
  template <class T>
  RuntimeComponentsBuilder with_retry_classifier(T classifier) && {
    push_retry_classifier(std::move(classifier));
    return std::move(*this);
  }
  RuntimeComponentsBuilder& push_config_validator(SharedConfigValidator validator) {
    config_validators_.make_mut().push_back({builder_name_, std::move(validator)});
    return *this;
  }
  RuntimeComponentsBuilder with_config_validator(SharedConfigValidator validator) && {
    push_config_validator(std::move(validator));
    return std::move(*this);
  }

  TrackedValues<SharedInterceptor> interceptors() const { return TrackedValues<SharedInterceptor>(interceptors_.get()); }
  TrackedValues<SharedRetryClassifier> retry_classifiers() const {
    return TrackedValues<SharedRetryClassifier>(retry_classifiers_.get());
  }
  TrackedValues<SharedConfigValidator> config_validators() const {
    return TrackedValues<SharedConfigValidator>(config_validators_.get());
  }

  // Merges `other` in: its singles replace (keeping their origin), a missing one never clears;
  // its map entries replace by id; its lists are appended.
  RuntimeComponentsBuilder& merge_from(const RuntimeComponentsBuilder& other);
  // The same for a builder handed over: its handles are moved, not copied.
  RuntimeComponentsBuilder& merge_from(RuntimeComponentsBuilder&& other);

  // The components of one call; the first missing required component, in the order below, is
  // the error. The retry classifiers are sorted by priority, stably.
  std::expected<RuntimeComponents, BuildError> build() &&;

  // The checks run when a client is built: every config validator in order, then the HTTP
  // client's and the identity cache's. The first error ends the pass.
  ValidationResult validate_base_client_config(const ConfigBag& bag) const;

  // RuntimeComponentsBuilder { builder_name: .., <the twelve components> }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class RuntimeComponents;

  template <class Other>
  void merge_fields(Other&& other);

  // The twelve component fields of a builder or of a component set, in their order.
  // A builder's maps read None or Some(map); a component set always has its maps.
  template <class C, class M>
  struct MapShown {
    const CopyOnWrite<M>& map;
    void fmt_debug(::base::DebugFormatter& f) const {
      if constexpr (std::is_same_v<C, RuntimeComponentsBuilder>) {
        if (!map.has_value()) return f.write("None");
        f.debug_tuple("Some").field(map.get()).finish();
      } else {
        f.value(map.get());
      }
    }
  };
  template <class C>
  static void debug_components(::base::DebugStruct& s, const C& c) {
    s.field("auth_scheme_option_resolver", c.auth_scheme_option_resolver_)
        .field("http_client", c.http_client_)
        .field("endpoint_resolver", c.endpoint_resolver_)
        .field("auth_schemes", MapShown<C, TrackedMap<SharedAuthScheme>>{c.auth_schemes_})
        .field("identity_cache", c.identity_cache_)
        .field("identity_resolvers", MapShown<C, TrackedMap<SharedIdentityResolver>>{c.identity_resolvers_})
        .field("interceptors", c.interceptors_.get())
        .field("retry_classifiers", c.retry_classifiers_.get())
        .field("retry_strategy", c.retry_strategy_)
        .field("time_source", c.time_source_)
        .field("sleep_impl", c.sleep_impl_)
        .field("config_validators", c.config_validators_.get());
  }

  std::string_view builder_name_;
  std::optional<Tracked<SharedAuthSchemeOptionResolver>> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  std::optional<Tracked<SharedEndpointResolver>> endpoint_resolver_;
  CopyOnWrite<TrackedMap<SharedAuthScheme>> auth_schemes_;
  std::optional<Tracked<SharedIdentityCache>> identity_cache_;
  CopyOnWrite<TrackedMap<SharedIdentityResolver>> identity_resolvers_;
  CopyOnWrite<std::vector<Tracked<SharedInterceptor>>> interceptors_;
  CopyOnWrite<std::vector<Tracked<SharedRetryClassifier>>> retry_classifiers_;
  std::optional<Tracked<SharedRetryStrategy>> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  CopyOnWrite<std::vector<Tracked<SharedConfigValidator>>> config_validators_;
};

// The read-only components of one call. Its readers give the handles without their origins.
class RuntimeComponents final : public auth::GetIdentityResolver {
 public:
  static RuntimeComponentsBuilder builder(std::string_view name) { return RuntimeComponentsBuilder(name); }

  const SharedAuthSchemeOptionResolver& auth_scheme_option_resolver() const { return auth_scheme_option_resolver_.value; }
  std::optional<SharedHttpClient> http_client() const {
    return http_client_ ? std::optional(http_client_->value) : std::nullopt;
  }
  const SharedEndpointResolver& endpoint_resolver() const { return endpoint_resolver_.value; }
  const SharedIdentityCache& identity_cache() const { return identity_cache_.value; }
  const SharedRetryStrategy& retry_strategy() const { return retry_strategy_.value; }
  std::optional<SharedTimeSource> time_source() const {
    return time_source_ ? std::optional(time_source_->value) : std::nullopt;
  }
  std::optional<SharedAsyncSleep> sleep_impl() const { return sleep_impl_ ? std::optional(sleep_impl_->value) : std::nullopt; }
  TrackedValues<SharedInterceptor> interceptors() const { return TrackedValues<SharedInterceptor>(interceptors_.get()); }
  TrackedValues<SharedRetryClassifier> retry_classifiers() const {
    return TrackedValues<SharedRetryClassifier>(retry_classifiers_.get());
  }
  TrackedValues<SharedConfigValidator> config_validators() const {
    return TrackedValues<SharedConfigValidator>(config_validators_.get());
  }

  // The scheme registered under the id (compared by text), or none.
  std::optional<SharedAuthScheme> auth_scheme(const AuthSchemeId& scheme_id) const;
  std::optional<SharedIdentityResolver> identity_resolver(AuthSchemeId scheme_id) const override;

  // The checks run before each call: every object-form validator, then the HTTP client's and
  // the identity cache's. The first error ends the pass.
  ValidationResult validate_final_config(const ConfigBag& bag) const;

  // RuntimeComponents { <the twelve components> }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class RuntimeComponentsBuilder;
  RuntimeComponents(Tracked<SharedAuthSchemeOptionResolver> a, Tracked<SharedEndpointResolver> e,
                    Tracked<SharedIdentityCache> c, Tracked<SharedRetryStrategy> r)
      : auth_scheme_option_resolver_(std::move(a)),
        endpoint_resolver_(std::move(e)),
        identity_cache_(std::move(c)),
        retry_strategy_(std::move(r)) {}

  Tracked<SharedAuthSchemeOptionResolver> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  Tracked<SharedEndpointResolver> endpoint_resolver_;
  CopyOnWrite<TrackedMap<SharedAuthScheme>> auth_schemes_;
  Tracked<SharedIdentityCache> identity_cache_;
  CopyOnWrite<TrackedMap<SharedIdentityResolver>> identity_resolvers_;
  CopyOnWrite<std::vector<Tracked<SharedInterceptor>>> interceptors_;
  CopyOnWrite<std::vector<Tracked<SharedRetryClassifier>>> retry_classifiers_;
  Tracked<SharedRetryStrategy> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  CopyOnWrite<std::vector<Tracked<SharedConfigValidator>>> config_validators_;
};

// The process-wide builder named "empty" with every component absent.
const RuntimeComponentsBuilder& EMPTY_RUNTIME_COMPONENTS_BUILDER();

}  // namespace nxr_trelk_runtime_api::client::runtime_components
