// The signer and the user-agent interceptor end to end: an operation with the default plugins,
// the SDK's HTTP connector and a python3 server on loopback that checks each signature with its
// own code.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/runtime.hpp"
#include "nxr_runtime/auth/nxr4.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_runtime/testdata/standard_headers.hpp"
#include "nxr_runtime/user_agent/interceptor.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "test_support/env.hpp"

namespace nxr_runtime::auth::nxr4 {
namespace {

using namespace std::chrono_literals;

TEST(Nxr4OnLoopback, EachAttemptIsSignedWithItsOwnDateAndTheSameUserAgent) {
  test_support::ScopedEnv env[] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                   {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
  nxr_trelk_http_client::testdata::PyServer server(
      {"--secret", std::string(testdata::kSecret), "--codes", "503,200"}, "../../nxr_runtime/testdata/verify_server.py");

  nxr_trelk_types::config_bag::Layer layer("signing");
  testdata::store_signing(layer, Nxr4OperationSigningConfig{});
  layer.store_put(user_agent::ApiMetadata("sayloom", "0.1.10231"));
  layer.store_put(*nxr_types::app_name::AppName::new_("OrvaneTavi-For-CLI"));
  layer.store_put(nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams(
      nxr_trelk_runtime::client::orchestrator::operation::EmptyParams{}));
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder components("signing");
  testdata::register_nxr4(components, testdata::credentials("SESSION-TOKEN"));
  components.push_interceptor(user_agent::interceptor::UserAgentInterceptor());
  components.set_time_source(nxr_trelk_async::time::SharedTimeSource(testdata::SteppingTimeSource(
      std::chrono::system_clock::time_point(1440938160s))));

  auto op = nxr_trelk_runtime::client::orchestrator::operation::Operation<>::builder()
                .service_name("svc")
                .operation_name("Op")
                .endpoint_url(server.url(""))
                .standard_retry(nxr_trelk_types::retry::RetryConfig::standard().with_max_attempts(3).with_initial_backoff(1ms))
                .retry_classifier(nxr_trelk_runtime::client::retries::classifiers::HttpStatusCodeClassifier())
                .runtime_plugin(nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                                    .with_config(std::move(layer).freeze())
                                    .with_runtime_components(std::move(components)))
                .serializer<std::string>(testdata::post_serializer())
                .deserializer<std::string, testdata::Failure>(testdata::text_deserializer())
                .build();
  auto r = ::base::block_on(op.invoke(std::string("{\"a\":  1}")));
  ASSERT_TRUE(r) << ::base::DisplayErrorContext(r.error());

  std::vector<nlohmann::json> records;
  std::istringstream lines(*r);
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 2u) << *r;
  for (const auto& record : records) {
    EXPECT_TRUE(record["ok"].get<bool>()) << record.dump();
    EXPECT_EQ(record["authorizations"], 1) << record.dump();
    EXPECT_EQ(record["dates"], 1) << record.dump();
  }
  EXPECT_NE(records[0]["date"], records[1]["date"]);
  // The user agent is signed, single, the same in both attempts, the app name last.
  for (const auto& record : records) {
    ASSERT_EQ(record["x_orv_user_agent"].size(), 1u) << record.dump();
    EXPECT_EQ(record["x_orv_user_agent"], records[0]["x_orv_user_agent"]);
    EXPECT_TRUE(record["x_orv_user_agent"][0].get<std::string>().ends_with(" app/OrvaneTavi-For-CLI")) << record.dump();
    EXPECT_EQ(record["user_agent"].size(), 1u) << record.dump();
  }
}

}  // namespace
}  // namespace nxr_runtime::auth::nxr4
