// libFuzzer target: any bytes as the body of a ListAvailableProfiles, ListAvailableCustomizations
// or ListCustomizations response, or of a failed one (the first byte picks the reader; for a
// failed response both clients must give the same error).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orvn_brenvic_client/protocol_serde.hpp"
#include "orvn_sayloom_client/protocol_serde.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const nxr_trelk_runtime_api::http::Headers headers;
  switch (data[0] % 4) {
    case 0: {
      auto r = orvn_sayloom_client::protocol_serde::de_list_available_profiles_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
    case 1: {
      auto r = orvn_sayloom_client::protocol_serde::de_list_available_customizations_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
    case 2: {
      auto r = orvn_brenvic_client::protocol_serde::de_list_customizations_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
    default: {
      nxr_trelk_runtime_api::http::Headers with_type;
      if (data[0] & 0x80) (void)with_type.insert("x-orvn-errortype", "ThrottlingException");
      const auto a = orvn_sayloom_client::protocol_serde::de_list_available_profiles_http_error(400, with_type, body);
      const auto b = orvn_brenvic_client::protocol_serde::de_list_customizations_http_error(400, with_type, body);
      if (a.to_string() != b.to_string() || a.meta() != b.meta()) std::abort();
      break;
    }
  }
  return 0;
}
