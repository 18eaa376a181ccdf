/*
 * Runs sets of retry classifiers against hand-built failed contexts and compares the combined
 * verdict with the expected one. Each table row supplies a function that registers classifiers and
 * another that builds the context; the loop puts the two together in a fresh components builder
 * and calls the run. Stub errors steer the real classifiers, while a stub classifier with a set
 * verdict and priority isolates the rules for combining opinions. A second test pins priorities
 * and debug texts, and covers a context that holds an output instead of an error.
 */
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace std::chrono_literals;
using namespace nxr_trelk_runtime::client::retries::classifiers;
using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::result::ConnectorError;
using Orch = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>;
using nxr_trelk_types::body::SdkBody;

// Stands in for an operation's own error type. The classifiers are instantiated with it and can
// ask for its kind; an empty kind models an error that gives no reason to retry.
struct ModelledError {
  std::optional<ErrorKind> kind;
  std::string message() const { return "modelled"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("ModelledError"); }
  std::optional<ErrorKind> retryable_error_kind() const { return kind; }
};
// A cause with no `retryable_error_kind`, so a verdict on a failure wrapping it has to come from
// the wrapper or the HTTP status.
struct Leaf {
  std::string message() const { return "leaf"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Leaf"); }
};

// A classifier with a fixed verdict.
struct Fixed final : ClassifyRetry {
  RetryAction action;
  // Lower values run earlier, and a later opinion replaces an earlier one, so a higher number
  // means more weight.
  std::int8_t p;
  Fixed(RetryAction a, std::int8_t priority) : action(std::move(a)), p(priority) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Fixed"); }
  RetryAction classify_retry(const InterceptorContext&) const override { return action; }
  std::string_view name() const override { return "Fixed"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::custom(p); }
};

// The result of `try_from` is dereferenced unchecked, so callers must pass a valid status code.
nxr_trelk_runtime_api::http::Response response(std::uint16_t status) {
  return nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(status), SdkBody("x"));
}

// Builds the state after a failed attempt. Leaving out the status models a failure with no HTTP
// response, such as a connector error, where the status classifier has nothing to read.
InterceptorContext failed_with(Orch error, std::optional<std::uint16_t> status) {
  InterceptorContext ctx(Input::erase(0));
  if (status) ctx.set_response(response(*status));
  ctx.fail(std::move(error));
  return ctx;
}

