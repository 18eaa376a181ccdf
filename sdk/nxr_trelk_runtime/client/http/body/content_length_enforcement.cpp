/*
 * Compares the data bytes of a GET response with the length its header announced.
 * read_before_transmit leaves a marker in the call's config bag; modify_before_deserialization
 * looks for that marker and, given one parseable content-length value, replaces the response body
 * with a counting wrapper. From there next_frame does the work while the reader pulls the body.
 * The marker is the only link between the two hooks, so an unmarked response stays as it is. A
 * missing or unusable header is logged and does not fail the call.
 */
#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_runtime::client::http::body::content_length_enforcement {

using nxr_trelk_types::body::BoxError;
using nxr_trelk_types::body::Frame;
using FrameResult = std::optional<std::expected<Frame, BoxError>>;

std::string ContentLengthError::message() const {
  return fmt::format("Invalid Content-Length: Expected {} bytes but {} bytes were received", expected_, received_);
}

void ContentLengthError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ContentLengthError").field("expected", expected_).field("received", received_).finish();
}

SdkBody ContentLengthEnforcingBody::wrap(SdkBody body, std::uint64_t expected) {
  // The closure holds `expected` by value, so it can run again after wrap has returned; each run
  // builds a wrapper whose received_ starts at 0.
  return std::move(body).map_preserve_contents([expected](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<ContentLengthEnforcingBody>(std::move(inner), expected));
  });
}

base::awaitable<FrameResult> ContentLengthEnforcingBody::next_frame() {
  // Tested before finished_, which is already true when trailers are held; the other way round
  // they would be lost. The exchange empties the optional, since a move alone would leave it
  // engaged and hand out trailers again.
  if (held_trailers_) co_return FrameResult(Frame(*std::exchange(held_trailers_, std::nullopt)));
  if (finished_) co_return std::nullopt;
  FrameResult frame = co_await body_.next_frame();
  if (!frame) {
    // Set before the comparison, so the mismatch is reported once and the next call gives the end.
    finished_ = true;
    if (received_ == expected_) co_return std::nullopt;
    co_return FrameResult(std::unexpected(BoxError(ContentLengthError(expected_, received_))));
  }
  // An error from the inner body skips this block and passes on uncounted.
  if (*frame) {
    if (const auto* data = std::get_if<base::Bytes>(&**frame)) {
      received_ += data->size();
    } else if (received_ != expected_) {
      // Trailers end the data: readers that stop there still see the mismatch, and the
      // trailers come after it.
      finished_ = true;
      held_trailers_ = std::move(std::get<nxr_trelk_types::body::HeaderFields>(**frame));
      co_return FrameResult(std::unexpected(BoxError(ContentLengthError(expected_, received_))));
    }
  }
  co_return frame;
}

bool ContentLengthEnforcingBody::is_end_stream() const {
  // With 4 bytes expected and an inner body that is already at its end after 3, this stays false,
  // so a reader that trusts it still calls next_frame and gets the error.
  return !held_trailers_ && (finished_ || (body_.is_end_stream() && received_ == expected_));
}

std::expected<std::uint64_t, std::string> parse_content_length(std::string_view value) {
  std::string_view digits = value;
  // Only one sign is dropped: in "++5" the second '+' fails the digit check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap around. For 18446744073709551616 the
    // last digit is 6, the limit (max - 6) / 10 is 1844674407370955160, and n is
    // 1844674407370955161, so it is refused; a last digit of 5 raises the limit by one and passes.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
    n = n * 10 + d;
  }
  return n;
}

EnforceContentLengthInterceptor::HookResult EnforceContentLengthInterceptor::read_before_transmit(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef context,
    const RuntimeComponents&, ConfigBag& bag) const {
  // Other methods stay unmarked; a HEAD response, for one, may announce a length and carry no
  // body.
  if (context.request().method().as_str() == "GET") {
    bag.interceptor_state().store_put(EnableContentLengthEnforcement{});
  }
  return {};
}

EnforceContentLengthInterceptor::HookResult EnforceContentLengthInterceptor::modify_before_deserialization(
    nxr_trelk_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut context,
    const RuntimeComponents&, ConfigBag& bag) const {
  if (bag.load<EnableContentLengthEnforcement>() == nullptr) return {};
  const auto values = context.response().headers().get_all("content-length");
  if (values.empty()) {
    KIV_TRACE("No content length header was set. Will not validate content length");
    return {};
  }
  // Two values are refused even when they are equal.
  std::expected<std::uint64_t, std::string> expected_length =
      values.size() > 1 ? std::unexpected(std::string("Found multiple content length headers. This is invalid"))
                        : parse_content_length(values.front());
  if (!expected_length) {
    KIV_WARN({{"err", expected_length.error()}},
             "could not parse content length from content-length header. This header will be ignored");
    return {};
  }
  KIV_TRACE({{"expected_length", *expected_length}}, "Wrapping response body in content-length enforcement.");
  auto& response = context.response_mut();
  response.body_mut() = ContentLengthEnforcingBody::wrap(response.take_body(), *expected_length);
  return {};
}

// The builder is filled once here. One interceptor can serve all calls because it has no fields:
// what belongs to a call lives in its config bag.
EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin()
    : components_(nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("EnforceContentLength")
                      .with_interceptor(EnforceContentLengthInterceptor{})) {}

nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution
EnforceContentLengthRuntimePlugin::runtime_components(
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder&) const {
  return components_;
}

}  // namespace nxr_trelk_runtime::client::http::body::content_length_enforcement
