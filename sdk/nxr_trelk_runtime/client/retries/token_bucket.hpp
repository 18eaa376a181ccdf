#pragma once
// The retry quota of a retry partition: a counting semaphore shared by every client of the
// partition. A retry takes its cost in permits at once or not at all; it never waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/debug.hpp"
#include "base/sync.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime::client::retries::token_bucket {

using nxr_trelk_types::retry::ErrorKind;

// Permits taken from a bucket. Dropping them gives them back; `forget` keeps them out for good.
// Holds the bucket's semaphore alive.
class OwnedPermit {
 public:
  OwnedPermit(std::shared_ptr<::base::Semaphore> semaphore, ::base::Semaphore::Permit permit)
      : semaphore_(std::move(semaphore)), permit_(std::move(permit)) {}
  OwnedPermit(OwnedPermit&&) noexcept = default;
  OwnedPermit& operator=(OwnedPermit&&) noexcept = default;
  void forget() && { permit_.forget(); }
  std::size_t permits() const { return permit_.permits(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("OwnedPermit").field("permits", permits()).finish(); }

 private:
  // Destroyed after the permit, which gives its count back to it.
  std::shared_ptr<::base::Semaphore> semaphore_;
  ::base::Semaphore::Permit permit_;
};

class TokenBucket {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<TokenBucket>;

  static constexpr std::size_t kDefaultCapacity = 500;

  // 500 permits, at most 500 regenerated, a transient retry costs 10, any other 5.
  TokenBucket() : TokenBucket(kDefaultCapacity) {}
  explicit TokenBucket(std::size_t initial_quota)
      : semaphore_(std::make_shared<::base::Semaphore>(initial_quota)), max_permits_(initial_quota) {}

  // A permit of the kind's cost, or none when fewer permits are left; never waits.
  std::optional<OwnedPermit> acquire(ErrorKind kind) const;
  // Adds one permit unless the bucket is full.
  void regenerate_a_token() const;
  std::size_t available_permits() const { return semaphore_->available_permits(); }

  std::size_t max_permits() const { return max_permits_; }
  std::uint32_t timeout_retry_cost() const { return timeout_retry_cost_; }
  std::uint32_t retry_cost() const { return retry_cost_; }

  // Clones share the semaphore.
  bool same_bucket(const TokenBucket& other) const { return semaphore_ == other.semaphore_; }

  // TokenBucket { semaphore: .., max_permits: 500, timeout_retry_cost: 10, retry_cost: 5 }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  std::shared_ptr<::base::Semaphore> semaphore_;
  std::size_t max_permits_;
  std::uint32_t timeout_retry_cost_ = 10;
  std::uint32_t retry_cost_ = 5;
};

}  // namespace nxr_trelk_runtime::client::retries::token_bucket
