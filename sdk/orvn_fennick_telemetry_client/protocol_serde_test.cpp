#include "orvn_fennick_telemetry_client/protocol_serde.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "orvn_fennick_telemetry_client/operation/post_metrics.hpp"

namespace orvn_fennick_telemetry_client {
namespace {

using operation::post_metrics::PostMetricsInput;
using types::MetadataEntry;
using types::MetricDatum;
using types::NxrProduct;
using types::Unit;
namespace pm = operation::post_metrics;
using nxr_trelk_runtime_api::http::Headers;

MetricDatum datum(std::string name = "m") {
  return *MetricDatum::builder().metric_name(std::move(name)).unit(Unit::Kind::None).value(1.0).build();
}

TEST(PostMetricsBody, MemberOrderAndForms) {
  auto d = datum("sayloomterminal_x");
  d.epoch_timestamp = -5;
  d.metadata = std::vector<MetadataEntry>{MetadataEntry::builder().key("k").value("v\"").build(), MetadataEntry{}};
  d.passive = true;
  auto input = PostMetricsInput::builder()
                   .os("first")
                   .parent_product_version("ppv")
                   .parent_product("pp")
                   .os_version("6.1")
                   .os_architecture("x86_64")
                   .os("linux")
                   .metric_data(std::move(d))
                   .metric_data(datum("second"))
                   .client_id("ffffffff-0000-4000-8000-000000000000")
                   .nxr_product_version("1.2.3")
                   .nxr_product(NxrProduct::Kind::SayloomTerminal)
                   .build();
  EXPECT_EQ(protocol_serde::ser_post_metrics_input(input),
            R"({"NXRProduct":"Sayloom for Terminal","NXRProductVersion":"1.2.3",)"
            R"("ClientID":"ffffffff-0000-4000-8000-000000000000","MetricData":[)"
            R"({"MetricName":"sayloomterminal_x","EpochTimestamp":-5,"Unit":"None","Value":1.0,)"
            R"("Metadata":[{"Key":"k","Value":"v\""},{}],"Passive":true},)"
            R"({"MetricName":"second","EpochTimestamp":0,"Unit":"None","Value":1.0}],)"
            R"("OS":"linux","OSArchitecture":"x86_64","OSVersion":"6.1","ParentProduct":"pp","ParentProductVersion":"ppv"})");
}

TEST(PostMetricsBody, OptionalPartsAndUnknownTexts) {
  EXPECT_EQ(protocol_serde::ser_post_metrics_input(PostMetricsInput{}), "{}");

  auto with_empty = datum();
  with_empty.metadata.emplace();
  with_empty.unit = Unit::unknown("Furlongs");
  with_empty.value = 0.5;
  with_empty.epoch_timestamp = 1'700'000'000'123;
  auto input = PostMetricsInput::builder().nxr_product(NxrProduct::unknown("other product")).metric_data(with_empty).build();
  EXPECT_EQ(protocol_serde::ser_post_metrics_input(input),
            R"({"NXRProduct":"other product","MetricData":[{"MetricName":"m","EpochTimestamp":1700000000123,)"
            R"("Unit":"Furlongs","Value":0.5,"Metadata":[]}]})");
  EXPECT_EQ(protocol_serde::ser_post_metrics_input(PostMetricsInput::builder().metric_data(datum()).build()),
            R"({"MetricData":[{"MetricName":"m","EpochTimestamp":0,"Unit":"None","Value":1.0}]})");
}

TEST(MetricDatumBuilder, MissingFieldsAndDefaults) {
  auto no_name = MetricDatum::builder().unit(Unit::Kind::Count).build();
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(),
            "metric_name was missing: metric_name was not specified but it is required when building MetricDatum");
  // The name is checked first.
  auto neither = MetricDatum::builder().build();
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message(), no_name.error().message());
  auto no_unit = MetricDatum::builder().metric_name("m").build();
  ASSERT_FALSE(no_unit);
  EXPECT_EQ(no_unit.error().message(), "unit was missing: unit was not specified but it is required when building MetricDatum");

  auto d = MetricDatum::builder().metric_name("m").unit(Unit::Kind::Bytes).build();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->epoch_timestamp, 0);
  EXPECT_EQ(d->value, 0.0);
  EXPECT_FALSE(d->passive);
  EXPECT_FALSE(d->metadata.has_value());
}

