// libFuzzer target: any bytes as the body of a ListAvailableProfiles, ListAvailableCustomizations
// or ListCustomizations response (the first byte picks the reader).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvn_brenvic_client/protocol_serde.hpp"
#include "orvn_sayloom_client/protocol_serde.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const nxr_trelk_runtime_api::http::Headers headers;
  switch (data[0] % 3) {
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
    default: {
      auto r = orvn_brenvic_client::protocol_serde::de_list_customizations_http_response(200, headers, body);
      if (r) (void)::base::debug_string(*r);
      break;
    }
  }
  return 0;
}
