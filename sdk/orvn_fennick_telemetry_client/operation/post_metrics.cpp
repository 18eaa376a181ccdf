#include "orvn_fennick_telemetry_client/operation/post_metrics.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_trelk_json/error_metadata.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_types/request_id.hpp"
#include "orvn_fennick_telemetry_client/protocol_serde.hpp"

namespace orvn_fennick_telemetry_client::operation::post_metrics {

namespace {
constexpr std::string_view log_target = "orvn_fennick_telemetry_client::operation::post_metrics";
}  // namespace

using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::ser_de::ConfigBag;
using nxr_trelk_runtime_api::client::ser_de::Input;
using nxr_trelk_runtime_api::client::ser_de::OutputOrError;
using nxr_trelk_runtime_api::client::ser_de::Request;
using nxr_trelk_runtime_api::client::ser_de::Response;
using nxr_trelk_runtime_api::http::Headers;

void PostMetricsInput::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PostMetricsInput")
      .field("nxr_product", nxr_product)
      .field("nxr_product_version", nxr_product_version)
      .field("client_id", client_id)
      .field("os", os)
      .field("os_architecture", os_architecture)
      .field("os_version", os_version)
      .field("parent_product", parent_product)
      .field("parent_product_version", parent_product_version)
      .field("metric_data", metric_data)
      .finish();
}

std::expected<Request, base::BoxError> PostMetricsRequestSerializer::serialize_input(Input input, ConfigBag& bag) const {
  auto typed = std::move(input).downcast<PostMetricsInput>();
  if (!typed) base::panic("correct type");
  const auto settings = nxr_runtime::client_plugins::HeaderSerializationSettings::from_bag(bag);
  std::string body = protocol_serde::ser_post_metrics_input(*typed);
  const std::size_t length = body.size();
  Request request{nxr_trelk_types::body::SdkBody(std::move(body))};
  request.set_method(nxr_trelk_runtime_api::http::Method::POST);
  if (!request.set_uri("/metrics")) base::panic("valid request");
  settings.set_default_header(request, "content-type", "application/json");
  settings.set_default_header(request, "content-length", std::to_string(length));
  return request;
}

OutputOrError PostMetricsResponseDeserializer::deserialize_nonstreaming(const Response& response) const {
  KIV_DEBUG({{"request_id", nxr_types::request_id::request_id(response.headers())}}, "");
  const auto bytes = response.body().bytes();
  auto result = de_post_metrics_http_response(response.status().as_u16(), response.headers(),
                                              bytes ? std::string_view(*bytes) : std::string_view());
  if (result) return Output::erase(std::move(*result));
  using OrchestratorError = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>;
  return std::unexpected(OrchestratorError::operation(Error::erase(std::move(result).error())));
}

std::expected<PostMetricsOutput, PostMetricsError> de_post_metrics_http_response(std::uint16_t status,
                                                                                 const Headers& headers,
                                                                                 std::string_view body) {
  if (status >= 200 && status <= 299) {
    PostMetricsOutput out;
    if (auto id = nxr_types::request_id::request_id(headers)) out.request_id = std::string(*id);
    return out;
  }
  return std::unexpected(de_post_metrics_http_error(status, headers, body));
}

PostMetricsError de_post_metrics_http_error(std::uint16_t, const Headers& headers, std::string_view body) {
  auto builder = nxr_trelk_json::error_metadata::parse_error_metadata(body, headers);
  if (!builder) return PostMetricsError::unhandled(base::BoxError(std::move(builder).error()));
  return PostMetricsError::generic(nxr_types::request_id::apply_request_id(std::move(*builder), headers).build());
}

base::awaitable<PostMetricsResult> PostMetricsFluentBuilder::send() && {
  return nxr_runtime::json_operation::call<PostMetricsOp, config::SERVICE_TRAITS>(std::move(handle_), inner_.build(),
                                                                                  std::move(config_override_));
}

}  // namespace orvn_fennick_telemetry_client::operation::post_metrics
