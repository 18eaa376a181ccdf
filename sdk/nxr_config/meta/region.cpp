#include "nxr_config/meta/region.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"

namespace nxr_config::meta::region {

namespace {

constexpr std::string_view log_target = "nxr_config::meta::region";

struct ProviderList {
  const std::vector<std::unique_ptr<const ProvideRegion>>& providers;
  void fmt_debug(base::DebugFormatter& f) const {
    auto l = f.debug_list();
    for (const auto& p : providers) l.entry(*p);
    l.finish();
  }
};

base::awaitable<std::optional<Region>> ask(const ProvideRegion& provider) {
  auto answer = provider.region();
  co_return co_await std::move(answer).get();
}

}  // namespace

future::ProvideRegion RegionProviderChain::region() const {
  return [](const RegionProviderChain* self) -> base::awaitable<std::optional<Region>> {
    for (const auto& provider : self->providers_) {
      auto span = KIV_SPAN(Debug, "region_provider_chain", {{"provider", base::dbg(*provider)}});
      auto asking = base::log::instrument(std::move(span), ask(*provider));
      std::optional<Region> found = co_await std::move(asking);
      if (found) co_return found;
    }
    co_return std::nullopt;
  }(this);
}

void RegionProviderChain::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("RegionProviderChain").field("providers", ProviderList{providers_}).finish();
}

}  // namespace nxr_config::meta::region
