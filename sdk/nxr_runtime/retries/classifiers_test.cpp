/*
 * Runs the error-code classifier on hand-built interceptor contexts and compares its verdicts,
 * delays included. The helpers make a context with a failed outcome and a response that may carry
 * the delay header, so that a case differs from its neighbours in just the code, the header or the
 * kind of error. A second test pins the classifier's name, priority, code lists and debug text.
 */
#include "nxr_runtime/retries/classifiers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_runtime::retries::classifiers {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::result::ConnectorError;
using nxr_trelk_types::error::metadata::ErrorMetadata;
using Orch = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>;

// An operation error with metadata, as the generated clients' errors are.
class ServiceError final : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  // Without a code the builder is left as it is, which gives the "no code" case an error of the
  // right type that has no code to compare.
  explicit ServiceError(std::optional<std::string> code) {
    auto b = ErrorMetadata::builder();
    if (code) b.code(*code);
    meta_ = std::move(b).build();
  }
  const ErrorMetadata& meta() const override { return meta_; }
  std::string message() const { return "service error"; }
  void fmt_debug(::base::DebugFormatter& f) const { f.write("ServiceError"); }

 private:
  ErrorMetadata meta_;
};
// Its code is on the throttling list on purpose: only the failed downcast to ServiceError can lead
// to no action.
struct OtherError {
  std::string code() const { return "ThrottlingException"; }
  std::string message() const { return "other"; }
  void fmt_debug(::base::DebugFormatter& f) const { f.write("OtherError"); }
};
// The cause inside the connector error, which is not an operation error and so has no code to look
// at.
struct Leaf {
  std::string message() const { return "leaf"; }
  void fmt_debug(::base::DebugFormatter& f) const { f.write("Leaf"); }
};

// Builds a failed attempt that has a response, so the classifier can find both the error and the
// header. An empty retry_after leaves the header out, while an empty string sends it with an empty
// value; the cases treat these separately.
InterceptorContext failed_with(Orch error, std::optional<std::string> retry_after) {
  InterceptorContext ctx(Input::erase(0));
  nxr_trelk_runtime_api::http::Response response(*nxr_trelk_runtime_api::http::StatusCode::try_from(400),
                                                 nxr_trelk_types::body::SdkBody("{}"));
  if (retry_after) (void)response.headers_mut().insert("x-orv-retry-after", *retry_after);
  ctx.set_response(std::move(response));
  ctx.fail(std::move(error));
  return ctx;
}
// Shorthand for the usual case: a ServiceError wrapped as an operation error, by default without
// the delay header.
InterceptorContext service(std::optional<std::string> code, std::optional<std::string> retry_after = std::nullopt) {
  return failed_with(Orch::operation(Error::erase(ServiceError(std::move(code)))), std::move(retry_after));
}

