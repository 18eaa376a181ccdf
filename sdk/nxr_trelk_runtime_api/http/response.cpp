#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_trelk_runtime_api::http {

std::expected<StatusCode, HttpError> StatusCode::try_from(std::uint16_t code) {
  if (code < 100 || code > 999) return std::unexpected(HttpError::invalid_status_code());
  return StatusCode(code);
}

void Response::fmt_debug(base::DebugFormatter& f) const {
  auto s = f.debug_struct("Response");
  s.field("status", status_).field("headers", headers_);
  if (body_notice_) {
    s.field("body", base::DebugRaw{*body_notice_});
  } else {
    s.field("body", body_);
  }
  s.field("extensions", extensions_).finish();
}

}  // namespace nxr_trelk_runtime_api::http