TEST(PostMetricsRequest, MethodPathAndHeaders) {
  using nxr_trelk_runtime_api::client::ser_de::Input;
  nxr_trelk_types::config_bag::ConfigBag bag = nxr_trelk_types::config_bag::ConfigBag::base();
  auto input = PostMetricsInput::builder().client_id("c").build();
  auto request = pm::PostMetricsRequestSerializer().serialize_input(Input::erase(input), bag);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method().as_str(), "POST");
  EXPECT_EQ(request->uri().as_string(), "/metrics");
  EXPECT_EQ(request->headers().get("content-type"), "application/json");
  EXPECT_EQ(request->headers().get("content-length"), "16");
  EXPECT_EQ(request->body().bytes(), R"({"ClientID":"c"})");

  nxr_trelk_types::config_bag::Layer layer("settings");
  layer.store_put(nxr_runtime::client_plugins::HeaderSerializationSettings{}
                      .with_skip_default_content_length(true)
                      .with_skip_default_content_type(true));
  auto skipping = nxr_trelk_types::config_bag::ConfigBag::base();
  skipping.push_layer(std::move(layer));
  auto bare = pm::PostMetricsRequestSerializer().serialize_input(Input::erase(input), skipping);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->headers().contains("content-type"));
  EXPECT_FALSE(bare->headers().contains("content-length"));
}

Headers headers(std::vector<std::pair<std::string, std::string>> pairs) {
  Headers h;
  for (auto& [n, v] : pairs) (void)h.append(n, v);
  return h;
}

TEST(PostMetricsResponse, SuccessAndErrorTable) {
  struct Row {
    std::string name;
    std::uint16_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool ok;
    std::optional<std::string> code, message, request_id;
    std::string display;  // the error's text, or the source's text for Unhandled without a code
  };
  const std::vector<Row> rows = {
      {"204 empty", 204, {{"x-orvn-requestid", "req-1"}}, "", true, {}, {}, "req-1", ""},
      {"200 with the other header", 200, {{"x-orv-request-id", "req-2"}}, "not json", true, {}, {}, "req-2", ""},
      {"400 __type cleaned", 400, {{"x-orvn-requestid", "r3"}}, R"({"__type":"ns.svc#BadThing:trailer","message":"m1"})",
       false, "BadThing", "m1", "r3", "unhandled error (BadThing)"},
      {"header wins", 400, {{"x-orvn-errortype", "hdr#Other:x"}}, R"({"__type":"ns#BadThing","Message":"m2"})", false,
       "Other", "m2", {}, "unhandled error (Other)"},
      {"code beats __type", 400, {}, R"({"code":"First","__type":"Second"})", false, "First", {}, {}, "unhandled error (First)"},
      {"code beats __type either order", 400, {}, R"({"__type":"Second","code":"First"})", false, "First", {}, {},
       "unhandled error (First)"},
      {"escaped key not recognised", 400, {}, R"({"co\u0064e":"Hidden","errorMessage":"m3"})", false, {}, "m3", {},
       "unhandled error"},
      {"503 array", 503, {}, R"([1,2])", false, {}, {}, {}, "unhandled error"},
      {"500 not JSON", 500, {}, "<html>", false, {}, {}, {}, "unhandled error"},
      {"trailing tokens", 400, {}, R"({"code":"X"} 1)", false, {}, {}, {}, "unhandled error"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto out = pm::de_post_metrics_http_response(r.status, headers(r.headers), r.body);
    ASSERT_EQ(out.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(out->request_id, r.request_id);
      continue;
    }
    const auto& e = out.error();
    EXPECT_TRUE(e.is_unhandled());
    EXPECT_EQ(e.code(), r.code);
    EXPECT_EQ(e.message(), r.display);
    EXPECT_EQ(e.meta().message(), r.message);
    if (r.request_id) {
      EXPECT_EQ(e.meta().extra("nxr_request_id"), r.request_id);
    }
  }
  auto trailing = pm::de_post_metrics_http_error(400, {}, R"({"code":"X"} 1)");
  ASSERT_NE(trailing.source(), nullptr);
  EXPECT_NE(trailing.source()->message().find("found more JSON tokens after completing parsing"), std::string::npos)
      << trailing.source()->message();
  auto not_json = pm::de_post_metrics_http_error(500, {}, "<html>");
  ASSERT_NE(not_json.source(), nullptr);
  EXPECT_NE(not_json.source()->message().find("Error at offset 0"), std::string::npos) << not_json.source()->message();
}

TEST(PostMetricsResponse, DeserializerLogsTheRequestId) {
  base::log::ScopedCapture logs;
  nxr_trelk_runtime_api::http::Response response(*nxr_trelk_runtime_api::http::StatusCode::try_from(204),
                                                 headers({{"x-orvn-requestid", "rid-9"}}), nxr_trelk_types::body::SdkBody());
  auto out = pm::PostMetricsResponseDeserializer().deserialize_nonstreaming(response);
  ASSERT_TRUE(out);
  auto typed = std::move(*out).downcast<pm::PostMetricsOutput>();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->request_id, "rid-9");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "orvn_fennick_telemetry_client::operation::post_metrics");
  EXPECT_EQ(records[0].level, base::log::Level::Debug);
}

}  // namespace
}  // namespace orvn_fennick_telemetry_client