TEST(NxrErrorCodeClassifier, CodesAndServerDelays) {
  const NxrErrorCodeClassifier<ServiceError> classifier;
  const auto throttled = [](std::chrono::nanoseconds d) {
    return RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, d);
  };
  // The context comes from a function, so each case builds its own when it runs.
  struct Case {
    const char* what;
    std::function<InterceptorContext()> ctx;
    RetryAction expected;
  };
  // The two long numbers sit on either side of the 64-bit limit: the first parses and saturates to
  // the longest delay, the second is one too large, so the delay is lost but the throttling
  // verdict stays. A value of "0" is still an explicit delay and differs from having no header.
  // Cases without a listed code, or with another kind of outcome, carry a valid header to show
  // that it alone does not cause a retry.
  const Case cases[] = {
      {"1500 ms", [] { return service("ThrottlingException", "1500"); }, throttled(1500ms)},
      {"a plus sign", [] { return service("ThrottlingException", "+1500"); }, throttled(1500ms)},
      {"zero", [] { return service("SlowDown", "0"); }, throttled(0ms)},
      {"the largest u64", [] { return service("SlowDown", "18446744073709551615"); }, throttled(std::chrono::nanoseconds::max())},
      {"an overflow", [] { return service("SlowDown", "18446744073709551616"); }, RetryAction::throttling_error()},
      {"negative", [] { return service("ThrottlingException", "-5"); }, RetryAction::throttling_error()},
      {"a lone plus", [] { return service("ThrottlingException", "+"); }, RetryAction::throttling_error()},
      {"a fraction", [] { return service("ThrottlingException", "1.5"); }, RetryAction::throttling_error()},
      {"a unit", [] { return service("ThrottlingException", "2s"); }, RetryAction::throttling_error()},
      {"empty", [] { return service("ThrottlingException", ""); }, RetryAction::throttling_error()},
      {"no header", [] { return service("KV7ThrottledException"); }, RetryAction::throttling_error()},
      {"lower case", [] { return service("throttlingexception", "1500"); }, RetryAction::no_action_indicated()},
      {"transient", [] { return service("RequestTimeout"); }, RetryAction::transient_error()},
      {"transient with a delay", [] { return service("RequestTimeoutException", "20"); },
       RetryAction::retryable_error_with_explicit_delay(ErrorKind::TransientError, 20ms)},
      {"another code", [] { return service("AccessDeniedException", "10"); }, RetryAction::no_action_indicated()},
      {"no code", [] { return service(std::nullopt, "10"); }, RetryAction::no_action_indicated()},
      {"a transport error with the header",
       [] { return failed_with(Orch::connector(ConnectorError::io(Leaf{})), "1500"); }, RetryAction::no_action_indicated()},
      {"an operation error of another type",
       [] { return failed_with(Orch::operation(Error::erase(OtherError{})), "1500"); }, RetryAction::no_action_indicated()},
      {"a success",
       [] {
         // A context with an output and no error, for which the classifier returns before it looks
         // for a code.
         InterceptorContext ctx(Input::erase(0));
         ctx.set_output_or_error(Output::erase(1));
         return ctx;
       },
       RetryAction::no_action_indicated()},
      {"no outcome yet", [] { return InterceptorContext(Input::erase(0)); }, RetryAction::no_action_indicated()},
  };
  for (const Case& c : cases) EXPECT_EQ(classifier.classify_retry(c.ctx()), c.expected) << c.what;
  // Goes through the list itself, so a code added there is covered here without a new case. No
  // header is sent, so the verdict has no explicit delay.
  for (const auto& code : throttling_errors()) {
    EXPECT_EQ(classifier.classify_retry(service(code)), RetryAction::throttling_error()) << code;
  }
}

TEST(NxrErrorCodeClassifier, NamePriorityAndLists) {
  const NxrErrorCodeClassifier<ServiceError> classifier;
  EXPECT_EQ(classifier.name(), "NXR Error Code");
  EXPECT_EQ(classifier.priority().as_i8(), 9);
  EXPECT_EQ(throttling_errors().size(), 14u);
  // The first and last entries, together with the size, catch a code added, dropped or moved at
  // either end.
  EXPECT_EQ(throttling_errors().front(), "Throttling");
  EXPECT_EQ(throttling_errors().back(), "KV7ThrottledException");
  EXPECT_EQ(transient_errors(), (std::vector<std::string>{"RequestTimeout", "RequestTimeoutException"}));
  // The text is matched at its start and end only, which leaves out most of the throttling codes.
  // The end includes the error type's full name, so moving or renaming ServiceError changes it.
  const auto debug = ::base::debug_string(classifier);
  EXPECT_TRUE(debug.starts_with("NxrErrorCodeClassifier { throttling_errors: [\"Throttling\", ")) << debug;
  EXPECT_TRUE(debug.ends_with("transient_errors: [\"RequestTimeout\", \"RequestTimeoutException\"], _inner: "
                              "PhantomData<nxr_runtime::retries::classifiers::{anonymous}::ServiceError> }"))
      << debug;
}

}  // namespace
}  // namespace nxr_runtime::retries::classifiers
