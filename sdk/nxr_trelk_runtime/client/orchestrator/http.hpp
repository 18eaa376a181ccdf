#pragma once
// What an attempt does with a response whose output is not streamed: reads the whole body into
// memory (up to the operation's ResponseBodyLimit, MAX_LOADED_RESPONSE_BYTES without one), and
// writes the response to the trace log, redacted when the operation's output is sensitive (unless
// LOG_SENSITIVE_BODIES=true).

#include <cstdint>
#include <expected>
#include <optional>

#include "base/awaitable.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::orchestrator::http {

using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::config_bag::ConfigBag;

// The most of a response body that is read into memory when the operation sets no
// ResponseBodyLimit: far above any answer of the services, far below what would hurt the process.
inline constexpr std::uint64_t MAX_LOADED_RESPONSE_BYTES = 16 * 1024 * 1024;

// Reads `body` to its end: every data chunk, in order, in one buffer. A body of one chunk is
// handed on without a copy. The first read error is returned as it is. With a `limit`, a body
// that declares more bytes fails at once, and one that gives more fails as soon as it has, with
// ResponseBodyTooLarge; the rest is left unread.
base::awaitable<std::expected<base::Bytes, base::BoxError>> collect_body(SdkBody body,
                                                                         std::optional<std::uint64_t> limit = std::nullopt);

// Replaces the response's body by an in-memory body of all its bytes, at most `limit` of them: a
// body whose size hint or content-length header says more fails at once, unread, and one that
// gives more fails as soon as it has (ResponseBodyTooLarge); a body already in memory is only
// measured. On a failure the response keeps the taken placeholder body and the error is returned.
base::awaitable<std::expected<void, base::BoxError>> read_body(Response& response,
                                                               std::uint64_t limit = MAX_LOADED_RESPONSE_BYTES);

// The operation's ResponseBodyLimit, or MAX_LOADED_RESPONSE_BYTES when it set none.
std::uint64_t response_body_limit(const ConfigBag& bag);

// What the logs show in place of a body that carries secrets.
inline constexpr std::string_view REDACTED_BODY = "** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true";

// TRACE "read HTTP response body" with the response, or with REDACTED_BODY when the bag holds
// SensitiveOutput and LOG_SENSITIVE_BODIES is not "true" (any letter case). The variable is read
// on every call that finds the marker.
void log_response_body(const Response& response, const ConfigBag& bag);

// Whether LOG_SENSITIVE_BODIES asks for sensitive bodies to be logged, read now.
bool log_sensitive_bodies();

// Whether the logs may show the bodies of the call's answers: the bag holds no SensitiveOutput,
// or LOG_SENSITIVE_BODIES asks for them (read now).
bool bodies_shown(const ConfigBag& bag);

}  // namespace nxr_trelk_runtime::client::orchestrator::http
