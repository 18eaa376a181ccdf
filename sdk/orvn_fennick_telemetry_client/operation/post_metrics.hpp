#pragma once
// PostMetrics: one or more metric data points with the identity of the sending product, posted
// as "POST /metrics" with a JSON body. The service models no errors: every failure is Unhandled.
//
//   auto sent = co_await client.post_metrics().client_id(id).metric_data(std::move(datum)).send();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/json_operation.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_types/error/operation_error.hpp"
#include "orvn_fennick_telemetry_client/config.hpp"
#include "orvn_fennick_telemetry_client/types.hpp"

namespace orvn_fennick_telemetry_client::operation::post_metrics {

using types::MetricDatum;
using types::NxrProduct;

// The request; every member is optional and an absent one is left out of the body.
struct PostMetricsInput {
  std::optional<NxrProduct> nxr_product;
  std::optional<std::string> nxr_product_version;
  std::optional<std::string> client_id;
  std::optional<std::string> os;
  std::optional<std::string> os_architecture;
  std::optional<std::string> os_version;
  std::optional<std::string> parent_product;
  std::optional<std::string> parent_product_version;
  std::optional<std::vector<MetricDatum>> metric_data;

  // Each setter replaces its member; `metric_data` appends one data point. `build` never fails.
  class Builder;
  static Builder builder();

  bool operator==(const PostMetricsInput&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

class PostMetricsInput::Builder {
 public:
  Builder& nxr_product(NxrProduct p) {
    input_.nxr_product = std::move(p);
    return *this;
  }
#define ORVN_FENNICK_TEXT_SETTER(member)  \
Builder& member(std::string text) {     \
  input_.member = std::move(text);      \
  return *this;                         \
}
  ORVN_FENNICK_TEXT_SETTER(nxr_product_version)
  ORVN_FENNICK_TEXT_SETTER(client_id)
  ORVN_FENNICK_TEXT_SETTER(os)
  ORVN_FENNICK_TEXT_SETTER(os_architecture)
  ORVN_FENNICK_TEXT_SETTER(os_version)
  ORVN_FENNICK_TEXT_SETTER(parent_product)
  ORVN_FENNICK_TEXT_SETTER(parent_product_version)
#undef ORVN_FENNICK_TEXT_SETTER
  Builder& metric_data(MetricDatum datum) {
    if (!input_.metric_data) input_.metric_data.emplace();
    input_.metric_data->push_back(std::move(datum));
    return *this;
  }
  PostMetricsInput build() const { return input_; }

 private:
  PostMetricsInput input_;
};

inline PostMetricsInput::Builder PostMetricsInput::builder() { return {}; }

// The result of a successful call.
struct PostMetricsOutput {
  std::optional<std::string> request_id;
  bool operator==(const PostMetricsOutput&) const = default;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("PostMetricsOutput").field("_request_id", request_id).finish();
  }
};

// The operation's error: only Unhandled. Displays as "unhandled error (<code>)" or
// "unhandled error".
class PostMetricsError final
    : public nxr_trelk_types::error::operation_error::OperationError<PostMetricsError> {
 public:
  explicit PostMetricsError(Kind kind) : OperationError(std::move(kind)) {}
};

// "POST /metrics" with the JSON body, content-type and content-length (unless the bag's header
// settings leave them out, or the request has them already).
class PostMetricsRequestSerializer final : public nxr_trelk_runtime_api::client::ser_de::SerializeRequest {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("PostMetricsRequestSerializer"); }
  std::expected<nxr_trelk_runtime_api::client::ser_de::Request, base::BoxError> serialize_input(
      nxr_trelk_runtime_api::client::ser_de::Input input,
      nxr_trelk_runtime_api::client::ser_de::ConfigBag& bag) const override;
};

// A 2xx status is success whatever the body; anything else is read as an error response.
class PostMetricsResponseDeserializer final : public nxr_trelk_runtime_api::client::ser_de::DeserializeResponse {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("PostMetricsResponseDeserializer"); }
  nxr_trelk_runtime_api::client::ser_de::OutputOrError deserialize_nonstreaming(
      const nxr_trelk_runtime_api::client::ser_de::Response& response) const override;
};

