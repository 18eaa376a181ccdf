#include "nxr_config/vorl/region.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"

namespace nxr_config::vorl::region {

namespace {

constexpr std::string_view log_target = "nxr_config::vorl::region";

base::awaitable<std::optional<meta::region::Region>> load(client::Client client, provider_config::Env env) {
  if (client::vorl_disabled(env)) {
    KIV_DEBUG("not using VORL to load region, VORL is disabled");
    co_return std::nullopt;
  }
  auto getting = client.get("/latest/meta-data/placement/region");
  auto answer = co_await std::move(getting);
  if (!answer) {
    KIV_WARN({{"err", answer.error().message()}}, "failed to load region from VORL");
    co_return std::nullopt;
  }
  KIV_DEBUG({{"region", answer->as_str()}}, "loaded region from VORL");
  co_return meta::region::Region(std::move(*answer).into_string());
}

}  // namespace

meta::region::future::ProvideRegion VorlRegionProvider::region() const {
  return base::log::instrument(KIV_SPAN(Debug, "vorl_load_region"), load(client_, env_));
}

void VorlRegionProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("VorlRegionProvider")
      .field("client", "VORL client truncated for readability")
      .field("env", env_)
      .finish();
}

}  // namespace nxr_config::vorl::region
