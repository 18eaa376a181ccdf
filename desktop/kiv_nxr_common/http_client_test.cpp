// The connector over the shared HTTPS client on real sockets: the fake completion service over
// TLS with the test PKI, a server that answers too late, a closed port.
#include "kiv_nxr_common/http_client.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "kiv_nxr_common/testdata/shared_client.hpp"
#include "kiv_request/client.hpp"
#include "kiv_request/tls.hpp"
#include "nxr_trelk_runtime/client/orchestrator/http.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"
#include "test_support/env.hpp"

namespace kiv_nxr_common::http_client {
namespace {

using kiv_nxr_common::testdata::NoProxies;
using kiv_nxr_common::testdata::trusting_client;

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::http::Method;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_runtime_api::http::Response;
using orvn_sayloom_client::testdata::FakeOptions;
using orvn_sayloom_client::testdata::FakeService;
using orvn_sayloom_client::testdata::header_values;



Request post(const std::string& url, std::string body = "{}") {
  Request r{nxr_trelk_types::body::SdkBody(std::move(body))};
  r.set_method(Method::POST);
  EXPECT_TRUE(r.set_uri(url));
  return r;
}

std::expected<Response, ConnectorError> call(const Client& client, Request request,
                                             std::optional<std::chrono::nanoseconds> read_timeout = std::nullopt) {
  auto settings = HttpConnectorSettings::builder();
  settings.set_read_timeout(read_timeout);
  auto components = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("test").build();
  auto connector = client.http_connector(std::move(settings).build(), *components);
  return base::block_on(connector.call(std::move(request)).get());
}

// The body of a response as the SDK reads it whole: its text, or the error of the read.
std::expected<std::string, ::base::BoxError> read_whole(Response& response) {
  auto read = base::block_on(nxr_trelk_runtime::client::orchestrator::http::read_body(response));
  if (!read) return std::unexpected(std::move(read.error()));
  return std::string(response.body().bytes().value_or(""));
}

// The CallError a connector error carries.
const CallError& call_error(const ConnectorError& e) {
  const auto* inner = e.source() == nullptr ? nullptr : e.source()->downcast_ref<CallError>();
  if (inner == nullptr) throw std::runtime_error("no CallError in " + ::base::debug_string(e));
  return *inner;
}

TEST(SharedClientConnector, SendsHeadersInOrderWithRepeatsAndTheBodyAndReadsTheWholeAnswer) {
  NoProxies no_proxies;
  FakeService fake({{"*", {{{"status", 201}, {"body", "{\"ok\":true}"}, {"headers", nlohmann::json::array({nlohmann::json::array({"x-answer", "a"}), nlohmann::json::array({"x-answer", "b"})})}}}}},
                   FakeOptions::https());
  Client client(trusting_client());
  Request request = post(fake.url() + "/", "{\"maxResults\":1}");
  ASSERT_TRUE(request.headers_mut().append("x-orv-target", "Svc.Op"));
  ASSERT_TRUE(request.headers_mut().append("x-dup", "one"));
  ASSERT_TRUE(request.headers_mut().append("x-dup", "two"));
  ASSERT_TRUE(request.headers_mut().append("user-agent", "long agent/1"));

  auto response = call(client, std::move(request), 5s);
  ASSERT_TRUE(response) << ::base::DisplayErrorContext(response.error());
  EXPECT_EQ(response->status().as_u16(), 201);
  // The body comes as a stream, read as it arrives.
  EXPECT_EQ(response->body().bytes(), std::nullopt);
  EXPECT_EQ(read_whole(*response), "{\"ok\":true}");
  EXPECT_EQ(response->headers().get_all("x-answer"), (std::vector<std::string_view>{"a", "b"}));

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["path"], "/");
  EXPECT_EQ(sent[0]["body"], "{\"maxResults\":1}");
  EXPECT_EQ(header_values(sent[0], "x-dup"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(header_values(sent[0], "user-agent"), (std::vector<std::string>{"long agent/1"}));
  // The host of the URI, as the signer puts it into the signature; nothing the request did not ask for.
  EXPECT_EQ(header_values(sent[0], "host"), (std::vector<std::string>{"127.0.0.1:" + std::to_string(fake.port())}));
  EXPECT_TRUE(header_values(sent[0], "expect").empty());
  EXPECT_TRUE(header_values(sent[0], "content-type").empty());
}

TEST(SharedClientConnector, ARedirectIsTheAnswerAndNothingGoesToWhereItPoints) {
  NoProxies no_proxies;
  FakeService elsewhere({{"*", {{{"status", 200}, {"body", "{}"}}}}}, FakeOptions::http());
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string location = elsewhere.url() + "/stolen";
    FakeService fake({{"*", {{{"status", status}, {"body", "moved"},
                              {"headers", nlohmann::json::array({nlohmann::json::array({"location", location})})}}}}},
                     FakeOptions::https());
    Request request = post(fake.url() + "/", "{\"refreshToken\":\"rt-secret\"}");
    ASSERT_TRUE(request.headers_mut().append("x-orv-security-token", "session-secret"));

    auto response = call(Client(trusting_client()), std::move(request), 5s);
    ASSERT_TRUE(response) << ::base::DisplayErrorContext(response.error());
    EXPECT_EQ(response->status().as_u16(), status);
    EXPECT_EQ(response->headers().get("location"), std::optional<std::string_view>(location));
    EXPECT_EQ(read_whole(*response), "moved");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(SharedClientConnector, FailuresBecomeConnectorErrorsOfTheirKind) {
  NoProxies no_proxies;
  FakeService fake({{"*", {{{"status", 200}, {"body", "late"}, {"delay_ms", 2000}}}}}, FakeOptions::https());
  Client client(trusting_client());

  // Too late for the read timeout.
  auto late = call(client, post(fake.url() + "/"), 50ms);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is_timeout()) << ::base::debug_string(late.error());
  EXPECT_EQ(call_error(late.error()).kind(), CallErrorKind::Timeout);
  EXPECT_TRUE(call_error(late.error()).message().starts_with("request timed out: ")) << call_error(late.error()).message();

  // Nothing listens on port 1.
  auto refused = call(client, post("https://127.0.0.1:1/"), 5s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io()) << ::base::debug_string(refused.error());
  EXPECT_EQ(call_error(refused.error()).fixed_message(), "an i/o error occurred");

  // A stream cannot be copied into the shared client's request: refused before connecting.
  const std::size_t connections_before = fake.connections();
  auto [tx, rx] = base::mpsc::unbounded<nxr_trelk_runtime::testdata::Feed>();
  Request streaming{nxr_trelk_types::body::SdkBody::from_body(
      std::make_unique<nxr_trelk_runtime::testdata::ChannelBody>(std::move(rx)))};
  ASSERT_TRUE(streaming.set_uri(fake.url() + "/"));
  auto stream = call(client, std::move(streaming), 5s);
  ASSERT_FALSE(stream);
  EXPECT_TRUE(stream.error().is_user());
  EXPECT_EQ(call_error(stream.error()).message(), "streaming request body is not supported");
  EXPECT_EQ(call_error(stream.error()).source(), nullptr);
  EXPECT_EQ(fake.connections(), connections_before);

  // Without a shared client every call fails, and nothing aborts.
  auto none = call(Client(std::nullopt), post(fake.url() + "/"), 5s);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_other());
  EXPECT_EQ(none.error().as_other(), std::nullopt);
  EXPECT_EQ(call_error(none.error()).message(), "HTTP client unavailable");
}

// The answer comes at its head: what fails while the body is read is the body's failure, not the
// call's; a body too large to be read whole stops the read at the limit.
TEST(SharedClientConnector, TheBodyIsStreamedAndItsFailuresAreTheBodys) {
  NoProxies no_proxies;
  using nxr_trelk_runtime_api::client::orchestrator::ResponseBodyTooLarge;
  using nxr_trelk_runtime::client::orchestrator::http::MAX_LOADED_RESPONSE_BYTES;
  const std::uint64_t huge = MAX_LOADED_RESPONSE_BYTES + 1;
  using nlohmann::json;
  FakeService fake(json{{"Svc.Cut", json::array({{{"status", 200}, {"body", "{\"profiles\":[1,2,3]}"}, {"cut_after", 5}}})},
                        {"Svc.AtTheLimit", json::array({{{"status", 200}, {"fill", MAX_LOADED_RESPONSE_BYTES}}})},
                        {"Svc.OverTheLimit", json::array({{{"status", 200}, {"fill", huge}}})}},
                   FakeOptions::https());
  Client client(trusting_client());
  auto ask = [&](const char* target) {
    Request request = post(fake.url() + "/");
    EXPECT_TRUE(request.headers_mut().append("x-orv-target", target));
    return call(client, std::move(request), 60s);
  };

  auto cut = ask("Svc.Cut");
  ASSERT_TRUE(cut) << ::base::DisplayErrorContext(cut.error());
  EXPECT_EQ(cut->status().as_u16(), 200);
  auto cut_body = read_whole(*cut);
  ASSERT_FALSE(cut_body);
  const auto* failure = cut_body.error().downcast_ref<kiv_request::HttpError>();
  ASSERT_NE(failure, nullptr) << ::base::DisplayErrorContext(cut_body.error());
  EXPECT_EQ(failure->kind(), kiv_request::HttpError::Kind::Request) << failure->message();

  auto at = ask("Svc.AtTheLimit");
  ASSERT_TRUE(at) << ::base::DisplayErrorContext(at.error());
  auto at_body = read_whole(*at);
  ASSERT_TRUE(at_body) << ::base::DisplayErrorContext(at_body.error());
  EXPECT_EQ(at_body->size(), MAX_LOADED_RESPONSE_BYTES);

  auto over = ask("Svc.OverTheLimit");
  ASSERT_TRUE(over) << ::base::DisplayErrorContext(over.error());
  auto over_body = read_whole(*over);
  ASSERT_FALSE(over_body);
  ASSERT_NE(over_body.error().downcast_ref<ResponseBodyTooLarge>(), nullptr);
  EXPECT_EQ(over_body.error().message(), "response body is larger than 16777216 bytes");
}

TEST(SharedClientConnector, AResponseHeaderThatIsNotUtf8CannotBecomeAnSdkResponse) {
  NoProxies no_proxies;
  FakeService fake({{"*", {{{"status", 200}, {"body", "{}"}, {"headers", nlohmann::json::array({nlohmann::json::array({"x-bad", "caf\u00e9\u00ff"})})}}}}}, FakeOptions::https());
  auto response = call(Client(trusting_client()), post(fake.url() + "/"), 5s);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is_other());
  EXPECT_EQ(call_error(response.error()).kind(), CallErrorKind::Other);
  EXPECT_TRUE(call_error(response.error()).message().starts_with("failed to convert to a proper response: "))
      << call_error(response.error()).message();
}

TEST(SharedClientConnector, TheConnectorTakesTheReadTimeoutOnlyAndTheClientReportsNoMetadata) {
  Client client(std::nullopt);
  auto components = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("test").build();
  auto connector = client.http_connector(HttpConnectorSettings::builder().connect_timeout(1ns).read_timeout(7s).build(),
                                         *components);
  EXPECT_EQ(::base::debug_string(connector), "SharedClientConnector { client: None, timeout: Some(7s) }");
  auto unlimited = client.http_connector(HttpConnectorSettings::builder().connect_timeout(1s).build(), *components);
  EXPECT_EQ(::base::debug_string(unlimited), "SharedClientConnector { client: None, timeout: None }");
  EXPECT_EQ(client.connector_metadata(), std::nullopt);
  EXPECT_EQ(::base::debug_string(client), "Client { inner: None }");
  EXPECT_EQ(::base::debug_string(CallError(CallErrorKind::Io, kIoMessage)),
            "CallError { kind: Io, message: \"an i/o error occurred\", source: None }");
}

}  // namespace
}  // namespace kiv_nxr_common::http_client
