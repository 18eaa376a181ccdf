#pragma once
// What the three operations share beyond the generated clients' operation framework
// (nxr_runtime/generated_operation.hpp, which makes the operation plugin, its serializer and
// deserializer, and runs the call in its span): the request (a POST of one compact JSON object to
// the operation's path) and the reading of the response (2xx to the strict success reader,
// anything else to the error reader). Each operation's record is the framework's with these
// additions:
//
//   struct CreateTokenSpec {
//     … the framework's names, and
//     static constexpr std::string_view PATH = "/token";
//     static std::string write_body(const Input&);
//     static std::expected<Output, Error> de_http_response(std::uint16_t, const Headers&, std::string_view);
//     static Error de_http_error(std::uint16_t, const Headers&, std::string_view);
//     static auto serialize(Input i, const ConfigBag& b) { return common::serialize<CreateTokenSpec>(i, b); }
//     static auto deserialize(const Response& r) { return common::deserialize<CreateTokenSpec>(r); }
//   };

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/panic.hpp"
#include "nxr_runtime/generated_operation.hpp"
#include "nxr_runtime/json_request.hpp"
#include "nxr_sdk_oidc/client/handle.hpp"
#include "nxr_sdk_oidc/config.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_oidc::operation::common {

using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::interceptors::context::OutputOrError;
using nxr_trelk_runtime_api::client::result::SdkError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_runtime_api::http::Headers;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;

// The service name of every call and trace span.
inline constexpr std::string_view SERVICE_NAME = "SSO OIDC";

// The result of `send`.
template <class Spec>
using SendResult = std::expected<typename Spec::Output, SdkError<typename Spec::Error, Response>>;

// Body writing: a set text as a JSON string, a set list as an array of strings; unset members
// are left out.
void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::string>& value);
void write_member(nxr_trelk_json::serialize::JsonObjectWriter& object, std::string_view key,
                  const std::optional<std::vector<std::string>>& value);

// POST `path` with `body` and the default content-type and content-length headers that the
// bag's header settings allow. A header value the request cannot carry fails it.
inline std::expected<Request, ::base::BoxError> post_json(std::string_view path, std::string body, const ConfigBag& bag) {
  return nxr_runtime::json_request::post_json(path, std::move(body), "application/json", "", bag);
}

// The request of an operation: POST its path with its compact JSON body.
template <class Spec>
std::expected<Request, ::base::BoxError> serialize(const typename Spec::Input& input, const ConfigBag& bag) {
  return post_json(Spec::PATH, Spec::write_body(input), bag);
}

// The response of an operation, its body in memory: a debug event with the request id, then a
// 2xx status to the strict success reader and any other to the error reader.
template <class Spec>
std::expected<typename Spec::Output, typename Spec::Error> deserialize(const Response& response) {
  return nxr_runtime::json_request::route_response<Spec>(response);
}

// One call through the orchestrator, in its span.
template <class Spec>
::base::awaitable<SendResult<Spec>> send(std::shared_ptr<const client::Handle> handle, typename Spec::Input input,
                                         std::optional<config::Builder> config_override) {
  return nxr_runtime::generated_operation::send<Spec, config::SERVICE_TRAITS>(std::move(handle), std::move(input),
                                                                              std::move(config_override));
}

}  // namespace nxr_sdk_oidc::operation::common