TEST(Classifiers, TheRunTakesTheLastOpinionInPriorityOrder) {
  using Builder = nxr_trelk_runtime_api::testdata::RuntimeComponentsBuilder;
  using Add = std::function<void(Builder&)>;
  // Pushed from priority 20 down to 0, the reverse of the order they have to run in. The 503 case
  // below would end as a transient error if insertion order decided.
  auto standard = [](Builder& b) {
    b.push_retry_classifier(TransientErrorClassifier<ModelledError>{});
    b.push_retry_classifier(ModeledAsRetryableClassifier<ModelledError>{});
    b.push_retry_classifier(HttpStatusCodeClassifier{});
  };
  struct Case {
    const char* what;
    Add classifiers;
    // A factory rather than a stored context, so the context is built only when its case runs.
    std::function<InterceptorContext()> ctx;
    RetryAction expected;
  };
  // In the modelled 503 case the status classifier (priority 0) says transient, then the modelled
  // kind (10) replaces that with throttling; the transient classifier (20) has no opinion on an
  // operation error, so throttling stands.
  const Case cases[] = {
      {"no classifiers", [](Builder&) {}, [] { return failed_with(Orch::timeout(Leaf{}), 500); },
       RetryAction::no_action_indicated()},
      {"a 503 decoded as a modelled throttling error", standard,
       [] { return failed_with(Orch::operation(Error::erase(ModelledError{ErrorKind::ThrottlingError})), 503); },
       RetryAction::throttling_error()},
      {"an unmodelled 404", standard,
       [] { return failed_with(Orch::operation(Error::erase(ModelledError{std::nullopt})), 404); },
       RetryAction::no_action_indicated()},
      {"a connector error of kind other with a throttling kind", standard,
       [] { return failed_with(Orch::connector(ConnectorError::other(Leaf{}, ErrorKind::ThrottlingError)), std::nullopt); },
       RetryAction::throttling_error()},
      {"a connector user error", standard,
       [] { return failed_with(Orch::connector(ConnectorError::user(Leaf{})), std::nullopt); },
       RetryAction::no_action_indicated()},
      {"a connector io error", standard,
       [] { return failed_with(Orch::connector(ConnectorError::io(Leaf{})), std::nullopt); }, RetryAction::transient_error()},
      {"an unreadable response", standard, [] { return failed_with(Orch::response(Leaf{}), 200); },
       RetryAction::transient_error()},
      {"a body over its limit behind a retryable status",
       [standard](Builder& b) {
         standard(b);
         // The 503 alone would give a transient error. This classifier has to turn that into a
         // refusal, since the failure is a body over its 65536 limit.
         b.push_retry_classifier(ResponseBodyLimitClassifier{});
       },
       [] {
         return failed_with(Orch::response(nxr_trelk_runtime_api::client::orchestrator::ResponseBodyTooLarge(65536)), 503);
       },
       RetryAction::retry_forbidden()},
      {"an unreadable response beside the body-limit classifier",
       [standard](Builder& b) {
         standard(b);
         // Same set as above, but the response error is a plain `Leaf`: the limit classifier must
         // stay silent, and the transient verdict survives.
         b.push_retry_classifier(ResponseBodyLimitClassifier{});
       },
       [] { return failed_with(Orch::response(Leaf{}), 200); }, RetryAction::transient_error()},
      {"RetryForbidden stops a later RetryIndicated",
       [](Builder& b) {
         // If the last opinion simply won, the server error at priority 2 would be the result; a
         // refusal ends the run instead.
         b.push_retry_classifier(Fixed(RetryAction::retry_forbidden(), 1));
         b.push_retry_classifier(Fixed(RetryAction::server_error(), 2));
       },
       [] { return failed_with(Orch::timeout(Leaf{}), std::nullopt); }, RetryAction::retry_forbidden()},
      {"a custom priority -1 runs first",
       [](Builder& b) {
         b.push_retry_classifier(HttpStatusCodeClassifier{});
         // Pushed second but run first, because -1 sorts before the status classifier's 0. The 503
         // verdict therefore comes last and replaces the client error.
         b.push_retry_classifier(Fixed(RetryAction::client_error(), -1));
       },
       [] { return failed_with(Orch::timeout(Leaf{}), 503); }, RetryAction::transient_error()},
      {"a later retry without a delay keeps the server's delay found earlier",
       [](Builder& b) {
         b.push_retry_classifier(Fixed(RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, 1500ms), 9));
         // Runs after the 1500 ms opinion and names the same kind without a delay. The expected
         // result still carries the 1500 ms.
         b.push_retry_classifier(Fixed(RetryAction::throttling_error(), 10));
       },
       [] { return failed_with(Orch::timeout(Leaf{}), std::nullopt); },
       RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, 1500ms)},
      {"a later retry with a delay of its own replaces the earlier one",
       [](Builder& b) {
         b.push_retry_classifier(Fixed(RetryAction::retryable_error_with_explicit_delay(ErrorKind::ThrottlingError, 1500ms), 9));
         // Here both kind and delay come from the later opinion: ServerError after 2 s, with
         // nothing left of the throttling verdict at 9.
         b.push_retry_classifier(Fixed(RetryAction::retryable_error_with_explicit_delay(ErrorKind::ServerError, 2s), 10));
       },
       [] { return failed_with(Orch::timeout(Leaf{}), std::nullopt); },
       RetryAction::retryable_error_with_explicit_delay(ErrorKind::ServerError, 2s)},
      {"a later NoActionIndicated never overwrites",
       [](Builder& b) {
         b.push_retry_classifier(Fixed(RetryAction::server_error(), 1));
         // No action counts as having no opinion, so the server error found at priority 1 remains.
         b.push_retry_classifier(Fixed(RetryAction::no_action_indicated(), 2));
       },
       [] { return failed_with(Orch::timeout(Leaf{}), std::nullopt); }, RetryAction::server_error()},
  };
  for (const Case& c : cases) {
    // A new builder per case, or classifiers registered by earlier rows would take part in later
    // ones.
    auto builder = nxr_trelk_runtime_api::testdata::complete("classifiers");
    c.classifiers(builder);
    auto components = std::move(builder).build();
    ASSERT_TRUE(components.has_value());
    InterceptorContext ctx = c.ctx();
    EXPECT_EQ(run_classifiers_on_ctx(components->retry_classifiers(), ctx), c.expected) << c.what;
  }
}

TEST(Classifiers, NamesPrioritiesAndTexts) {
  EXPECT_EQ(HttpStatusCodeClassifier().name(), "HTTP Status Code");
  // The three values fix the order of weight: status code, then modelled kind, then transient
  // error. The gaps leave room for custom priorities between them.
  EXPECT_EQ(HttpStatusCodeClassifier().priority().as_i8(), 0);
  EXPECT_EQ(ModeledAsRetryableClassifier<ModelledError>().priority().as_i8(), 10);
  EXPECT_EQ(TransientErrorClassifier<ModelledError>().priority().as_i8(), 20);
  EXPECT_EQ(base::debug_string(HttpStatusCodeClassifier()), "HttpStatusCodeClassifier { retryable_status_codes: [500, 502, 503, 504] }");
  EXPECT_EQ(base::debug_string(TransientErrorClassifier<ModelledError>()),
            "TransientErrorClassifier { _inner: PhantomData<{anonymous}::ModelledError> }");
  InterceptorContext ok(Input::erase(0));
  // The context now holds a successful output next to a 503 response. The transient classifier
  // looks for a failure and finds none, while the status classifier reads just the response and
  // still asks for a retry.
  ok.set_output_or_error(Output::erase(1));
  ok.set_response(response(503));
  EXPECT_EQ(classify_transient(ok), RetryAction::no_action_indicated());
  EXPECT_EQ(HttpStatusCodeClassifier().classify_retry(ok), RetryAction::transient_error());  // the outcome is not read
}

}  // namespace
