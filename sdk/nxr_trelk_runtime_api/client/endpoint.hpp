#pragma once
// Endpoint resolution: the operation's parameters and the resolver interface.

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

// The failure of resolving an endpoint or of applying it to a request: a message and an
// optional cause. Displays the message alone.
class ResolveEndpointError {
 public:
  static ResolveEndpointError msg(std::string message) { return ResolveEndpointError(std::move(message)); }
  ResolveEndpointError with_source(std::optional<::base::BoxError> source) && {
    source_ = std::move(source);
    return std::move(*this);
  }

  std::string message() const { return message_; }
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  std::string to_string() const { return message_; }
  // ResolveEndpointError { message: "..", source: Some(..) }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ResolveEndpointError").field("message", message_).field("source", source_).finish();
  }

 private:
  explicit ResolveEndpointError(std::string message) : message_(std::move(message)) {}
  std::string message_;
  std::optional<::base::BoxError> source_;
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

// The resolved endpoint is a bag item too (the attempt stores it, the signer reads it).
template <>
struct nxr_trelk_types::config_bag::storable::StorerOf<nxr_trelk_types::endpoint::Endpoint> {
  using type = nxr_trelk_types::config_bag::StoreReplace<nxr_trelk_types::endpoint::Endpoint>;
};
