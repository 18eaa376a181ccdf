#include "nxr_trelk_runtime/client/retries.hpp"

#include <functional>

namespace nxr_trelk_runtime::client::retries {

std::string_view RetryPartition::name() const {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, inner_);
}

const TokenBucket* RetryPartition::custom_token_bucket() const {
  const auto* c = std::get_if<Custom>(&inner_);
  return c ? &c->token_bucket : nullptr;
}

const ClientRateLimiter* RetryPartition::custom_client_rate_limiter() const {
  const auto* c = std::get_if<Custom>(&inner_);
  return c ? &c->client_rate_limiter : nullptr;
}

std::size_t RetryPartition::hash() const {
  return std::hash<std::string_view>()(name()) * 31 + inner_.index();
}

void RetryPartition::fmt_debug(::base::DebugFormatter& f) const {
  struct InnerView {
    const RetryPartition& p;
    void fmt_debug(::base::DebugFormatter& f) const {
      if (const auto* d = std::get_if<Default>(&p.inner_)) {
        f.debug_tuple("Default").field(d->name).finish();
      } else {
        const auto& c = std::get<Custom>(p.inner_);
        f.debug_struct("Custom")
            .field("name", c.name)
            .field("token_bucket", c.token_bucket)
            .field("client_rate_limiter", c.client_rate_limiter)
            .finish();
      }
    }
  };
  f.debug_struct("RetryPartition").field("inner", InnerView{*this}).finish();
}

}  // namespace nxr_trelk_runtime::client::retries
