#pragma once
// One random id per operation call, sent on every attempt as "orv-sdk-invocation-id", so the
// service can tell which attempts belong together.
//
// The default generator is a wyrand per interceptor (one per client), seeded from the calling
// thread's generator; a caller may store a SharedInvocationIdGenerator in the bag instead.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/random.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_runtime::invocation_id {

using nxr_trelk_runtime_api::http::headers::HeaderValue;

// The id of one call: a header value. A bag item of the per-call layer.
class InvocationId {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<InvocationId>;
  explicit InvocationId(HeaderValue value) : value_(std::move(value)) {}
  // The text as a header value, or the header-value error.
  static std::expected<InvocationId, ::base::BoxError> from_text(std::string text);
  std::string_view as_str() const { return value_.as_str(); }
  const HeaderValue& header_value() const { return value_; }
  // InvocationId("…")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("InvocationId").field(value_).finish(); }
  bool operator==(const InvocationId&) const = default;

 private:
  HeaderValue value_;
};

// The 36-character version-4 text of two draws: the bytes of `first` then `second`, each least
// significant first, with the version and variant bits set.
std::string invocation_id_text(std::uint64_t first, std::uint64_t second);

class InvocationIdGenerator {
 public:
  virtual ~InvocationIdGenerator() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // An id, none (the call is sent without one), or an error that ends the call.
  virtual std::expected<std::optional<InvocationId>, ::base::BoxError> generate() const = 0;
};

// A shared handle of a generator: stored in the bag, it replaces the default one.
class SharedInvocationIdGenerator : public nxr_trelk_runtime_api::shared::SharedHandle<InvocationIdGenerator> {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SharedInvocationIdGenerator>;
  using SharedHandle::SharedHandle;
  std::expected<std::optional<InvocationId>, ::base::BoxError> generate() const { return inner_->generate(); }
};

// wyrand behind a mutex, held for the two draws of one id only. Never fails.
class DefaultInvocationIdGenerator final : public InvocationIdGenerator {
 public:
  // Seeded from the calling thread's generator.
  DefaultInvocationIdGenerator() : DefaultInvocationIdGenerator(::base::Wyrand::from_thread_rng()) {}
  // A fixed sequence (tests).
  static DefaultInvocationIdGenerator with_seed(std::uint64_t seed) { return DefaultInvocationIdGenerator(::base::Wyrand(seed)); }

  // DefaultInvocationIdGenerator { rng: Mutex { .. } }
  void fmt_debug(::base::DebugFormatter& f) const override;
  std::expected<std::optional<InvocationId>, ::base::BoxError> generate() const override;

 private:
  struct Rng {
    std::mutex mutex;
    ::base::Wyrand rng;
    explicit Rng(::base::Wyrand r) : rng(r) {}
  };
  explicit DefaultInvocationIdGenerator(::base::Wyrand rng) : rng_(std::make_shared<Rng>(rng)) {}
  std::shared_ptr<Rng> rng_;
};

class InvocationIdInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  InvocationIdInterceptor() = default;
  explicit InvocationIdInterceptor(DefaultInvocationIdGenerator generator) : default_(std::move(generator)) {}

  // InvocationIdInterceptor { default: DefaultInvocationIdGenerator { .. } }
  void fmt_debug(::base::DebugFormatter& f) const override;
  std::string_view name() const override { return "InvocationIdInterceptor"; }

  // Once per call: the bag's generator, else the default one; an id goes into the per-call layer.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;
  // Every attempt: appends "orv-sdk-invocation-id" when the call has an id.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_transmit(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;

 private:
  DefaultInvocationIdGenerator default_;
};

}  // namespace nxr_runtime::invocation_id
