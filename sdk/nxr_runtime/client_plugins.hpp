#pragma once
// The small client-level plugins and interceptors every generated service client installs: the
// idempotency-token provider and its interceptor, the paginator and retry-mode feature trackers,
// the default auth options of an operation, and the settings that let a caller suppress the
// default content headers of the request serializers.
//
//   auto token = IdempotencyTokenProvider::random().make_idempotency_token();   // v4 UUID text
//   plugins.with_operation_plugin(DefaultAuthOptionsPlugin({AuthSchemeId("nxr4")}));

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/random.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_runtime::client_plugins {

using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::interceptors::HookResult;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin;
using nxr_trelk_types::config_bag::ConfigBag;

// Where idempotency tokens come from: a fixed text, or a wyrand generator behind a mutex.
// Copying a random provider gives a new random provider with a fresh seed, so every call that
// works on its own copy draws without contending on the client's generator.
class IdempotencyTokenProvider {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<IdempotencyTokenProvider>;

  // Seeded from the calling thread's generator.
  static IdempotencyTokenProvider random() { return IdempotencyTokenProvider(::base::Wyrand::from_thread_rng()); }
  // A fixed sequence (tests). Copies still reseed from the thread's generator.
  static IdempotencyTokenProvider with_seed(std::uint64_t seed) { return IdempotencyTokenProvider(::base::Wyrand(seed)); }
  static IdempotencyTokenProvider fixed(std::string token) { return IdempotencyTokenProvider(std::move(token)); }

  IdempotencyTokenProvider(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider& operator=(const IdempotencyTokenProvider& other);
  IdempotencyTokenProvider(IdempotencyTokenProvider&&) noexcept = default;
  IdempotencyTokenProvider& operator=(IdempotencyTokenProvider&&) noexcept = default;

  // The fixed text, or a version-4 UUID text of two draws: "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx"
  // with V one of 8, 9, a, b.
  std::string make_idempotency_token() const;

  // IdempotencyTokenProvider { inner: Static(".."), } / IdempotencyTokenProvider { inner: Random(Mutex { .. }) }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  struct Rng {
    std::mutex mutex;
    ::base::Wyrand rng;
    explicit Rng(::base::Wyrand r) : rng(r) {}
  };
  explicit IdempotencyTokenProvider(::base::Wyrand rng) : inner_(std::make_unique<Rng>(rng)) {}
  explicit IdempotencyTokenProvider(std::string token) : inner_(std::move(token)) {}
  std::variant<std::string, std::unique_ptr<Rng>> inner_;
};

// The token text of a 128-bit number (the first draw in the high half): position 14 is "4", the
// other hexadecimal digits take N's nibbles from the least significant up, and the variant digit
// at 19 keeps its lower two bits with the top bit set (8, 9, a or b).
std::string uuid_v4_text(std::uint64_t high, std::uint64_t low);

namespace detail {
HookResult set_idempotency_token(nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextMut context,
                                 const ConfigBag& bag, const std::function<std::optional<std::string>*(
                                                           nxr_trelk_runtime_api::client::interceptors::context::Input&)>& field);
}  // namespace detail

// Fills an operation input's empty token field with a fresh token from the bag's provider. `Field`
// gives the optional token of an input of type `In`: std::optional<std::string>& (In&).
template <class In, class Field>
class IdempotencyTokenInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  explicit IdempotencyTokenInterceptor(Field field) : field_(std::move(field)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("IdempotencyTokenInterceptor"); }
  std::string_view name() const override { return "IdempotencyTokenInterceptor"; }
  HookResult modify_before_serialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextMut context,
      const RuntimeComponents&, ConfigBag& bag) const override {
    return detail::set_idempotency_token(context, bag,
                                         [this](nxr_trelk_runtime_api::client::interceptors::context::Input& input)
                                             -> std::optional<std::string>* {
                                           In* typed = input.downcast_mut<In>();
                                           return typed == nullptr ? nullptr : &field_(*typed);
                                         });
  }

 private:
  Field field_;
};

// Carries one IdempotencyTokenInterceptor; order Overrides, no layer.
class IdempotencyTokenRuntimePlugin final : public RuntimePlugin {
 public:
  template <class In, class Field>
  static IdempotencyTokenRuntimePlugin for_field(Field field) {
    return IdempotencyTokenRuntimePlugin(RuntimeComponentsBuilder("IdempotencyTokenRuntimePlugin")
                                             .with_interceptor(IdempotencyTokenInterceptor<In, Field>(std::move(field))));
  }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("IdempotencyTokenRuntimePlugin").field("runtime_components", runtime_components_).finish();
  }
  Order order() const override { return Order::Overrides; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return runtime_components_; }

 private:
  explicit IdempotencyTokenRuntimePlugin(RuntimeComponentsBuilder components) : runtime_components_(std::move(components)) {}
  RuntimeComponentsBuilder runtime_components_;
};

// Records the Paginator feature for the call (business metric C).
class PaginatorFeatureTrackerInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("PaginatorFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "PaginatorFeatureTrackerInterceptor"; }
  HookResult modify_before_serialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextMut context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

class PaginatorFeatureTrackerRuntimePlugin final : public RuntimePlugin {
 public:
  PaginatorFeatureTrackerRuntimePlugin();
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("PaginatorFeatureTrackerRuntimePlugin").field("runtime_components", runtime_components_).finish();
  }
  Order order() const override { return Order::Overrides; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return runtime_components_; }

 private:
  RuntimeComponentsBuilder runtime_components_;
};

// Records the retry mode of the call's RetryConfig, when there is one (business metrics E, F).
class RetryModeFeatureTrackerInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("RetryModeFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  HookResult read_before_serialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

// The auth scheme options of every operation of a client, in their order; order Defaults.
class DefaultAuthOptionsPlugin final : public RuntimePlugin {
 public:
  explicit DefaultAuthOptionsPlugin(std::vector<AuthSchemeId> auth_options);
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("DefaultAuthOptionsPlugin").field("runtime_components", runtime_components_).finish();
  }
  Order order() const override { return Order::Defaults; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return runtime_components_; }

 private:
  RuntimeComponentsBuilder runtime_components_;
};

// Stored in the bag by a caller that wants the request serializers to leave out their default
// content-length or content-type header.
struct HeaderSerializationSettings {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<HeaderSerializationSettings>;
  bool skip_default_content_length = false;
  bool skip_default_content_type = false;

  HeaderSerializationSettings with_skip_default_content_length(bool skip) const {
    auto s = *this;
    s.skip_default_content_length = skip;
    return s;
  }
  HeaderSerializationSettings with_skip_default_content_type(bool skip) const {
    auto s = *this;
    s.skip_default_content_type = skip;
    return s;
  }
  // The bag's settings, or both flags false.
  static HeaderSerializationSettings from_bag(const ConfigBag& bag);

  // Adds the header unless it is skipped by these settings or the request already has one of
  // that name (an existing header is never replaced). A name or value the request cannot carry
  // (a control byte other than tab) adds nothing and is the error the serializer reports.
  std::expected<void, nxr_trelk_runtime_api::http::HttpError> set_default_header(
      nxr_trelk_runtime_api::http::Request& request, std::string_view header_name, std::string_view value) const;

  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("HeaderSerializationSettings")
        .field("skip_default_content_length", skip_default_content_length)
        .field("skip_default_content_type", skip_default_content_type)
        .finish();
  }
};

}  // namespace nxr_runtime::client_plugins
