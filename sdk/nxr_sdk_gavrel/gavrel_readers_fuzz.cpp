// libFuzzer target: any bytes as the body of an AssumeRole or AssumeRoleWithWebIdentity answer,
// read by the success reader (first byte even) or the error reader (odd) of the operation the
// second bit picks; whatever comes back must be showable.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nxr_sdk_gavrel/operation/assume_role.hpp"
#include "nxr_sdk_gavrel/operation/assume_role_with_web_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const nxr_trelk_runtime_api::http::Headers headers;
  namespace role = nxr_sdk_gavrel::operation::assume_role;
  namespace web = nxr_sdk_gavrel::operation::assume_role_with_web_identity;
  switch (data[0] % 4) {
    case 0: {
      auto r = role::de_assume_role_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
    case 1:
      (void)::base::debug_string(role::de_assume_role_http_error(400, headers, body));
      break;
    case 2: {
      auto r = web::de_assume_role_with_web_identity_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
    default:
      (void)web::de_assume_role_with_web_identity_http_error(400, headers, body).to_string();
      break;
  }
  return 0;
}
