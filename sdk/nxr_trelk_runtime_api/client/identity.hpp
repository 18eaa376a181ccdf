#pragma once
// Identities (what a signer signs with: credentials, a bearer token, nothing), their resolvers
// and the identity cache in front of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"
#include "base/type_id.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_runtime_api::client::runtime_components {
class RuntimeComponents;
class RuntimeComponentsBuilder;
}  // namespace nxr_trelk_runtime_api::client::runtime_components

namespace nxr_trelk_runtime_api::client::identity {

using nxr_trelk_types::config_bag::ConfigBag;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using SystemTime = std::chrono::system_clock::time_point;

class Builder;

// A resolved identity: shared, type-erased data with its debug function, an optional expiry and
// typed properties. Immutable; copies share the data and copy the property handles.
class Identity {
 public:
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Identity>)
  Identity(T data, std::optional<SystemTime> expiration)
      : data_(std::make_shared<const nxr_trelk_types::type_erasure::detail::Stored<T>>(std::in_place, std::move(data))),
        debug_fn_(&nxr_trelk_types::type_erasure::detail::debug_fn<T>),
        expiration_(expiration) {}

  static Builder builder();

  // The data when it is a T.
  template <class T>
  const T* data() const {
    if (!(data_->type_id == ::base::TypeId::of<T>())) return nullptr;
    return &static_cast<const nxr_trelk_types::type_erasure::detail::Stored<T>&>(*data_).value;
  }
  const std::optional<SystemTime>& expiration() const { return expiration_; }
  // The property stored for T, if any.
  template <class T>
  const T* property() const {
    auto it = properties_.find(::base::TypeId::of<T>());
    return it == properties_.end() ? nullptr : it->second->template downcast_ref<T>();
  }

  // Identity { data: .., expiration: .., property_0: .., ... }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class Builder;
  using Properties = std::unordered_map<::base::TypeId, std::shared_ptr<const nxr_trelk_types::type_erasure::TypeErasedBox>,
                                        ::base::TypeIdHasher>;
  Identity() = default;

  std::shared_ptr<const nxr_trelk_types::type_erasure::detail::StoredValue> data_;
  nxr_trelk_types::type_erasure::detail::DebugFn debug_fn_ = nullptr;
  std::optional<SystemTime> expiration_;
  Properties properties_;
};

// Why a builder could not build: a field it needs was never set.
class BuildError {
 public:
  static BuildError missing_required_field(std::string_view field) { return BuildError(std::string(field)); }
  const std::string& field() const { return field_; }
  std::string message() const { return "`" + field_ + "` is required"; }
  // BuildError { kind: MissingRequiredField("data") }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("BuildError")
        .field("kind", ::base::DebugRaw{fmt::format("MissingRequiredField({})", ::base::debug_string(field_))})
        .finish();
  }
  std::string to_string() const { return message(); }

 private:
  explicit BuildError(std::string field) : field_(std::move(field)) {}
  std::string field_;
};

class Builder {
 public:
  template <class T>
  Builder& set_data(T data) {
    identity_.data_ = std::make_shared<const nxr_trelk_types::type_erasure::detail::Stored<T>>(std::in_place, std::move(data));
    identity_.debug_fn_ = &nxr_trelk_types::type_erasure::detail::debug_fn<T>;
    return *this;
  }
  template <class T>
  Builder data(T value) && {
    set_data(std::move(value));
    return std::move(*this);
  }
  Builder& set_expiration(std::optional<SystemTime> expiration) {
    identity_.expiration_ = expiration;
    return *this;
  }
  Builder expiration(SystemTime at) && {
    set_expiration(at);
    return std::move(*this);
  }
  // Stores a typed property, replacing an earlier one of the same type.
  template <class T>
  Builder& set_property(T value) {
    identity_.properties_.insert_or_assign(
        ::base::TypeId::of<T>(), std::make_shared<const nxr_trelk_types::type_erasure::TypeErasedBox>(std::move(value)));
    return *this;
  }
  template <class T>
  Builder property(T value) && {
    set_property(std::move(value));
    return std::move(*this);
  }

