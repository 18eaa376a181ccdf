#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/log.hpp"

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
  return std::move(body).map_preserve_contents([expected](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<ContentLengthEnforcingBody>(std::move(inner), expected));
  });
}

base::awaitable<FrameResult> ContentLengthEnforcingBody::next_frame() {
  if (held_trailers_) co_return FrameResult(Frame(*std::exchange(held_trailers_, std::nullopt)));
  if (finished_) co_return std::nullopt;
  FrameResult frame = co_await body_.next_frame();
  if (!frame) {
    finished_ = true;
    if (received_ == expected_) co_return std::nullopt;
    co_return FrameResult(std::unexpected(BoxError(ContentLengthError(expected_, received_))));
  }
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
  return !held_trailers_ && (finished_ || (body_.is_end_stream() && received_ == expected_));
}

std::expected<std::uint64_t, std::string> parse_content_length(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return std::unexpected(std::string("number too large to fit in target type"));
    }
    n = n * 10 + d;
  }
  return n;
}

}  // namespace nxr_trelk_runtime::client::http::body::content_length_enforcement
