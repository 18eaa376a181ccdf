/*
 * Drives both interceptor hooks by hand, with a classifier that returns a preset action, and
 * observes the result through a poison counter and the captured log. The helper attempt plays the
 * connector between the two hooks by publishing a connection into the slot found on the request.
 * The test then runs it over a table of actions and reconnect modes, and once with no connection
 * published.
 */
#include "nxr_trelk_runtime/client/http/connection_poisoning.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/log.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime::client::http::connection_poisoning {
namespace {

using namespace nxr_trelk_runtime::client::retries::classifiers;
using nxr_trelk_runtime_api::client::connection::CaptureTrelkConnection;
using nxr_trelk_runtime_api::client::connection::ConnectionMetadata;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::retry::ReconnectMode;
using nxr_trelk_types::retry::RetryConfig;
using namespace std::chrono_literals;

// Ignores the context and returns the stored action, so each case decides the classification
// without building a real error or response.
struct Fixed final : ClassifyRetry {
  RetryAction action;
  explicit Fixed(RetryAction a) : action(std::move(a)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Fixed"); }
  RetryAction classify_retry(const InterceptorContext&) const override { return action; }
  std::string_view name() const override { return "Fixed"; }
};

struct Attempt {
  int poisoned = 0;
  std::size_t debug_events = 0;
  bool error_event = false;
};

// One attempt through both hooks; the connector publishes a connection unless told not to.
Attempt attempt(RetryAction action, std::optional<ReconnectMode> mode, bool publish = true) {
  auto builder = nxr_trelk_runtime_api::testdata::complete("poisoning");
  builder.push_retry_classifier(Fixed(std::move(action)));
  auto components = std::move(builder).build();
  EXPECT_TRUE(components.has_value());
  auto bag = ConfigBag::base();
  // With no mode given the bag holds no RetryConfig from this helper, which exercises the hook's
  // own default.
  if (mode) bag.interceptor_state().store_put(RetryConfig::standard().with_reconnect_mode(*mode));
  InterceptorContext ctx(Input::erase(0));
  ctx.set_request(nxr_trelk_runtime_api::http::Request());
  ConnectionPoisoningInterceptor interceptor;
  base::log::ScopedCapture logs(base::log::Level::Debug);
  EXPECT_TRUE(interceptor.modify_before_transmit(nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut(ctx),
                                                 *components, bag));
  // The counter is shared with the poison function, which may be held longer than this call's
  // local variables.
  auto poisoned = std::make_shared<std::atomic<int>>(0);
  const auto* capture = ctx.request()->extensions().get<CaptureTrelkConnection>();
  EXPECT_NE(capture, nullptr);
  if (publish && capture != nullptr) {
    CaptureTrelkConnection shared = *capture;  // copies share the slot
    // The slot receives a function rather than a finished connection; the hook gets the metadata,
    // and with it the poison function, only when it asks.
    shared.set_connection_retriever([poisoned]() -> std::optional<ConnectionMetadata> {
      return ConnectionMetadata::builder().proxied(false).poison_fn([poisoned] { ++*poisoned; }).build();
    });
  }
  EXPECT_TRUE(interceptor.read_after_deserialization(
      nxr_trelk_runtime_api::client::interceptors::AfterDeserializationInterceptorContextRef(ctx), *components, bag));
  Attempt r;
  r.poisoned = poisoned->load();
  for (const auto& rec : logs.records()) {
    // The capture also sees other modules' messages, which would upset the exact counts checked by
    // the test.
    if (rec.target != log_target) continue;
    if (rec.level == base::log::Level::Debug) ++r.debug_events;
    if (rec.level == base::log::Level::Error) r.error_event = true;
  }
  // The closure message must appear exactly when the counter moved: neither a message without
  // poisoning nor poisoning without a message passes.
  EXPECT_EQ(r.debug_events > 0 && r.poisoned > 0, logs.contains("the connection was marked for closure"));
  return r;
}

TEST(ConnectionPoisoning, OnlyTransientErrorsWithoutAHintPoison) {
  struct Case {
    const char* what;
    RetryAction action;
    std::optional<ReconnectMode> mode;
    int poisoned;
  };
  // The second column of numbers is the expected poison count. An error kind alone is not enough:
  // the transient error with a 2 s delay leaves the connection in use, as does a plain transient
  // error when the mode is to reuse all connections.
  const Case cases[] = {
      {"transient", RetryAction::transient_error(), std::nullopt, 1},
      {"transient, reconnecting", RetryAction::transient_error(), ReconnectMode::ReconnectOnTransientError, 1},
      {"transient with a server delay",
       RetryAction::retryable_error_with_explicit_delay(nxr_trelk_types::retry::ErrorKind::TransientError, 2s),
       std::nullopt, 0},
      {"throttling", RetryAction::throttling_error(), std::nullopt, 0},
      {"server", RetryAction::server_error(), std::nullopt, 0},
      {"client", RetryAction::client_error(), std::nullopt, 0},
      {"reuse all connections", RetryAction::transient_error(), ReconnectMode::ReuseAllConnections, 0},
      {"success", RetryAction::no_action_indicated(), std::nullopt, 0},
      {"forbidden", RetryAction::retry_forbidden(), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Attempt r = attempt(c.action, c.mode);
    EXPECT_EQ(r.poisoned, c.poisoned) << c.what;
    // A poisoned case logs two debug messages, one on receiving the error and one after marking;
    // the other cases return before the first.
    EXPECT_EQ(r.debug_events, c.poisoned == 1 ? 2u : 0u) << c.what;
    EXPECT_FALSE(r.error_event) << c.what;
  }
  // A transient error with an empty slot: there is nothing to poison, and the error message is the
  // only sign of it.
  Attempt none = attempt(RetryAction::transient_error(), std::nullopt, false);
  EXPECT_EQ(none.poisoned, 0);
  EXPECT_TRUE(none.error_event);
  EXPECT_EQ(ConnectionPoisoningInterceptor().name(), "ConnectionPoisoningInterceptor");
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::http::connection_poisoning
