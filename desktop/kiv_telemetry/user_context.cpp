/*
 * Builds the client's self-description, in which only the client id can differ between calls; a
 * failed build is logged and returned as an empty optional, so callers have to test the result
 * before reading it.
 */
#include "kiv_telemetry/user_context.hpp"

#include <string>

#include "base/log.hpp"
#include "kiv_util/constants.hpp"

namespace kiv_telemetry::user_context {

namespace {
constexpr std::string_view log_target = "kiv_telemetry";
}  // namespace

std::optional<orvn_sayloom_client::types::UserContext> user_context(const base::Uuid& client_id) {
  using namespace orvn_sayloom_client::types;
  // The cast makes the finished setter chain an rvalue, so build() may take over the builder's
  // contents.
  auto built = std::move(UserContext::builder()
                             .client_id(client_id.to_string())
                             .operating_system(OperatingSystem::Kind::Linux)
                             .product("Sayloom")
                             .ide_category(IdeCategory::Kind::Cli)
                             .ide_version(std::string(kiv_util::constants::APP_VERSION)))
                   .build();
  if (!built) {
    KIV_ERROR({{"err", built.error().to_string()}}, "Failed to build user context");
    return std::nullopt;
  }
  return std::move(*built);
}

}  // namespace kiv_telemetry::user_context
