#pragma once
// The error metadata of a JSON error response, for every generated JSON client: the error code
// (the "x-orvn-errortype" header, else the body's "code", else its "__type") cleaned of its
// namespace and detail, and the message (the body's "message", "Message" or "errorMessage").
//
//   auto builder = parse_error_metadata(body, response.headers());   // or a DeserializeError
//   nxr_types::request_id::apply_request_id(*builder, response.headers());
//
// Keys are compared as written (escapes are not resolved), only string values are taken, and the
// last occurrence wins. A body that is not an object gives nothing; one that is not JSON fails.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_trelk_json/deserialize/error.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_trelk_json::error_metadata {

using deserialize::error::DeserializeError;

// What the body names: the code ("code", else "__type") and the message.
struct ErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool operator==(const ErrorBody&) const = default;
};

std::expected<ErrorBody, DeserializeError> parse_error_body(std::string_view body);

// Up to the first ':', then after the first '#': "ns#Throttling:detail" gives "Throttling".
std::string_view sanitize_error_code(std::string_view code);

// The builder with the code and message found; the header's code beats the body's.
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_error_metadata(
    std::string_view body, const nxr_trelk_runtime_api::http::Headers& headers);

}  // namespace nxr_trelk_json::error_metadata
