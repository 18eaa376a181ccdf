// libFuzzer target: any bytes as a JSON credential document, read both as an endpoint's answer
// and as a credential process's output.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nxr_config/credential_process.hpp"
#include "nxr_config/json_credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto walked = nxr_config::json_credentials::json_parse_loop(
      text, [](std::string_view key, const nxr_config::json_credentials::Token& value) -> nxr_config::json_credentials::WalkResult {
        (void)key.size();
        (void)base::debug_string(value);
        return {};
      });
  if (!walked) (void)walked.error().message();
  auto doc = nxr_config::json_credentials::parse_json_credentials(text);
  if (!doc) (void)base::debug_string(doc.error());
  auto creds = nxr_config::credential_process::parse_credential_process_json_credentials(text, std::nullopt);
  if (!creds) (void)creds.error().message();
  return 0;
}
