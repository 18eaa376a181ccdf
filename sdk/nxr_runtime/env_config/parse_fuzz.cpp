// libFuzzer target: any bytes as the text of a shared config file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "nxr_runtime/env_config/parse.hpp"
#include "nxr_runtime/env_config/source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nxr_runtime::env_config::source::File file{nxr_runtime::env_config::file::EnvConfigFileKind::Config, "/fuzz",
                                             std::string(reinterpret_cast<const char*>(data), size)};
  auto r = nxr_runtime::env_config::parse::parse_profile_file(file);
  if (!r) (void)r.error().message();
  return 0;
}
