/*
 * Runs one call through the orchestrator against a scripted connector and checks the user-agent
 * headers on the requests it recorded. A test sets switches in a Call; call() turns them into
 * interceptors, an HTTP client and config layer entries, invokes the operation and returns the
 * result together with the recorded requests. The connector record is shared between the
 * operation, the connector and the final read, so the same record holds both the script and the
 * evidence. Replies and retry decisions have to be in place before the invocation starts.
 */
#include "nxr_runtime/user_agent/interceptor.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_runtime::user_agent::interceptor {
namespace {

using nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature;
using nxr_trelk_runtime::testdata::operation::ConnectorRecord;
using nxr_trelk_runtime::testdata::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;
using nxr_trelk_runtime::testdata::operation::ScriptedConnector;
using nxr_trelk_runtime::testdata::operation::SeenRequest;
namespace client = nxr_trelk_runtime_api::client;

// The scripted connector behind a client that reports its name and version.
class NamedHttpClient final : public client::http::HttpClient {
 public:
  explicit NamedHttpClient(std::shared_ptr<ConnectorRecord> record) : record_(std::move(record)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NamedHttpClient"); }
  client::http::SharedHttpConnector http_connector(const client::http::HttpConnectorSettings&,
                                                   const client::runtime_components::RuntimeComponents&) const override {
    // Hands over the same record that call() scripts and reads back, so requests sent through this
    // client are recorded there too.
    return client::http::SharedHttpConnector(ScriptedConnector(record_));
  }
  std::optional<client::http::ConnectorMetadata> connector_metadata() const override {
    // These two strings are joined into "md/http#conn-2.0" in the long header value.
    return client::http::ConnectorMetadata("conn", "2.0");
  }

 private:
  std::shared_ptr<ConnectorRecord> record_;
};

// Puts "user-agent: custom/1" on the request before the attempts start.
class CustomAgent final : public client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("CustomAgent"); }
  std::string_view name() const override { return "CustomAgent"; }
  // Runs once per call, ahead of the retry loop, so the header is already on the request that both
  // attempts start from.
  client::interceptors::HookResult modify_before_retry_loop(client::interceptors::BeforeTransmitInterceptorContextMut context,
                                                            const client::runtime_components::RuntimeComponents&,
                                                            nxr_trelk_types::config_bag::ConfigBag&) const override {
    (void)context.request_mut().headers_mut().insert("user-agent", "custom/1");
    return {};
  }
};

// The defaults describe the plain call: API metadata present, no connector metadata, no foreign
// user agent, no stored record and no app name.
struct Call {
  bool api_metadata = true;
  bool named_client = false;
  bool custom_agent = false;
  std::optional<NxrUserAgent> stored;
  // Has to be a name that AppName accepts, because call() dereferences the result of new_
  // directly.
  std::optional<std::string> app_name;
};

struct Outcome {
  client::interceptors::context::CallResult result;
  std::vector<SeenRequest> seen;
};

// One call answered 503 then 200, one retry allowed.
Outcome call(const Call& c) {
  Operation op;
  op.connector->script({Reply{503, "busy"}, Reply{200, "ok"}});
  // One yes lets the 503 be followed by a second attempt, which takes the 200; that is why two
  // requests are expected.
  op.strategy->retries.push_back(client::retries::ShouldAttempt::yes());
  if (c.custom_agent) op.components.push_interceptor(CustomAgent());
  op.components.push_interceptor(UserAgentInterceptor());
  if (c.named_client) op.components.set_http_client(NamedHttpClient(op.connector));
  if (c.api_metadata) op.layer.store_put(ApiMetadata("sayloom", "0.1.10231"));
  if (c.stored) op.layer.store_put(*c.stored);
  if (c.app_name) op.layer.store_put(*nxr_types::app_name::AppName::new_(*c.app_name));
  // Stored oldest first; read newest first.
  op.layer.store_append(TrelkSdkFeature::RetryModeStandard);
  // Appended last, so it is read first: Paginator is position 2 (C) and RetryModeStandard position
  // 4 (E), which gives "m/C,E" and not "m/E,C".
  op.layer.store_append(TrelkSdkFeature::Paginator);
  auto plugins = op.plugins();
  auto result = ::base::block_on(nxr_trelk_runtime::client::orchestrator::invoke(
      "svc", "Op", client::interceptors::context::Input::erase(std::string("{}")), plugins));
  // The record is guarded by its mutex; the lock lasts until the returned Outcome has its own copy
  // of the seen requests, which outlives op.
  std::lock_guard lock(op.connector->mutex);
  return Outcome{std::move(result), op.connector->seen};
}

