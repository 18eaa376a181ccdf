/*
 * Copies the trace id from the environment to a request header before signing, percent-encoding
 * bytes a header value could not carry. A header already on the request wins, and the environment
 * is then not read.
 */
#include "nxr_runtime/recursion_detection.hpp"

#include "base/panic.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_runtime::recursion_detection {

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;
using nxr_trelk_runtime_api::http::headers::HeaderValue;

namespace {
constexpr std::string_view kTraceIdHeader = "x-orvn-trace-id";
}

std::string encode_header(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Unsigned, because a negative char would give a negative index into kHex. Byte 0xC3 splits
    // into 12 and 3 and becomes "%C3"; a literal '%' passes through unchanged.
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x1F || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

interceptors::HookResult RecursionDetectionInterceptor::modify_before_signing(
    interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
    nxr_trelk_types::config_bag::ConfigBag&) const {
  auto& request = context.request_mut();
  if (request.headers().contains(kTraceIdHeader)) return {};
  const auto function_name = env_.get_os("NXR_TOVIRA_FUNCTION_NAME");
  const auto trace_id = env_.get_os("_X_ORVN_TRACE_ID");
  // Only presence counts: a function name set to an empty string still enables the header.
  if (!function_name || !trace_id) return {};
  auto value = HeaderValue::from_text(encode_header(*trace_id));
  // Encoding leaves only bytes 0x20 to 0x7E, so a rejected value means encode_header broke its
  // rule, not that the input was bad.
  if (!value) ::base::panic("header is encoded, header must be valid");
  if (auto r = request.headers_mut().insert(kTraceIdHeader, std::move(*value)); !r) {
    return std::unexpected(::base::BoxError(std::move(r).error()));
  }
  return {};
}

}  // namespace nxr_runtime::recursion_detection
