#include "nxr_trelk_runtime/client/retries/classifiers.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"

namespace nxr_trelk_runtime::client::retries::classifiers {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::retries::classifiers";
}

HttpStatusCodeClassifier::HttpStatusCodeClassifier() : codes_{500, 502, 503, 504} {}

RetryAction HttpStatusCodeClassifier::classify_retry(const InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  if (response == nullptr) return RetryAction::no_action_indicated();
  if (std::find(codes_.begin(), codes_.end(), response->status().as_u16()) != codes_.end()) {
    return RetryAction::transient_error();
  }
  return RetryAction::no_action_indicated();
}

RetryAction classify_transient(const InterceptorContext& ctx) {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const auto& error = outcome->error();
  if (error.is_response_error() || error.is_timeout_error()) return RetryAction::transient_error();
  if (const auto* connector = error.as_connector_error()) {
    if (connector->is_timeout() || connector->is_io()) return RetryAction::transient_error();
    if (auto kind = connector->as_other()) return RetryAction::retryable_error(*kind);
  }
  return RetryAction::no_action_indicated();
}

RetryAction ResponseBodyLimitClassifier::classify_retry(const InterceptorContext& ctx) const {
  const auto* outcome = ctx.output_or_error();
  if (outcome == nullptr || outcome->has_value() || !outcome->error().is_response_error()) {
    return RetryAction::no_action_indicated();
  }
  const ::base::DynError* source = outcome->error().source();
  if (source == nullptr ||
      ::base::find_in_chain<nxr_trelk_runtime_api::client::orchestrator::ResponseBodyTooLarge>(*source) == nullptr) {
    return RetryAction::no_action_indicated();
  }
  return RetryAction::retry_forbidden();
}

RetryAction run_classifiers_on_ctx(
    nxr_trelk_runtime_api::client::runtime_components::TrackedValues<SharedRetryClassifier> classifiers,
    const InterceptorContext& ctx) {
  RetryAction result;
  for (const SharedRetryClassifier& classifier : classifiers) {
    RetryAction action = classifier.classify_retry(ctx);
    if (action.kind() == RetryAction::Kind::NoActionIndicated) continue;
    // A later retry indication that names no delay keeps the delay the server asked for, as an
    // earlier classifier read it from the response (the modelled kind must not drop it).
    if (action.should_retry() && !action.retry_reason()->retry_after() && result.should_retry() &&
        result.retry_reason()->retry_after()) {
      action = RetryAction::retryable_error_with_explicit_delay(action.retry_reason()->kind(),
                                                                *result.retry_reason()->retry_after());
    }
    KIV_TRACE("Classifier '{}' set the result of classification to '{}'", classifier.name(), action.to_string());
    result = action;
    if (action.kind() == RetryAction::Kind::RetryForbidden) {
      KIV_TRACE("retry classification ending early because a `RetryAction::RetryForbidden` was emitted");
      return result;
    }
  }
  return result;
}

}  // namespace nxr_trelk_runtime::client::retries::classifiers
