#pragma once
// The service request id of a response: the value of "x-orvn-requestid", else of
// "x-orv-request-id". Every type that carries one answers `request_id(x)`.

#include <optional>
#include <string_view>

#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_types::request_id {

std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Headers& headers);
std::optional<std::string_view> request_id(const nxr_trelk_runtime_api::http::Response& response);

// Of a call's failure: the raw response's id for a response or service error, else none.
template <class E>
std::optional<std::string_view> request_id(
    const nxr_trelk_runtime_api::client::result::SdkError<E, nxr_trelk_runtime_api::http::Response>& error) {
  const nxr_trelk_runtime_api::http::Response* raw = error.raw_response();
  return raw == nullptr ? std::nullopt : request_id(*raw);
}

// The builder with the headers' request id as the extra "nxr_request_id", when they carry one.
nxr_trelk_types::error::metadata::Builder apply_request_id(nxr_trelk_types::error::metadata::Builder builder,
                                                           const nxr_trelk_runtime_api::http::Headers& headers);

template <class T>
concept RequestId = requires(const T& v) {
  { request_id(v) } -> std::same_as<std::optional<std::string_view>>;
};

}  // namespace nxr_types::request_id
