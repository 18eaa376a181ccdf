#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_trelk_runtime_api::http {

std::expected<StatusCode, HttpError> StatusCode::try_from(std::uint16_t code) {
  if (code < 100 || code > 999) return std::unexpected(HttpError::invalid_status_code());
  return StatusCode(code);
}

void Response::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Response")
      .field("status", status_)
      .field("headers", headers_)
      .field("body", body_)
      .field("extensions", extensions_)
      .finish();
}

}  // namespace nxr_trelk_runtime_api::http
