#include "nxr_types/sdk_config.hpp"

namespace nxr_types::sdk_config {

namespace {

// The two checksum settings print by their variant names.
struct ChecksumDebug {
  bool when_supported;
  void fmt_debug(::base::DebugFormatter& f) const { f.write(when_supported ? "WhenSupported" : "WhenRequired"); }
};

template <class E>
std::optional<ChecksumDebug> checksum_debug(const std::optional<E>& v) {
  if (!v) return std::nullopt;
  return ChecksumDebug{*v == E::WhenSupported};
}

}  // namespace

Origin SdkConfig::get_origin(std::string_view setting) const {
  auto it = fields_.config_origins.find(setting);
  return it == fields_.config_origins.end() ? Origin::unknown() : it->second;
}

void SdkConfig::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("SdkConfig");
#define NXR_SDK_CONFIG_FIELD(name, type) s.field(#name, fields_.name);
  NXR_SDK_CONFIG_OPTIONAL_FIELDS(NXR_SDK_CONFIG_FIELD)
  s.field("config_origins", fields_.config_origins);
  s.field("disable_request_compression", fields_.disable_request_compression);
  s.field("request_min_compression_size_bytes", fields_.request_min_compression_size_bytes);
#undef NXR_SDK_CONFIG_FIELD
  s.field("request_checksum_calculation", checksum_debug(fields_.request_checksum_calculation));
  s.field("response_checksum_validation", checksum_debug(fields_.response_checksum_validation));
  s.finish();
}

}  // namespace nxr_types::sdk_config
