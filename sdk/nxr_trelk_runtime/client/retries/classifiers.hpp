#pragma once
// The retry classifiers of the runtime and the run that turns their opinions into one verdict.
//
//   HttpStatusCodeClassifier        a response whose status is retryable (500, 502, 503, 504)
//   ModeledAsRetryableClassifier<E> the operation's modelled error E says it is retryable
//   TransientErrorClassifier<E>     timeouts, unreadable responses, connector I/O failures
//   ResponseBodyLimitClassifier     never again after a body over the operation's limit
//
// Classifiers run in their stored order (ascending priority) and a later opinion replaces an
// earlier one, except that RetryForbidden ends the run.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "base/type_id.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime::client::retries::classifiers {

using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryClassifierPriority;
using nxr_trelk_runtime_api::client::retries::classifiers::SharedRetryClassifier;
using nxr_trelk_types::retry::ErrorKind;

// A modelled error that can say whether, and as what, it is retryable.
template <class E>
concept ProvideErrorKind = requires(const E& e) {
  { e.retryable_error_kind() } -> std::convertible_to<std::optional<ErrorKind>>;
};

class HttpStatusCodeClassifier final : public ClassifyRetry {
 public:
  // 500, 502, 503 and 504.
  HttpStatusCodeClassifier();
  static HttpStatusCodeClassifier new_from_codes(std::vector<std::uint16_t> codes) {
    return HttpStatusCodeClassifier(std::move(codes));
  }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("HttpStatusCodeClassifier").field("retryable_status_codes", codes_).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::http_status_code_classifier(); }

 private:
  explicit HttpStatusCodeClassifier(std::vector<std::uint16_t> codes) : codes_(std::move(codes)) {}
  std::vector<std::uint16_t> codes_;
};

// "_inner: PhantomData<E>", the field of the classifiers that hold only their error type.
template <class E>
struct ErrorTypeMarker {
  void fmt_debug(::base::DebugFormatter& f) const {
    f.write("PhantomData<");
    f.write(::base::type_name<E>());
    f.write(">");
  }
};

template <class E>
  requires ProvideErrorKind<E>
class ModeledAsRetryableClassifier final : public ClassifyRetry {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("ModeledAsRetryableClassifier").field("_inner", ErrorTypeMarker<E>{}).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* outcome = ctx.output_or_error();
    if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
    const auto* modelled = outcome->error().as_operation_error();
    const E* typed = modelled == nullptr ? nullptr : modelled->template downcast_ref<E>();
    if (typed == nullptr) return RetryAction::no_action_indicated();
    std::optional<ErrorKind> kind = typed->retryable_error_kind();
    return kind ? RetryAction::retryable_error(*kind) : RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::modeled_as_retryable_classifier(); }
};

// The verdict on failures that are worth another attempt whatever the operation.
RetryAction classify_transient(const InterceptorContext& ctx);

template <class E>
class TransientErrorClassifier final : public ClassifyRetry {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("TransientErrorClassifier").field("_inner", ErrorTypeMarker<E>{}).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override { return classify_transient(ctx); }
  std::string_view name() const override { return "Retryable Trelk Errors"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::transient_error_classifier(); }
};

// An attempt whose response body was over the operation's ResponseBodyLimit is not retried,
// whatever its status: RetryForbidden, heard before every other classifier (the lowest priority).
class ResponseBodyLimitClassifier final : public ClassifyRetry {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("ResponseBodyLimitClassifier"); }
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "Response Body Limit"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::custom(INT8_MIN); }
};

// Runs the classifiers in order: NoActionIndicated unless one indicates an action; a later
// action replaces an earlier one; RetryForbidden ends the run.
RetryAction run_classifiers_on_ctx(
    nxr_trelk_runtime_api::client::runtime_components::TrackedValues<SharedRetryClassifier> classifiers,
    const InterceptorContext& ctx);

}  // namespace nxr_trelk_runtime::client::retries::classifiers
