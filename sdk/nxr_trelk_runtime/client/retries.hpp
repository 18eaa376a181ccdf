#pragma once
// Retry partitions: the name under which all clients of the process share one retry quota and,
// in adaptive mode, one client rate limiter.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.hpp"
#include "nxr_trelk_runtime/client/retries/client_rate_limiter.hpp"
#include "nxr_trelk_runtime/client/retries/token_bucket.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::retries {

using client_rate_limiter::ClientRateLimiter;
using token_bucket::TokenBucket;

class RetryPartition {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<RetryPartition>;

  // A partition of the process-wide quota and limiter of its name.
  explicit RetryPartition(std::string name) : inner_(Default{std::move(name)}) {}
  // A partition that brings its own quota and limiter.
  static RetryPartition custom(std::string name, TokenBucket token_bucket, ClientRateLimiter client_rate_limiter) {
    return RetryPartition(Custom{std::move(name), std::move(token_bucket), std::move(client_rate_limiter)});
  }

  std::string_view name() const;
  bool is_custom() const { return inner_.index() == 1; }
  // The bucket and limiter of a custom partition (null for a default one).
  const TokenBucket* custom_token_bucket() const;
  const ClientRateLimiter* custom_client_rate_limiter() const;

  // Equal when the same variant with the same name; a custom partition's bucket and limiter
  // play no part.
  bool operator==(const RetryPartition& other) const { return inner_.index() == other.inner_.index() && name() == other.name(); }
  std::size_t hash() const;

  // RetryPartition { inner: Default("name") } / RetryPartition { inner: Custom { .. } }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  struct Default {
    std::string name;
  };
  struct Custom {
    std::string name;
    TokenBucket token_bucket;
    ClientRateLimiter client_rate_limiter;
  };
  explicit RetryPartition(Custom c) : inner_(std::move(c)) {}
  std::variant<Default, Custom> inner_;
};

struct RetryPartitionHash {
  std::size_t operator()(const RetryPartition& p) const noexcept { return p.hash(); }
};

}  // namespace nxr_trelk_runtime::client::retries
