/*
 * Charges retries against a counting semaphore and puts single permits back. The methods are const
 * because the count lives in the semaphore, which copies of a bucket share. A charge lasts only
 * while its permit is held or once it is forgotten.
 */
#include "nxr_trelk_runtime/client/retries/token_bucket.hpp"

#include "base/log.hpp"

namespace nxr_trelk_runtime::client::retries::token_bucket {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::retries::token_bucket";
}

// All or nothing: with 7 permits left, a transient error needing 10 gets none and takes nothing,
// while another kind needing 5 leaves 2.
std::optional<OwnedPermit> TokenBucket::acquire(ErrorKind kind) const {
  std::uint32_t cost = kind == ErrorKind::TransientError ? timeout_retry_cost_ : retry_cost_;
  std::optional<::base::Semaphore::Permit> permit = semaphore_->try_acquire(cost);
  if (!permit) return std::nullopt;
  return OwnedPermit(semaphore_, std::move(*permit));
}

void TokenBucket::regenerate_a_token() const {
  // Two regenerations racing on a nearly full bucket may both add one; nothing relies on the
  // ceiling being exact.
  if (semaphore_->available_permits() < max_permits_) {
    KIV_TRACE("adding {} back into the bucket", 1);
    semaphore_->add_permits(1);
  }
}

void TokenBucket::fmt_debug(::base::DebugFormatter& f) const {
  struct SemaphoreView {
    const ::base::Semaphore& s;
    void fmt_debug(::base::DebugFormatter& f) const {
      f.debug_struct("Semaphore").field("permits", s.available_permits()).finish();
    }
  };
  f.debug_struct("TokenBucket")
      .field("semaphore", SemaphoreView{*semaphore_})
      .field("max_permits", max_permits_)
      .field("timeout_retry_cost", timeout_retry_cost_)
      .field("retry_cost", retry_cost_)
      .finish();
}

}  // namespace nxr_trelk_runtime::client::retries::token_bucket