  // The identity; `BuildError` naming "data" when no data was set.
  std::expected<Identity, BuildError> build() &&;

 private:
  Identity identity_;
};

inline Builder Identity::builder() { return Builder(); }

// Keeps the cached identities of different resolvers apart: a process-unique number.
class IdentityCachePartition {
 public:
  // The next number of the process-wide counter.
  static IdentityCachePartition next();
  std::uint64_t value() const { return id_; }
  bool operator==(const IdentityCachePartition&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("IdentityCachePartition").field(id_).finish(); }

 private:
  explicit IdentityCachePartition(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};

struct IdentityCachePartitionHash {
  std::size_t operator()(const IdentityCachePartition& p) const noexcept { return std::hash<std::uint64_t>()(p.value()); }
};

// Where a resolver's identities are cached.
enum class IdentityCacheLocation {
  // In the identity cache of the runtime components.
  RuntimeComponents,
  // By the resolver itself: the identity cache is passed over.
  IdentityResolver,
};

using IdentityFuture = ::base::MaybeReady<std::expected<Identity, ::base::BoxError>>;

class ResolveIdentity {
 public:
  virtual ~ResolveIdentity() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // The components and the bag are borrowed for the life of the returned future.
  virtual IdentityFuture resolve_identity(const RuntimeComponents& components, const ConfigBag& bag) const = 0;
  // An identity to use when resolution is cut short.
  virtual std::optional<Identity> fallback_on_interrupt() const { return std::nullopt; }
  virtual IdentityCacheLocation cache_location() const { return IdentityCacheLocation::RuntimeComponents; }
  virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

// The stored form of a resolver, with its cache partition: the resolver's own when it reports
// one, else a new one taken when the handle is made.
class SharedIdentityResolver {
 public:
  explicit SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner);
  template <class T>
    requires std::derived_from<T, ResolveIdentity>
  explicit SharedIdentityResolver(T resolver) : SharedIdentityResolver(std::make_shared<const T>(std::move(resolver))) {}

  const IdentityCachePartition& cache_partition() const { return cache_partition_; }
  const ResolveIdentity& inner() const { return *inner_; }
  IdentityFuture resolve_identity(const RuntimeComponents& components, const ConfigBag& bag) const {
    return inner_->resolve_identity(components, bag);
  }
  std::optional<Identity> fallback_on_interrupt() const { return inner_->fallback_on_interrupt(); }
  IdentityCacheLocation cache_location() const { return inner_->cache_location(); }

  // SharedIdentityResolver { inner: .., cache_partition: .. }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  std::shared_ptr<const ResolveIdentity> inner_;
  IdentityCachePartition cache_partition_;
};

// The identity cache: resolves through a resolver, keeping identities apart by the resolver's
// cache partition.
class ResolveCachedIdentity {
 public:
  virtual ~ResolveCachedIdentity() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver, const RuntimeComponents& components,
                                                 const ConfigBag& bag) const = 0;
  virtual std::expected<void, ::base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                            const ConfigBag&) const {
    return {};
  }
  // The default checks nothing.
  virtual std::expected<void, ::base::BoxError> validate_final_config(const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
};

class SharedIdentityCache : public shared::SharedHandle<ResolveCachedIdentity> {
 public:
  using SharedHandle::SharedHandle;

  IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver, const RuntimeComponents& components,
                                         const ConfigBag& bag) const {
    return inner_->resolve_cached_identity(std::move(resolver), components, bag);
  }
  std::expected<void, ::base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder& b,
                                                                    const ConfigBag& bag) const {
    return inner_->validate_base_client_config(b, bag);
  }
  std::expected<void, ::base::BoxError> validate_final_config(const RuntimeComponents& c, const ConfigBag& bag) const {
    return inner_->validate_final_config(c, bag);
  }
};

}  // namespace nxr_trelk_runtime_api::client::identity