// The response's outcome from its parts (what the deserializer does, without the log event).
std::expected<PostMetricsOutput, PostMetricsError> de_post_metrics_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
// A response that is not a success as the operation's error; never fails.
PostMetricsError de_post_metrics_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                            std::string_view body);

// The operation's description for the shared pipeline: signed with "nxr4" alone, its own
// serializer and deserializer, the empty endpoint parameters of the client.
struct PostMetricsOp {
  using Input = PostMetricsInput;
  using Output = PostMetricsOutput;
  using Error = PostMetricsError;
  using Serializer = PostMetricsRequestSerializer;
  using Deserializer = PostMetricsResponseDeserializer;
  using EndpointParams = config::endpoint::Params;
  static constexpr nxr_runtime::json_operation::OperationNames names{
      .operation = "PostMetrics",
      .service = "fennicktelemetry",
      .target = "",
      .auth_option = "nxr4",
      .log_target = "orvn_fennick_telemetry_client::operation::post_metrics",
      .serializer = "PostMetricsRequestSerializer",
      .deserializer = "PostMetricsResponseDeserializer",
      .endpoint_interceptor = "PostMetricsEndpointParamsInterceptor",
      .input_type = "PostMetricsInput",
      .signed_operation = true,
  };
};
// The operation plugin "PostMetrics" and its endpoint-parameters interceptor.
using PostMetrics = nxr_runtime::json_operation::OperationPlugin<PostMetricsOp>;
using PostMetricsEndpointParamsInterceptor = nxr_runtime::json_operation::EndpointParamsInterceptor<PostMetricsOp>;
using PostMetricsResult = nxr_runtime::json_operation::OperationResult<PostMetricsOp>;

// The fluent start of a call: each setter forwards to the input builder (a later value replaces
// an earlier one; metric_data appends).
class PostMetricsFluentBuilder {
 public:
  using Handle = std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle>;
  explicit PostMetricsFluentBuilder(Handle handle) : handle_(std::move(handle)) {}

  PostMetricsFluentBuilder nxr_product(NxrProduct p) && {
    inner_.nxr_product(std::move(p));
    return std::move(*this);
  }
#define ORVN_FENNICK_FLUENT_TEXT(member)                  \
  PostMetricsFluentBuilder member(std::string text) && { \
    inner_.member(std::move(text));                      \
    return std::move(*this);                             \
  }
  ORVN_FENNICK_FLUENT_TEXT(nxr_product_version)
  ORVN_FENNICK_FLUENT_TEXT(client_id)
  ORVN_FENNICK_FLUENT_TEXT(os)
  ORVN_FENNICK_FLUENT_TEXT(os_architecture)
  ORVN_FENNICK_FLUENT_TEXT(os_version)
  ORVN_FENNICK_FLUENT_TEXT(parent_product)
  ORVN_FENNICK_FLUENT_TEXT(parent_product_version)
#undef ORVN_FENNICK_FLUENT_TEXT
  PostMetricsFluentBuilder metric_data(MetricDatum datum) && {
    inner_.metric_data(std::move(datum));
    return std::move(*this);
  }
  // This call's own configuration on top of the client's.
  PostMetricsFluentBuilder config_override(config::Builder builder) && {
    config_override_ = std::move(builder).into_parts();
    return std::move(*this);
  }
  PostMetricsInput input() const { return inner_.build(); }

  // Runs the operation; the awaitable holds everything it needs, so the builder may go first.
  base::awaitable<PostMetricsResult> send() &&;

 private:
  Handle handle_;
  PostMetricsInput::Builder inner_;
  std::optional<nxr_runtime::generated_client::BuilderParts> config_override_;
};

}  // namespace orvn_fennick_telemetry_client::operation::post_metrics
