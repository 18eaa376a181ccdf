#pragma once
// The lazy identity cache: one cached identity per resolver (by its cache partition), loaded on
// first use and again from `buffer_time` (less a random jitter) before it expires; concurrent
// callers share one load, and a load that takes longer than `load_timeout` fails.
//
//   components.set_identity_cache(IdentityCache::lazy().build());

#include <chrono>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/expiring_cache.hpp"

namespace nxr_trelk_runtime::client::identity::cache::lazy {

using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::IdentityCachePartition;
using nxr_trelk_runtime_api::client::identity::IdentityCachePartitionHash;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;

inline constexpr std::chrono::seconds DEFAULT_LOAD_TIMEOUT{5};
inline constexpr std::chrono::seconds DEFAULT_BUFFER_TIME{10};
inline constexpr std::chrono::seconds DEFAULT_EXPIRATION{900};

// The default jitter: a uniform fraction in [0, 0.5).
double default_buffer_time_jitter_fraction();

// A load of an identity outlasted the load timeout.
class TimedOutError {
 public:
  explicit TimedOutError(std::chrono::nanoseconds timeout) : timeout_(timeout) {}
  std::chrono::nanoseconds timeout() const { return timeout_; }
  // "identity resolver timed out after 5s"
  std::string message() const { return "identity resolver timed out after " + ::base::debug_duration(timeout_); }
  std::string to_string() const { return message(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("TimedOutError").field("timeout", timeout_).finish(); }

 private:
  std::chrono::nanoseconds timeout_;
};

class LazyCacheBuilder {
 public:
  LazyCacheBuilder load_timeout(std::chrono::nanoseconds timeout) && {
    load_timeout_ = timeout;
    return std::move(*this);
  }
  LazyCacheBuilder buffer_time(std::chrono::nanoseconds buffer_time) && {
    buffer_time_ = buffer_time;
    return std::move(*this);
  }
  LazyCacheBuilder buffer_time_jitter_fraction(std::function<double()> fraction) && {
    buffer_time_jitter_fraction_ = std::move(fraction);
    return std::move(*this);
  }
  // Not under 15 minutes.
  LazyCacheBuilder default_expiration(std::chrono::nanoseconds expiration) && {
    default_expiration_ = expiration;
    return std::move(*this);
  }

  // Stops with "default_expiration must be at least 15 minutes" for a shorter default
  // expiration: only program code sets it.
  SharedIdentityCache build() &&;

 private:
  std::optional<std::chrono::nanoseconds> load_timeout_;
  std::optional<std::chrono::nanoseconds> buffer_time_;
  std::function<double()> buffer_time_jitter_fraction_;
  std::optional<std::chrono::nanoseconds> default_expiration_;
};

using IdentityExpiringCache = expiring_cache::ExpiringCache<Identity, ::base::BoxError>;

// One ExpiringCache per partition, created on first use and kept for the life of the cache.
class CachePartitions {
 public:
  explicit CachePartitions(std::chrono::nanoseconds buffer_time) : buffer_time_(buffer_time) {}
  // The partition's cache (a copy sharing its cell).
  IdentityExpiringCache partition(const IdentityCachePartition& key) const;
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  mutable std::shared_mutex mutex_;  // held for a lookup or an insertion only
  mutable std::unordered_map<IdentityCachePartition, IdentityExpiringCache, IdentityCachePartitionHash> partitions_;
  std::chrono::nanoseconds buffer_time_;
};

class LazyCache final : public nxr_trelk_runtime_api::client::identity::ResolveCachedIdentity {
 public:
  LazyCache(std::chrono::nanoseconds load_timeout, std::chrono::nanoseconds buffer_time,
            std::function<double()> buffer_time_jitter_fraction, std::chrono::nanoseconds default_expiration);

  // LazyCache { partitions: .., load_timeout: 5s, buffer_time: 10s, buffer_time_jitter_fraction: .., default_expiration: 900s }
  void fmt_debug(::base::DebugFormatter& f) const override;
  IdentityFuture resolve_cached_identity(SharedIdentityResolver resolver, const RuntimeComponents& components,
                                         const ConfigBag& bag) const override;
  // A time source and a sleep are needed, in that order.
  std::expected<void, ::base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder& components,
                                                                    const ConfigBag& bag) const override;
  std::expected<void, ::base::BoxError> validate_final_config(const RuntimeComponents& components,
                                                              const ConfigBag& bag) const override;

 private:
  CachePartitions partitions_;
  std::chrono::nanoseconds load_timeout_;
  std::chrono::nanoseconds buffer_time_;
  std::function<double()> buffer_time_jitter_fraction_;
  std::chrono::nanoseconds default_expiration_;
};

}  // namespace nxr_trelk_runtime::client::identity::cache::lazy