// Collects one entry per header line in the order sent, so the size tells how often a header was
// added. Names are compared exactly, so they must be given in lower case as recorded.
std::vector<std::string> values_of(const SeenRequest& seen, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : seen.headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

TEST(UserAgentInterceptor, EveryAttemptCarriesTheSameSingleValues) {
  auto out = call({});
  ASSERT_TRUE(out.result) << ::base::DisplayErrorContext(out.result.error());
  ASSERT_EQ(out.seen.size(), 2u);
  const auto first = values_of(out.seen[0], "x-orv-user-agent");
  ASSERT_EQ(first.size(), 1u);
  // Comparing whole vectors catches both a value that changed on the retry and a second value
  // appended next to the first.
  EXPECT_EQ(values_of(out.seen[1], "x-orv-user-agent"), first);
  EXPECT_EQ(values_of(out.seen[1], "user-agent"), values_of(out.seen[0], "user-agent"));
  EXPECT_NE(first[0].find(" api/sayloom/0.1.10231 "), std::string::npos) << first[0];
  // With no app name and no connector metadata, the metrics are the last piece of the value.
  EXPECT_TRUE(first[0].ends_with(" m/C,E")) << first[0];
  EXPECT_EQ(first[0].find("md/http#"), std::string::npos);
}

TEST(UserAgentInterceptor, AppNameConnectorAndAnEarlierUserAgent) {
  Call c;
  c.named_client = true;
  c.custom_agent = true;
  c.app_name = "OrvaneTavi-For-CLI";
  auto out = call(c);
  ASSERT_TRUE(out.result) << ::base::DisplayErrorContext(out.result.error());
  for (const auto& seen : out.seen) {
    const auto long_value = values_of(seen, "x-orv-user-agent");
    ASSERT_EQ(long_value.size(), 1u);
    // Pins the order of the tail: metrics, then connector metadata, then the app name at the very
    // end.
    EXPECT_TRUE(long_value[0].ends_with(" m/C,E md/http#conn-2.0 app/OrvaneTavi-For-CLI")) << long_value[0];
    const auto short_values = values_of(seen, "user-agent");
    // The caller's user-agent value stays and comes first; the interceptor's short value is added
    // after it instead of replacing it.
    ASSERT_EQ(short_values.size(), 2u);
    EXPECT_EQ(short_values[0], "custom/1");
    EXPECT_EQ(short_values[1].find("app/"), std::string::npos);
  }
}

TEST(UserAgentInterceptor, AnEarlierRecordIsKept) {
  Call c;
  c.api_metadata = false;  // not needed when a record is there
  auto kept = NxrUserAgent::new_from_environment(Env::fake(), ApiMetadata("earlier", "9"));
  kept.add_additional_metadata(*AdditionalMetadata::new_("mine"));
  c.stored = kept;
  auto out = call(c);
  ASSERT_TRUE(out.result) << ::base::DisplayErrorContext(out.result.error());
  const auto value = values_of(out.seen[0], "x-orv-user-agent");
  ASSERT_EQ(value.size(), 1u);
  EXPECT_NE(value[0].find(" api/earlier/9 "), std::string::npos) << value[0];
  // "mine" was added before the call recorded its features, yet the metrics precede it: pieces are
  // placed by kind, not by the time they were added.
  EXPECT_TRUE(value[0].ends_with(" m/C,E md/mine")) << value[0];
}

TEST(UserAgentInterceptor, WithoutApiMetadataNothingIsSent) {
  Call c;
  c.api_metadata = false;
  auto out = call(c);
  ASSERT_FALSE(out.result);
  EXPECT_NE(::base::DisplayErrorContext(out.result.error())
                .find("The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. "
                      "Please file an issue."),
            std::string::npos);
  // The error ends the call before the connector sees a request, so neither scripted reply is
  // used.
  EXPECT_TRUE(out.seen.empty());
  // The debug texts are checked on errors built by hand, as this call shows just the display text
  // of the missing metadata.
  EXPECT_EQ(::base::debug_string(UserAgentInterceptorError::missing_api_metadata()), "MissingApiMetadata");
  EXPECT_EQ(::base::debug_string(UserAgentInterceptorError::invalid_metadata_value(InvalidMetadataValue{})),
            "InvalidMetadataValue(InvalidMetadataValue)");
}

}  // namespace
}  // namespace nxr_runtime::user_agent::interceptor
