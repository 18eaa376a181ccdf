#pragma once
// NxrErrorCodeClassifier<E>: retries an operation error of type E whose code is one of the
// throttling or transient codes (compared byte for byte), with the delay the server asked for in
// "x-orv-retry-after" (milliseconds). Other failures are left to the other classifiers.

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_runtime::retries::classifiers {

using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryClassifierPriority;
using nxr_trelk_types::retry::ErrorKind;

// An operation error with error metadata: its code, if any.
template <class E>
concept ProvideErrorCode = requires(const E& e) {
  { e.code() } -> std::convertible_to<std::optional<std::string_view>>;
};

// "Throttling", "ThrottlingException", … (14 codes, in order).
const std::vector<std::string>& throttling_errors();
// "RequestTimeout", "RequestTimeoutException".
const std::vector<std::string>& transient_errors();

// The delay of an "x-orv-retry-after" value: an optional "+" and decimal digits fitting 64 bits
// unsigned, as milliseconds; anything else gives none. A count beyond what a duration of
// nanoseconds holds (about 292 years) gives the largest duration.
std::optional<std::chrono::nanoseconds> parse_retry_after_millis(std::string_view value);

// The verdict on a code, with the delay of the attempt's response.
RetryAction classify_code(std::string_view code, const std::vector<std::string>& throttling,
                          const std::vector<std::string>& transient, const InterceptorContext& ctx);

template <class E>
requires ProvideErrorCode<E>
class NxrErrorCodeClassifier final : public ClassifyRetry {
 public:
  NxrErrorCodeClassifier()
      : throttling_errors_(classifiers::throttling_errors()), transient_errors_(classifiers::transient_errors()) {}
  static NxrErrorCodeClassifier new_() { return NxrErrorCodeClassifier(); }

  // NxrErrorCodeClassifier { throttling_errors: [..], transient_errors: [..], _inner: PhantomData<E> }
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.debug_struct("NxrErrorCodeClassifier")
        .field("throttling_errors", throttling_errors_)
        .field("transient_errors", transient_errors_)
        .field("_inner", nxr_trelk_runtime::client::retries::classifiers::ErrorTypeMarker<E>{})
        .finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* outcome = ctx.output_or_error();
    if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
    const auto* modelled = outcome->error().as_operation_error();
    const E* typed = modelled == nullptr ? nullptr : modelled->template downcast_ref<E>();
    if (typed == nullptr) return RetryAction::no_action_indicated();
    const std::optional<std::string_view> code = typed->code();
    if (!code) return RetryAction::no_action_indicated();
    return classify_code(*code, throttling_errors_, transient_errors_, ctx);
  }
  std::string_view name() const override { return "NXR Error Code"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::custom(9); }

 private:
  std::vector<std::string> throttling_errors_;
  std::vector<std::string> transient_errors_;
};

}  // namespace nxr_runtime::retries::classifiers
