#pragma once
// Endpoint resolution: the operation's parameters and the resolver interface.

#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"
#include "base/type_id.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/endpoint.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_runtime_api::client::endpoint {

// An operation's endpoint parameters, type-erased, with typed properties (the resolved identity
// among them). A bag item.
class EndpointResolverParams {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<EndpointResolverParams>;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, EndpointResolverParams>)
  explicit EndpointResolverParams(T params) : inner_(std::move(params)) {}

  EndpointResolverParams(const EndpointResolverParams& other) = delete;
  EndpointResolverParams(EndpointResolverParams&&) noexcept = default;
  EndpointResolverParams& operator=(EndpointResolverParams&&) noexcept = default;

  // The parameter record when it is a T.
  template <class T>
  const T* get() const {
    return inner_.downcast_ref<T>();
  }
  template <class T>
  T* get_mut() {
    return inner_.downcast_mut<T>();
  }
  // Stores a typed property, replacing an earlier one of that type.
  template <class T>
  void set_property(T value) {
    properties_.insert_or_assign(::base::TypeId::of<T>(), nxr_trelk_types::type_erasure::TypeErasedBox(std::move(value)));
  }
  template <class T>
  const T* get_property() const {
    auto it = properties_.find(::base::TypeId::of<T>());
    return it == properties_.end() ? nullptr : it->second.template downcast_ref<T>();
  }

  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("EndpointResolverParams").field(inner_).finish(); }

 private:
  nxr_trelk_types::type_erasure::TypeErasedBox inner_;
  std::unordered_map<::base::TypeId, nxr_trelk_types::type_erasure::TypeErasedBox, ::base::TypeIdHasher> properties_;
};

// A host prefix of an endpoint. A bag item that nothing in the program writes.
class EndpointPrefix {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<EndpointPrefix>;
  explicit EndpointPrefix(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& as_str() const { return prefix_; }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("EndpointPrefix").field(prefix_).finish(); }

 private:
  std::string prefix_;
};

using EndpointFuture = ::base::MaybeReady<std::expected<nxr_trelk_types::endpoint::Endpoint, ::base::BoxError>>;

class ResolveEndpoint {
 public:
  virtual ~ResolveEndpoint() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const = 0;
  // A last change of the parameters before resolution; by default none.
  virtual std::expected<void, ::base::BoxError> finalize_params(EndpointResolverParams&) const { return {}; }
};

class SharedEndpointResolver : public shared::SharedHandle<ResolveEndpoint> {
 public:
  using SharedHandle::SharedHandle;

  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const { return inner_->resolve_endpoint(params); }
  std::expected<void, ::base::BoxError> finalize_params(EndpointResolverParams& params) const {
    return inner_->finalize_params(params);
  }
};

}  // namespace nxr_trelk_runtime_api::client::endpoint
