/*
 * Checks how the client's error types display, chain their causes and convert into one another.
 * Small fake errors and a fake response go in at the bottom; chain_of then flattens the resulting
 * error into a list of display texts, and base::debug_string gives its structure. The largest test
 * runs make() over error kinds, phases and response presence, and compares each SdkError with a
 * table written out in the test and with kind_chain(). Shorter tests pin the texts of interceptor
 * errors, retry actions, behavior versions and endpoint errors.
 */
#include "nxr_trelk_runtime_api/client/result.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/dns.hpp"
#include "nxr_trelk_runtime_api/client/endpoint/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using interceptors::context::Phase;
using interceptors::error::ErrorKind;
using interceptors::error::InterceptorError;
using orchestrator::OrchestratorError;
using result::ConnectorError;
using result::SdkError;
using retries::classifiers::RetryAction;
using retries::classifiers::RetryReason;
using RetryKind = nxr_trelk_types::retry::ErrorKind;

// A cause with a text and no source of its own, so a chain ends at it. The text differs between
// cases, which shows which cause came through a conversion.
struct Leaf {
  std::string text;
  std::string message() const { return text; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Leaf").field(text).finish(); }
};

// The modelled error of Sdk and Orch. It holds no data, so tests recognise it by its type or its
// fixed text.
struct OpError {
  std::string message() const { return "op error"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("OpError"); }
};

// The target type of the mapping tests. Its code shows that the value returned by the mapping
// function is the one stored.
struct OtherOpError {
  int code;
  std::string message() const { return "other op error " + std::to_string(code); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("OtherOpError").field(code).finish(); }
};

// Serves as the raw response type R. The status tells which response an error kept; the debug name
// is "Response", not the type's name, and the expected strings rely on that.
struct FakeResponse {
  int status;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Response").field("status", status).finish(); }
};

using Sdk = SdkError<OpError, FakeResponse>;
using Orch = OrchestratorError<OpError>;

// The display texts of an error and of every cause after it.
std::vector<std::string> chain(const base::DynError* e, std::vector<std::string> out = {}) {
  // Appends to the list passed in, so a caller can put a first entry ahead of the causes; a null e
  // returns that list as it is.
  for (; e != nullptr; e = e->source()) out.push_back(e->message());
  return out;
}
// Starts with the error's own text and then walks its sources. A dispatch failure around an io
// connector error with the leaf "reset" gives "dispatch failure", "io error", "reset".
template <class E>
std::vector<std::string> chain_of(const E& e) {
  return chain(e.source(), {e.message()});
}

// The display text depends on the kind alone: both Other cases show "other", and the retry kind
// appears only in the debug form.
TEST(ConnectorError, DisplaysItsKindOnly) {
  struct Case {
    ConnectorError error;
    const char* display;
    const char* kind_debug;
  };
  // The checks after the loop pick cases by index, so the order matters: 0 is timeout, 1 user, 2
  // io, 3 Other without a retry kind and 4 Other with one.
  Case cases[] = {
      {ConnectorError::timeout(Leaf{"t"}), "timeout", "Timeout"},
      {ConnectorError::user(Leaf{"u"}), "user error", "User"},
      {ConnectorError::io(Leaf{"i"}), "io error", "Io"},
      {ConnectorError::other(Leaf{"o"}, std::nullopt), "other", "Other(None)"},
      {ConnectorError::other(Leaf{"o"}, RetryKind::ThrottlingError), "other", "Other(Some(ThrottlingError))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    // The doubled braces are fmt escapes for single ones. The connection is Unknown in every case
    // because the factories take no connection status.
    EXPECT_EQ(base::debug_string(c.error),
              fmt::format("ConnectorError {{ kind: {}, source: Leaf(\"{}\"), connection: Unknown }}", c.kind_debug,
                          c.error.source()->message()));
  }
  EXPECT_TRUE(cases[0].error.is_timeout());
  EXPECT_TRUE(cases[2].error.is_io());
  EXPECT_EQ(cases[3].error.as_other(), std::nullopt);
  EXPECT_EQ(cases[4].error.as_other(), RetryKind::ThrottlingError);
  // A timeout has no retry kind to report, so as_other() is empty here just as it is for case 3,
  // whose kind is Other.
  EXPECT_EQ(cases[0].error.as_other(), std::nullopt);
  // Moves the source out of case 1, so it has to come after the loop, which reads the source of
  // each case.
  base::BoxError source = std::move(cases[1].error).into_source();
  EXPECT_EQ(source.message(), "u");
}

// Each level shows its own text without repeating its cause, so joining the chain does not print a
// cause twice.
TEST(SdkError, DisplaysTheVariantTextAloneAndChainsItsSource) {
  EXPECT_EQ(chain_of(Sdk::construction_failure(Leaf{"x"})), (std::vector<std::string>{"failed to construct request", "x"}));
  EXPECT_EQ(chain_of(Sdk::timeout_error(Leaf{"x"})), (std::vector<std::string>{"request has timed out", "x"}));
  // The connector error is a link of its own between the variant's text and the leaf, which makes
  // this chain three long.
  EXPECT_EQ(chain_of(Sdk::dispatch_failure(ConnectorError::io(Leaf{"reset"}))),
            (std::vector<std::string>{"dispatch failure", "io error", "reset"}));
  EXPECT_EQ(chain_of(Sdk::response_error(Leaf{"x"}, FakeResponse{500})), (std::vector<std::string>{"response error", "x"}));
  EXPECT_EQ(chain_of(Sdk::service_error(OpError{}, FakeResponse{400})), (std::vector<std::string>{"service error", "op error"}));

  // The variant name appears twice, once for the tuple and once for the record inside it. The
  // typed box around OpError adds nothing to the output.
  EXPECT_EQ(base::debug_string(Sdk::service_error(OpError{}, FakeResponse{400})),
            "ServiceError(ServiceError { source: OpError, raw: Response { status: 400 } })");
  EXPECT_EQ(base::debug_string(Sdk::timeout_error(Leaf{"x"})), R"(TimeoutError(TimeoutError { source: Leaf("x") }))");
  // The context form joins the chain with ": " and then adds the debug form in parentheses.
  EXPECT_EQ(base::DisplayErrorContext(Sdk::dispatch_failure(ConnectorError::timeout(Leaf{"slow"}))),
            "dispatch failure: timeout: slow (DispatchFailure(DispatchFailure { source: ConnectorError { kind: Timeout, "
            "source: Leaf(\"slow\"), connection: Unknown } }))");
}

// Covers the calls that consume an SdkError. The typed sources must come out as plain boxed errors
// that still hold the original type, not a box within a box.
TEST(SdkError, IntoSourceAndMapServiceError) {
  base::BoxError op = Sdk::service_error(OpError{}, FakeResponse{400}).into_source();
  EXPECT_TRUE(op.is<OpError>());
  base::BoxError connector = Sdk::dispatch_failure(ConnectorError::io(Leaf{"r"})).into_source();
  EXPECT_TRUE(connector.is<ConnectorError>());
  EXPECT_EQ(Sdk::construction_failure(Leaf{"c"}).into_source().message(), "c");

  // Counts the calls of narrow, to show that the mapping function runs once for a service error
  // and not at all for a timeout.
  int calls = 0;
  auto narrow = [&](OpError) {
    ++calls;
    return OtherOpError{7};
  };
  // The new error type is deduced from what narrow returns, giving SdkError<OtherOpError,
  // FakeResponse>. The response moves across unchanged, hence the 404 below.
  auto mapped = Sdk::service_error(OpError{}, FakeResponse{404}).map_service_error(narrow);
  ASSERT_NE(mapped.as_service_error(), nullptr);
  EXPECT_EQ(mapped.as_service_error()->err().code, 7);
  EXPECT_EQ(mapped.as_service_error()->raw.status, 404);
  EXPECT_EQ(calls, 1);

  // The result type changes here as well, but the record is moved over as it is, so the count
  // stays at 1 and the source is still "late".
  auto timeout = Sdk::timeout_error(Leaf{"late"}).map_service_error(narrow);
  EXPECT_EQ(calls, 1);
  ASSERT_NE(timeout.as_timeout_error(), nullptr);
  EXPECT_EQ(timeout.source()->message(), "late");

  auto service = Sdk::service_error(OpError{}, FakeResponse{418});
  // Points into service, so it must not be used once into_variant() below has moved the contents
  // out.
  const auto* record = service.as_service_error();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(service.raw_response()->status, 418);
  auto variant = std::move(service).into_variant();
  // into_err() consumes the record: the modelled error is moved out of its box and the response is
  // not handed back.
  OpError err = std::move(std::get<result::ServiceError<OpError, FakeResponse>>(variant)).into_err();
  EXPECT_EQ(err.message(), "op error");
}

// Names the error kinds that make() can build, so that the matrix test can loop over them. The
// numeric value appears in its failure messages.
enum class K { Interceptor, Operation, Timeout, Connector, Response, Other };

// Builds a fresh error on each call, since into_sdk_error() and map_operation_error() consume
// theirs. Each kind has its own texts, and kind_chain() must list the same ones.
Orch make(K k) {
  switch (k) {
    case K::Interceptor: return Orch::interceptor(InterceptorError::read_before_transmit("Icpt", Leaf{"hook failed"}));
    case K::Operation: return Orch::operation(OpError{});
    case K::Timeout: return Orch::timeout(Leaf{"deadline"});
    case K::Connector: return Orch::connector(ConnectorError::timeout(Leaf{"slow"}));
    case K::Response: return Orch::response(Leaf{"unreadable body"});
    case K::Other: return Orch::other(Leaf{"something else"});
  }
  // Reached only for a value outside the enumerators.
  return Orch::other(Leaf{""});
}

// The kind's own error and its causes, as the SdkError's source chain shows them.
std::vector<std::string> kind_chain(K k) {
  // Must stay in step with make(): a text changed there has to change here too. Interceptor and
  // Connector have two entries because they are errors with a cause of their own.
  switch (k) {
    case K::Interceptor: return {"Icpt read_before_transmit interceptor encountered an error", "hook failed"};
    case K::Operation: return {"op error"};
    case K::Timeout: return {"deadline"};
    case K::Connector: return {"timeout", "slow"};
    case K::Response: return {"unreadable body"};
    case K::Other: return {"something else"};
  }
  return {};
}

// Walks each combination of kind, phase and response. The expected variant is worked out here from
// the rules, then compared with the real one by name, by chain and by whether the response was
// kept.
TEST(OrchestratorError, IntoSdkErrorByKindPhaseAndResponse) {
  const Phase phases[] = {Phase::BeforeSerialization, Phase::Serialization,        Phase::BeforeTransmit,
                          Phase::Transmit,            Phase::BeforeDeserialization, Phase::Deserialization,
                          Phase::AfterDeserialization};
  const K kinds[] = {K::Interceptor, K::Operation, K::Timeout, K::Connector, K::Response, K::Other};
  int cells = 0;
  for (K k : kinds) {
    for (Phase p : phases) {
      // The phases fall into three groups: constructing, transmitting, and the remaining three
      // from BeforeDeserialization on, for which both flags are false.
      const bool constructing = p == Phase::BeforeSerialization || p == Phase::Serialization;
      const bool transmitting = p == Phase::BeforeTransmit || p == Phase::Transmit;
      for (bool with_response : {false, true}) {
        // The variant this cell gives, or "" for a cell that needs a response and has none.
        std::string variant;
        // Operation, Timeout, Connector and Response errors map the same way in every phase; for
        // Interceptor and Other the phase decides.
        switch (k) {
          case K::Operation: variant = with_response ? "ServiceError" : ""; break;
          case K::Timeout: variant = "TimeoutError"; break;
          case K::Connector: variant = "DispatchFailure"; break;
          case K::Response: variant = with_response ? "ResponseError" : ""; break;
          case K::Interceptor:
          case K::Other:
            // Before transmission the result is a construction failure even when a response is
            // passed in, and that response is dropped.
            if (constructing) {
              variant = "ConstructionFailure";
            } else if (transmitting) {
              // For example, an Other error in Transmit becomes a ResponseError when the 503 is
              // present. Without it, it becomes a DispatchFailure whose chain is "dispatch
              // failure", "other", "something else".
              variant = with_response ? "ResponseError" : "DispatchFailure";
            } else {
              variant = with_response ? "ResponseError" : "";
            }
            break;
        }
        // Converting such a cell would end the process, so it is left out here;
        // AResponseThatMustExist checks two of them.
        if (variant.empty()) continue;
        ++cells;
        std::optional<FakeResponse> response;
        if (with_response) response = FakeResponse{503};
        Sdk sdk = make(k).into_sdk_error<FakeResponse>(p, response);
        std::string where = fmt::format("kind {} phase {} response {}", static_cast<int>(k),
                                        interceptors::context::phase::phase_name(p), with_response);
        std::string debug = base::debug_string(sdk);
        // The debug form starts with the variant name and a parenthesis, so the text before the
        // first "(" is the variant.
        EXPECT_EQ(debug.substr(0, debug.find('(')), variant) << where;

        std::vector<std::string> expected;
        if (variant == "ConstructionFailure") expected = {"failed to construct request"};
        if (variant == "TimeoutError") expected = {"request has timed out"};
        if (variant == "ResponseError") expected = {"response error"};
        if (variant == "ServiceError") expected = {"service error"};
        if (variant == "DispatchFailure") {
          expected = {"dispatch failure"};
          if (k != K::Connector) expected.push_back("other");  // wrapped in a new connector error
        }
        // The kind's own texts follow the outer ones, which shows that the conversion keeps the
        // whole cause chain.
        for (auto& s : kind_chain(k)) expected.push_back(s);
        EXPECT_EQ(chain_of(sdk), expected) << where;
        // A response is kept exactly where the variant has one.
        bool keeps = variant == "ResponseError" || variant == "ServiceError";
        EXPECT_EQ(sdk.raw_response() != nullptr, keeps) << where;
        // A connector error made by the conversion itself carries no retry kind and an unknown
        // connection. A Connector error is passed on as it was, so it is left out of this check.
        if (const auto* dispatch = sdk.as_dispatch_failure(); dispatch && k != K::Connector) {
          EXPECT_EQ(dispatch->as_connector_error().as_other(), std::nullopt) << where;
          EXPECT_EQ(dispatch->as_connector_error().connection().kind(), result::ConnectionStatus::Kind::Unknown);
        }
      }
    }
  }
  // Guards against cells being skipped by mistake. Six kinds, seven phases and two response states
  // make 84; without a response, Operation and Response lose 7 each and Interceptor and Other 3
  // each, leaving 64.
  EXPECT_EQ(cells, 64);
}

// An Other error that holds a ConnectorError is an exception to the matrix. While transmitting,
// the inner error becomes the dispatch failure directly, with no "other" link, and even a present
// response does not turn it into a ResponseError.
TEST(OrchestratorError, AnOtherConnectorErrorIsUnwrappedWhileTransmitting) {
  for (bool with_response : {false, true}) {
    for (Phase p : {Phase::BeforeTransmit, Phase::Transmit}) {
      std::optional<FakeResponse> response;
      if (with_response) response = FakeResponse{200};
      Sdk sdk = Orch::other(ConnectorError::timeout(Leaf{"slow"})).into_sdk_error(p, response);
      ASSERT_NE(sdk.as_dispatch_failure(), nullptr);
      EXPECT_EQ(chain_of(sdk), (std::vector<std::string>{"dispatch failure", "timeout", "slow"}));
      EXPECT_EQ(sdk.raw_response(), nullptr);
    }
  }
  // Outside transmission there is no unwrapping: the connector error stays as the ordinary source
  // of a construction failure.
  Sdk construction = Orch::other(ConnectorError::timeout(Leaf{"slow"})).into_sdk_error<FakeResponse>(Phase::Serialization, {});
  EXPECT_EQ(chain_of(construction), (std::vector<std::string>{"failed to construct request", "timeout", "slow"}));
}

// The conversion ends the process when the variant needs a response and none is given. The pattern
// is anchored, so the error output has to begin with exactly this message.
TEST(OrchestratorErrorDeathTest, AResponseThatMustExist) {
  EXPECT_DEATH((void)make(K::Operation).into_sdk_error<FakeResponse>(Phase::Deserialization, {}), "^phase has a response\n");
  EXPECT_DEATH((void)make(K::Interceptor).into_sdk_error<FakeResponse>(Phase::AfterDeserialization, {}),
               "^phase has a response\n");
}

TEST(OrchestratorError, QueriesMappingAndDebug) {
  Orch op = Orch::operation(OpError{});
  EXPECT_NE(op.as_operation_error(), nullptr);
  EXPECT_EQ(base::debug_string(op), "OrchestratorError { kind: Operation { err: OpError } }");
  EXPECT_FALSE(op.is_response_error());
  EXPECT_TRUE(make(K::Response).is_response_error());
  EXPECT_EQ(make(K::Timeout).as_operation_error(), nullptr);
  EXPECT_EQ(base::debug_string(make(K::Timeout)), R"(OrchestratorError { kind: Timeout { source: Leaf("deadline") } })");
  // An InterceptorError converts to an orchestrator error implicitly, without a call to
  // Orch::interceptor().
  Orch from_hook = InterceptorError::read_after_attempt("M", Leaf{"x"});
  ASSERT_NE(from_hook.as_interceptor_error(), nullptr);

  // Consumes op, so the queries on it come first.
  auto mapped = std::move(op).map_operation_error([](OpError) { return OtherOpError{3}; });
  ASSERT_NE(mapped.as_operation_error(), nullptr);
  EXPECT_EQ(mapped.as_operation_error()->code, 3);
  // An error of another kind keeps its contents; only the operation error type in its signature
  // changes.
  auto untouched = make(K::Connector).map_operation_error([](OpError) { return OtherOpError{3}; });
  ASSERT_NE(untouched.as_connector_error(), nullptr);
  EXPECT_TRUE(untouched.as_connector_error()->is_timeout());
}

// Kinds are made by casting an index, so both tables follow the order of the ErrorKind
// enumerators: 0 to 18 are the hooks and 19 to 22 the access errors. An enumerator added or moved
// there shifts the expected texts here.
TEST(InterceptorError, DisplayTextsOfAllKinds) {
  const char* hooks[] = {"read_before_execution", "modify_before_serialization", "read_before_serialization",
                         "read_after_serialization", "modify_before_retry_loop", "read_Before_attempt",
                         "modify_before_signing", "read_before_signing", "read_after_signing",
                         "modify_before_transmit", "read_before_transmit", "read_after_transmit",
                         "modify_before_deserialization", "read_before_deserialization",
                         "read_after_deserialization", "modify_before_attempt_completion", "read_after_attempt",
                         "modify_before_completion", "read_after_execution"};
  for (int i = 0; i < 19; ++i) {
    auto kind = static_cast<ErrorKind>(i);
    // The leading space separates the interceptor's name from the hook. It stays in the text when
    // there is no name, which the second check below expects.
    std::string text = fmt::format(" {} interceptor encountered an error", hooks[i]);
    EXPECT_EQ(InterceptorError(kind, "MetricsInterceptor", std::nullopt).message(), "MetricsInterceptor" + text);
    EXPECT_EQ(InterceptorError(kind, std::nullopt, std::nullopt).message(), text);
  }
  // These texts describe a wrong access rather than a failing hook, so they leave the name out
  // even when one is given.
  const char* access[] = {"tried to access the request before request serialization",
                          "tried to access the response before transmitting a request",
                          "tried to access the input after request serialization",
                          "tried to access the output before response deserialization"};
  for (int i = 0; i < 4; ++i) {
    auto kind = static_cast<ErrorKind>(19 + i);
    EXPECT_EQ(InterceptorError(kind, "Named", std::nullopt).message(), access[i]);
    EXPECT_EQ(InterceptorError(kind, std::nullopt, std::nullopt).message(), access[i]);
  }
  // The factory named after a hook sets the matching kind, and the leaf becomes the next link of
  // the chain.
  auto e = InterceptorError::read_after_attempt("MetricsInterceptor", Leaf{"boom"});
  EXPECT_EQ(e.kind(), ErrorKind::ReadAfterAttempt);
  EXPECT_EQ(chain_of(e), (std::vector<std::string>{"MetricsInterceptor read_after_attempt interceptor encountered an error", "boom"}));
  EXPECT_EQ(base::debug_string(InterceptorError::invalid_output_access()),
            "InterceptorError { kind: InvalidOutputAccess, interceptor_name: None, source: None }");
  EXPECT_EQ(base::debug_string(e),
            R"(InterceptorError { kind: ReadAfterAttempt, interceptor_name: Some("MetricsInterceptor"), source: Some(Leaf("boom")) })");

  // The attached context is the error's own text, and the wrapped error follows it as the cause.
  interceptors::error::ContextAttachedError attached("endpoint params could not be built", Leaf{"no region"});
  EXPECT_EQ(chain_of(attached), (std::vector<std::string>{"endpoint params could not be built", "no region"}));
}

// A default action equals no_action_indicated() and does not retry. A forbidden retry does not
// retry either, yet it has a text of its own.
TEST(RetryAction, TextsAndEquality) {
  EXPECT_EQ(RetryAction(), RetryAction::no_action_indicated());
  EXPECT_FALSE(RetryAction().should_retry());
  EXPECT_FALSE(RetryAction::retry_forbidden().should_retry());
  EXPECT_TRUE(RetryAction::transient_error().should_retry());
  EXPECT_EQ(RetryAction().to_string(), "no action indicated");
  EXPECT_EQ(RetryAction::retry_forbidden().to_string(), "retry forbidden");
  // The kind's text already ends in "error"; the reason adds its own.
  EXPECT_EQ(RetryAction::transient_error().to_string(), "retry transient error error");
  // The delay is printed in seconds, so 1500 milliseconds read as "1.5s".
  EXPECT_EQ(RetryAction::retryable_error_with_explicit_delay(RetryKind::ThrottlingError, std::chrono::milliseconds(1500))
                .to_string(),
            "retry throttling error error after 1.5s");
  EXPECT_EQ(base::debug_string(RetryAction::server_error()),
            "RetryIndicated(RetryableError { kind: ServerError, retry_after: None })");
  EXPECT_EQ(base::debug_string(RetryAction()), "NoActionIndicated");
  // Both actions retry, but equality also compares the kind of error.
  EXPECT_FALSE(RetryAction::transient_error() == RetryAction::server_error());
  EXPECT_EQ(RetryAction::retryable_error(RetryKind::ClientError), RetryAction::client_error());
}

// The comparison includes equality: a version is at least itself, an older one is not, and a newer
// one is.
TEST(BehaviorVersion, IsOrdered) {
  using BV = behavior_version::BehaviorVersion;
  EXPECT_FALSE(BV::v2024_03_28().is_at_least(BV::v2025_01_17()));
  EXPECT_TRUE(BV::v2025_01_17().is_at_least(BV::v2025_01_17()));
  EXPECT_TRUE(BV::v2025_08_07().is_at_least(BV::v2025_01_17()));
  EXPECT_EQ(base::debug_string(BV::v2025_01_17()), "BehaviorVersion(V2025_01_17)");
}

// A kind without data prints as a bare name, while one with data prints its fields inside the
// kind. The wrapped cause shows there and is also reachable through source().
TEST(InvalidEndpointError, DebugForms) {
  using endpoint::error::InvalidEndpointError;
  EXPECT_EQ(base::debug_string(InvalidEndpointError::endpoint_must_have_scheme()),
            "InvalidEndpointError { kind: EndpointMustHaveScheme }");
  auto authority = InvalidEndpointError::failed_to_construct_authority("bad host", Leaf{"invalid"});
  EXPECT_EQ(base::debug_string(authority),
            R"(InvalidEndpointError { kind: FailedToConstructAuthority { authority: "bad host", source: Leaf("invalid") } })");
  EXPECT_EQ(authority.source()->message(), "invalid");
}

}  // namespace
