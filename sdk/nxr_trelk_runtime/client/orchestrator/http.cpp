#include "nxr_trelk_runtime/client/orchestrator/http.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"

namespace nxr_trelk_runtime::client::orchestrator::http {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime::client::orchestrator::http";
}  // namespace

namespace {

using nxr_trelk_runtime_api::client::orchestrator::ResponseBodyTooLarge;

base::BoxError too_large(std::uint64_t limit) { return base::BoxError(ResponseBodyTooLarge(limit)); }

// Whether the response's content-length header says more than `limit` bytes; a length too
// large for the type is too large for the limit too. A header that is not a number says nothing.
bool declared_over(const Response& response, std::uint64_t limit) {
  auto declared = response.headers().get("content-length");
  if (!declared) return false;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc() && end == declared->data() + declared->size() && length > limit;
}

}  // namespace

base::awaitable<std::expected<base::Bytes, base::BoxError>> collect_body(SdkBody body, std::optional<std::uint64_t> limit) {
  if (limit && body.bounds_on_remaining_length().lower > *limit) co_return std::unexpected(too_large(*limit));
  // The first chunk is kept as it came; a second one starts the growing buffer.
  std::optional<base::Bytes> single;
  std::string buffer;
  bool growing = false;
  std::uint64_t total = 0;
  for (;;) {
    auto reading = body.next();
    SdkBody::Chunk chunk = co_await std::move(reading);
    if (!chunk) break;
    if (!*chunk) co_return std::unexpected(std::move(*chunk).error());
    base::Bytes bytes = std::move(**chunk);
    if (bytes.empty()) continue;
    total += bytes.size();
    if (limit && total > *limit) co_return std::unexpected(too_large(*limit));
    if (!growing && !single) {
      single = std::move(bytes);
      continue;
    }
    if (!growing) {
      buffer.append(single->view());
      single.reset();
      growing = true;
    }
    buffer.append(bytes.view());
  }
  if (single) co_return std::move(*single);
  co_return base::Bytes(std::move(buffer));
}

base::awaitable<std::expected<void, base::BoxError>> read_body(Response& response, std::uint64_t limit) {
  // A body already in memory is read as it is.
  if (auto in_memory = response.body().bytes()) {
    if (in_memory->size() > limit) co_return std::unexpected(too_large(limit));
    co_return std::expected<void, base::BoxError>{};
  }
  if (declared_over(response, limit)) {
    (void)response.take_body();
    co_return std::unexpected(too_large(limit));
  }
  auto collecting = collect_body(response.take_body(), limit);
  auto bytes = co_await std::move(collecting);
  if (!bytes) co_return std::unexpected(std::move(bytes).error());
  response.body_mut() = SdkBody(std::move(*bytes));
  co_return std::expected<void, base::BoxError>{};
}

std::uint64_t response_body_limit(const ConfigBag& bag) {
  const auto* limit = bag.load<nxr_trelk_runtime_api::client::orchestrator::ResponseBodyLimit>();
  return limit == nullptr ? MAX_LOADED_RESPONSE_BYTES : limit->max_bytes();
}

bool log_sensitive_bodies() {
  // Only "true" in some letter case counts; a value that is not UTF-8 cannot spell it.
  const char* value = std::getenv("LOG_SENSITIVE_BODIES");
  return value != nullptr && base::eq_ignore_ascii_case(value, "true");
}

bool bodies_shown(const ConfigBag& bag) {
  return bag.load<nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput>() == nullptr || log_sensitive_bodies();
}

void log_response_body(const Response& response, const ConfigBag& bag) {
  const bool sensitive = bag.load<nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput>() != nullptr;
  const bool show = !sensitive || log_sensitive_bodies();
  if (!show) {
    KIV_TRACE({{"response", REDACTED_BODY}}, "read HTTP response body");
    return;
  }
  if (sensitive && base::log::enabled(log_target, base::log::Level::Trace)) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      KIV_WARN(
          "LOG_SENSITIVE_BODIES is true: response bodies that carry credentials or tokens are written to the trace "
          "log");
    }
  }
  KIV_TRACE({{"response", base::dbg(response)}}, "read HTTP response body");
}

}  // namespace nxr_trelk_runtime::client::orchestrator::http
